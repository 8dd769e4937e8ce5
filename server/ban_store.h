#pragma once
// The ban file's own thread, so that the loop never waits for a disk nor
// builds the file: the loop hands it each change (a ban added or lifted), and
// the thread keeps its own copy of the bans, applies the changes to it and
// writes the file from it (temporary file, flush, rename), one write for all
// the changes that wait. An admin command's outcome is given here, once the
// write is done: as the loop made it, or marked not saved, with the system's
// text, when the write failed (the bans stay in force in the loop; the next
// change writes them all again).
// On a reload signal the thread reads the file again: the operator's edits in
// it win, then every change handed over meanwhile is applied again and the
// file written, and the result goes back to the loop, which takes it and
// applies again the changes it made after those the result holds.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/event_log.h"
#include "platform/persist.h"
#include "server/ban_file.h"
#include "status/admin_queue.h"

namespace skirmish {

struct BanChange {
    // Expire: the loop found the ban on the range over; it leaves the file
    // unless the file now holds a later end there (an operator's edit).
    enum class Kind : uint8_t { Add, Remove, Expire };
    Kind kind = Kind::Add;
    StoredBan ban;  // Remove, Expire: only its range counts
    // An admin command's, answered once the change is on the disk.
    std::optional<std::promise<AdminOutcome>> answer;
    AdminOutcome saved;  // the outcome once it is (with notSaved set when the write failed)
};

class BanStore {
public:
    // Its failures go to notices (which must outlive the thread).
    BanStore(std::string path, NoticeSink notices, FileSteps& steps = systemFileSteps())
        : path_(std::move(path)), notices_(std::move(notices)), steps_(steps) {}
    BanStore(const BanStore&) = delete;
    BanStore& operator=(const BanStore&) = delete;
    ~BanStore() { stop(); }

    const std::string& path() const { return path_; }
    // At start-up, before the thread: the file locked against a second server
    // and written as these bans, so that a file the server cannot keep is
    // known before the match starts. False, with *error naming the file.
    bool open(const std::vector<StoredBan>& bans, std::string* error);
    void start();
    // Writes what is still to be written (answering it), then ends the thread.
    void stop();

    // The loop's: one change; its number (they count from 1).
    uint64_t change(BanChange change);
    // The loop's, on a reload signal: the bans read are built for the loop
    // by these readings of its clock and the wall clock.
    void reload(const ClockPair& at);

    struct Reloaded {
        std::unique_ptr<BanList> bans;  // the file's edits, then the changes up to `through`, in force
        uint64_t through = 0;
    };
    // The loop's, once a turn: the bans a reload ended with, if one ended
    // since the last call. *taken: the last change the thread has taken (a
    // later reload's result holds it, and every change before it).
    std::optional<Reloaded> takeReloaded(uint64_t* taken);

    // The loop's: bans it no longer needs, freed on the thread.
    void dispose(std::unique_ptr<BanList> old);

    uint64_t written() const;  // writes that reached the disk (for tests waiting on one)
    uint64_t errors() const;   // writes that failed
    // The wall clock, in milliseconds since 1970 UTC, by which the bans over
    // are left out of the file.
    int64_t (*wallMillis)() = systemWallMillis;
    static int64_t systemWallMillis();
    // Called on the thread once a reload has read the file, before it takes
    // the changes handed over meanwhile (tests hand one over there).
    std::function<void()> afterRead;

private:
    struct RangeOrder {
        bool operator()(const BanRange& a, const BanRange& b) const;
    };
    void run();
    void apply(const BanChange& change);
    // The copy written to the file; false, with *error, when it failed.
    bool write(std::string* error);
    std::vector<StoredBan> copyAsList() const;
    std::unique_ptr<BanList> copyInForce(const ClockPair& at) const;

    const std::string path_;
    NoticeSink notices_;
    FileSteps& steps_;
    FileLock lock_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<BanChange> queued_;
    uint64_t numbered_ = 0;  // the last change's number
    uint64_t taken_ = 0;     // the last change the thread took from the queue
    std::optional<ClockPair> reloadAt_;
    std::vector<std::unique_ptr<BanList>> toFree_;
    std::optional<Reloaded> reloaded_;
    bool stopping_ = false;
    uint64_t written_ = 0;
    uint64_t errors_ = 0;
    std::thread thread_;

    std::map<BanRange, StoredBan, RangeOrder> copy_;  // the thread's own
};

}  // namespace skirmish
