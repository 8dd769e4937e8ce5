#pragma once
// The ban file's own thread, so that the loop never waits for a disk: the
// loop hands it the file's newest text at each change, and it writes the
// newest text it holds (temporary file, flush, rename). On a reload signal it
// reads the file again and hands the bans back for the loop to take; a file
// that fails to read is told as a notice and the bans in force stay. A reload
// wins over a change not yet written.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/event_log.h"
#include "server/ban_file.h"

namespace skirmish {

class BanStore {
public:
    // Its failures go to notices (which must outlive the thread).
    BanStore(std::string path, NoticeSink notices) : path_(std::move(path)), notices_(std::move(notices)) {}
    BanStore(const BanStore&) = delete;
    BanStore& operator=(const BanStore&) = delete;
    ~BanStore() { stop(); }

    const std::string& path() const { return path_; }
    void start();
    // Writes what is still to be written, then ends the thread.
    void stop();

    // The loop's: the file's text as it must now be.
    void save(std::string text);
    // The loop's: the bans read again since the last call, if any.
    std::optional<std::vector<StoredBan>> takeReloaded();
    // The loop's, on a reload signal (the thread reads the file).
    void reload();
    // How many writes have reached the disk (for tests waiting on one).
    uint64_t written() const;

private:
    void run();

    const std::string path_;
    NoticeSink notices_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> toWrite_;
    bool reloadAsked_ = false;
    std::optional<std::vector<StoredBan>> reloaded_;
    bool stopping_ = false;
    uint64_t written_ = 0;
    std::thread thread_;
};

}  // namespace skirmish
