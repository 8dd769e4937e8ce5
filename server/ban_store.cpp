/*
 * Runs one thread that does the ban file's disk work, while callers only leave requests under
 * mutex_ and wake it. save() and reload() set what run() waits for, and takeReloaded() collects
 * what a reload produced. The mutex is released during file work, so callers are not held up by
 * it.
 */
#include "server/ban_store.h"

#include "platform/persist.h"

namespace skirmish {

void BanStore::start() { thread_ = std::thread([this] { run(); }); }

void BanStore::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // Not joinable when start() never ran or an earlier stop() already joined, as when the
    // destructor follows an explicit stop().
    if (thread_.joinable()) thread_.join();
}

void BanStore::save(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces text not yet picked up: three saves during one slow write cause one more write,
        // of the third.
        toWrite_ = std::move(text);
    }
    wake_.notify_one();
}

void BanStore::reload() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reloadAsked_ = true;
    }
    wake_.notify_one();
}

std::optional<std::vector<StoredBan>> BanStore::takeReloaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::vector<StoredBan>> taken = std::move(reloaded_);
    // A moved-from optional still holds a value, so without this the next call would report a
    // reload again.
    reloaded_.reset();
    return taken;
}

uint64_t BanStore::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

void BanStore::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || reloadAsked_ || toWrite_.has_value(); });
        if (reloadAsked_) {
            reloadAsked_ = false;
            toWrite_.reset();  // the file as the operator left it wins
            lock.unlock();
            std::vector<StoredBan> bans;
            std::string error;
            const bool read = readBanFile(path_, &bans, &error);
            if (!read && notices_) {
                notices_(LogLevel::Error, "ban_file_error", {{"path", path_}, {"error", error}},
                         "skirmish-server: " + error + " (the bans in force stay)");
            }
            lock.lock();
            if (read) reloaded_ = std::move(bans);
            continue;
        }
        if (toWrite_) {
            const std::string text = std::move(*toWrite_);
            // Cleared before unlocking, so that a save() made during the write stays queued for
            // the next round.
            toWrite_.reset();
            lock.unlock();
            std::string error;
            const bool wrote = replaceFile(path_, text, &error);
            if (!wrote && notices_) {
                notices_(LogLevel::Error, "ban_file_error", {{"path", path_}, {"error", error}},
                         "skirmish-server: ban file: " + error);
            }
            lock.lock();
            if (wrote) ++written_;
            continue;
        }
        // Checked last, so that requests already pending are handled before the thread ends.
        if (stopping_) return;
    }
}

}  // namespace skirmish
