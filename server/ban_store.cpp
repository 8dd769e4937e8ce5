/*
 * Keeps the ban file in step with the loop's bans from a thread of its own. The loop's calls only
 * put work under mutex_ and wake run(), which takes it out, releases the mutex for the slow part,
 * and locks again to publish counts and results. copy_ has no lock: open() fills it before
 * start(), and after that the thread alone uses it. Changes are numbered as they are queued, which
 * lets the loop tell which of them a reload's result already holds.
 */
#include "server/ban_store.h"

#include <chrono>
#include <tuple>

namespace skirmish {

// Two ranges are one key only when all five fields match, so the same addresses with another port
// are a separate ban.
bool BanStore::RangeOrder::operator()(const BanRange& a, const BanRange& b) const {
    return std::tuple(a.family, a.prefix, a.high, a.low, a.port) < std::tuple(b.family, b.prefix, b.high, b.low, b.port);
}

int64_t BanStore::systemWallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool BanStore::open(const std::vector<StoredBan>& bans, std::string* error) {
    // The lock comes before the write, so a file held by another server is not overwritten.
    if (!lock_.acquire(path_, error)) {
        *error = "ban file '" + path_ + "': " + *error;
        return false;
    }
    copy_.clear();
    // Of entries with the same range, the last one stays.
    for (const StoredBan& ban : bans) copy_[ban.range] = ban;
    if (!write(error)) {
        *error = "ban file '" + path_ + "' cannot be written: " + *error;
        return false;
    }
    return true;
}

void BanStore::start() { thread_ = std::thread([this] { run(); }); }

void BanStore::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that the thread cannot miss it between testing its wait
        // condition and going to sleep.
        stopping_ = true;
    }
    wake_.notify_one();
    // The joinable test lets the destructor call stop() again after an explicit stop, or without
    // any start.
    if (thread_.joinable()) thread_.join();
}

uint64_t BanStore::change(BanChange change) {
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(std::move(change));
        // Numbered under the same lock as the push, so numbers follow the queue's order; run()
        // relies on this when it counts a batch.
        number = ++numbered_;
    }
    wake_.notify_one();
    return number;
}

void BanStore::reload(const ClockPair& at) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second request before the thread takes the first replaces its clock readings, and one
        // read serves both.
        reloadAt_ = at;
    }
    wake_.notify_one();
}

void BanStore::dispose(std::unique_ptr<BanList> old) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toFree_.push_back(std::move(old));
    }
    wake_.notify_one();
}

std::optional<BanStore::Reloaded> BanStore::takeReloaded(uint64_t* taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Reloaded> out = std::move(reloaded_);
    // Moving from an optional leaves it engaged, so without this reset the next call would return
    // a result with a null list.
    reloaded_.reset();
    *taken = taken_;
    return out;
}

uint64_t BanStore::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

uint64_t BanStore::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void BanStore::apply(const BanChange& change) {
    switch (change.kind) {
        case BanChange::Kind::Add: copy_[change.ban.range] = change.ban; return;
        case BanChange::Kind::Remove: copy_.erase(change.ban.range); return;
        case BanChange::Kind::Expire: break;
    }
    // The loop's end and the file's differ by the rounding up to a second.
    const auto at = copy_.find(change.ban.range);
    // An end of 101 s expired by the loop at 100.3 s is removed, as 101000 <= 101300. An end of
    // 200 s, or one of 0, stays.
    if (at != copy_.end() && at->second.endsAt != 0 && at->second.endsAt * 1000 <= wallMillis() + 1000) copy_.erase(at);
}

std::vector<StoredBan> BanStore::copyAsList() const {
    std::vector<StoredBan> list;
    list.reserve(copy_.size());
    for (const auto& [range, ban] : copy_) list.push_back(ban);
    return list;
}

std::unique_ptr<BanList> BanStore::copyInForce(const ClockPair& at) const {
    auto bans = std::make_unique<BanList>();
    loadBans(copyAsList(), at, bans.get());
    return bans;
}

bool BanStore::write(std::string* error) {
    // Those over are left out (and forgotten), the rest written in the order
    // the list shows them.
    const int64_t wall = wallMillis();
    std::string text = banFileText({});
    for (auto at = copy_.begin(); at != copy_.end();) {
        if (at->second.endsAt != 0 && at->second.endsAt * 1000 <= wall) {
            // erase returns the next entry, which keeps the walk valid.
            at = copy_.erase(at);
            continue;
        }
        appendBanLine(text, at->second);
        ++at;
    }
    return replaceFile(path_, text, error, steps_);
}

void BanStore::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || reloadAt_ || !queued_.empty() || !toFree_.empty(); });
        if (!toFree_.empty()) {
            std::vector<std::unique_ptr<BanList>> freed;
            // Swapped out and freed with the mutex released, so that the loop does not wait while
            // large lists are destroyed.
            freed.swap(toFree_);
            lock.unlock();
            freed.clear();
            lock.lock();
        }
        bool reloaded = false;
        std::optional<ClockPair> reloadAt;
        if (reloadAt_) {
            reloadAt = reloadAt_;
            reloadAt_.reset();
            lock.unlock();
            // Changes handed over while the file is read wait in the queue,
            // and are applied over what it holds.
            std::vector<StoredBan> bans;
            std::string error;
            reloaded = readBanFile(path_, &bans, &error);
            if (reloaded) {
                copy_.clear();
                for (StoredBan& ban : bans) copy_[ban.range] = std::move(ban);
            } else if (notices_) {
                notices_(LogLevel::Error, "ban_file_error", {{"path", path_}, {"error", error}},
                         "skirmish-server: " + error + " (the bans in force stay)");
            }
            // Called without the mutex, so the hook can itself call change().
            if (afterRead) afterRead();
            lock.lock();
        }
        // Nothing to write: the wake was for freeing lists, for stopping, or for a reload that
        // failed.
        if (!reloaded && queued_.empty()) {
            if (stopping_ && !reloadAt_ && toFree_.empty()) return;
            continue;
        }
        std::vector<BanChange> batch;
        batch.swap(queued_);
        // The number of the batch's last change: with 4 taken before and 3 in the batch, it is 7,
        // and the loop has to apply again from 8 on.
        const uint64_t through = taken_ + batch.size();
        lock.unlock();
        for (const BanChange& change : batch) apply(change);
        bool wrote = false;
        std::string error;
        if (!batch.empty() || reloaded) {
            wrote = write(&error);
            if (!wrote && notices_) {
                notices_(LogLevel::Error, "ban_file_error", {{"path", path_}, {"error", error}},
                         "skirmish-server: ban file: " + error +
                             " (the bans stay in force; the next change tries again)");
            }
        }
        std::optional<Reloaded> result;
        // Built after the batch was applied, so the list holds those changes, and built even when
        // the write failed. It uses the clock readings handed to reload().
        if (reloaded) result = Reloaded{copyInForce(*reloadAt), through};
        lock.lock();
        taken_ = through;
        if (result) reloaded_ = std::move(result);
        if (wrote) ++written_;
        if (!wrote && (!batch.empty() || reloaded)) ++errors_;
        // Answered once the counts say what was done, for whoever reads them next.
        lock.unlock();
        for (BanChange& change : batch) {
            if (!change.answer) continue;
            if (!wrote) change.saved.notSaved = error;
            change.answer->set_value(std::move(change.saved));
        }
        lock.lock();
        // Tested again under the lock, since work may have come in during the write; stopping
        // waits until none is left.
        if (stopping_ && queued_.empty() && !reloadAt_ && toFree_.empty()) return;
    }
}

}  // namespace skirmish
