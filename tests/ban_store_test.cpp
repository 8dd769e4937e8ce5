// The ban file's thread and the loop together: a reload and the changes made
// around it end, in every order, as the operator's edit plus every change
// confirmed, both in force and on the disk; a write that fails is answered as
// not saved, counted, and done again at the next change; a ban's end comes
// back from the file no earlier than it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/address_text.h"
#include "server/ban_store.h"
#include "server/moderation.h"
#include "tests/helpers/temp_files.h"

namespace skirmish {

namespace {

constexpr int64_t WALL_MS = 1800000000400;  // 0.4 s past a whole second
int64_t testWall() { return WALL_MS; }
constexpr Timestamp NOW = 5000000;  // on a host clock of milliseconds
constexpr ClockPair AT{NOW, WALL_MS, 1000};

// System steps whose writes fail (a full disk) while `full` is set.
class FillableDisk : public FileSteps {
public:
    std::atomic<bool> full{false};
    long write(int fd, const char* data, size_t size) override {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return FileSteps::write(fd, data, size);
    }
};

Address v4(uint32_t ip, uint16_t port = 1) { return Address::v4(ip, port); }
constexpr uint32_t EDITED = 0x0A000001u;   // 10.0.0.1: the operator's line
constexpr uint32_t REMOVED = 0x0A000002u;  // 10.0.0.2: in the file, edited out
constexpr uint32_t FIRST = 0x0A000003u;    // bans made by the admin API
constexpr uint32_t SECOND = 0x0A000004u;

struct Stored {
    TempPath file;
    FillableDisk disk;
    BanStore store{file.path, nullptr, disk};
    Moderation moderation;
    Match match;

    Stored() {
        store.wallMillis = testWall;
        moderation.ticksPerSecond = 1000;
        moderation.wallMillis = testWall;
        moderation.attachStore(&store);
    }
    void open(const std::vector<StoredBan>& bans = {}) {
        std::string error;
        ASSERT_TRUE(store.open(bans, &error)) << error;
        moderation.load(bans, NOW);
    }
    // An admin ban through the loop, its answer's future.
    std::future<AdminOutcome> ban(uint32_t ip, int64_t seconds = 0) {
        auto command = std::make_unique<AdminCommand>();
        command->kind = AdminCommand::Kind::Ban;
        std::string error;
        EXPECT_TRUE(parseBanRange(hostText(v4(ip)), &command->range, &error)) << error;
        command->seconds = seconds;
        std::future<AdminOutcome> answer = command->answer.get_future();
        queue.push(std::move(command));
        moderation.attach(&queue);
        moderation.turn(match, NOW);
        return answer;
    }
    bool inForce(uint32_t ip) { return moderation.bans.banned(v4(ip), NOW); }
    std::string lines() {
        const std::string text = fileText(file.path);
        return text.substr(banFileText({}).size());
    }
    AdminQueue queue;
};

// A ban the loop made and the file holds.
bool bannedAndSaved(const AdminOutcome& outcome) { return outcome.kind == AdminOutcome::Kind::Banned && !outcome.notSaved; }

std::string lineOf(uint32_t ip) { return banRangeText(rangeOfAddress(v4(ip))) + " 0\n"; }

// The operator's edit (10.0.0.1 in, 10.0.0.2 out) and the admin bans made
// around the reload, in each order the two threads can take them.
TEST(BanStore, AReloadKeepsTheEditAndEveryChangeConfirmedInAnyOrder) {
    enum class Order { ChangeThenReloadBothWaiting, ReloadThenChangeBothWaiting, ChangeWhileTheFileIsRead,
                       ChangeAfterTheResultBeforeTheLoopTakesIt };
    for (const Order order : {Order::ChangeThenReloadBothWaiting, Order::ReloadThenChangeBothWaiting,
                              Order::ChangeWhileTheFileIsRead, Order::ChangeAfterTheResultBeforeTheLoopTakesIt}) {
        SCOPED_TRACE(static_cast<int>(order));
        Stored s;
        s.open({StoredBan{rangeOfAddress(v4(REMOVED)), 0, ""}});
        writeText(s.file.path, lineOf(EDITED));  // the operator's edit
        std::future<AdminOutcome> answer;
        switch (order) {
            case Order::ChangeThenReloadBothWaiting:  // the thread not yet running: both wait for it
                answer = s.ban(FIRST);
                s.store.reload(AT);
                s.store.start();
                break;
            case Order::ReloadThenChangeBothWaiting:
                s.store.reload(AT);
                answer = s.ban(FIRST);
                s.store.start();
                break;
            case Order::ChangeWhileTheFileIsRead: {
                std::promise<void> made;
                s.store.afterRead = [&] {
                    answer = s.ban(FIRST);  // the loop's turn, while the thread holds the file's bans
                    made.set_value();
                };
                s.store.start();
                s.store.reload(AT);
                made.get_future().wait();
                break;
            }
            case Order::ChangeAfterTheResultBeforeTheLoopTakesIt:
                s.store.start();
                s.store.reload(AT);
                ASSERT_TRUE(eventually([&] { return s.store.written() == 1; }));  // the reload's own write
                answer = s.ban(FIRST);
                break;
        }
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(bannedAndSaved(answer.get()));
        // Once the loop has taken the reload's result:
        ASSERT_TRUE(eventually([&] {
            s.moderation.turn(s.match, NOW);
            return s.inForce(EDITED);
        }));
        EXPECT_TRUE(s.inForce(FIRST));
        EXPECT_FALSE(s.inForce(REMOVED));
        // A change after it all lands on the same file.
        std::future<AdminOutcome> later = s.ban(SECOND);
        ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(bannedAndSaved(later.get()));
        EXPECT_EQ(s.lines(), lineOf(EDITED) + lineOf(FIRST) + lineOf(SECOND));
        s.moderation.turn(s.match, NOW);
        EXPECT_TRUE(s.inForce(EDITED) && s.inForce(FIRST) && s.inForce(SECOND));
    }
}

// A full disk: the ban is in force, answered 500 "in force, not saved", and
// counted; the next change, on a disk with room again, writes both.
TEST(BanStore, AFailedWriteIsAnsweredAsNotSavedAndDoneAgainAtTheNextChange) {
    Stored s;
    s.open();
    s.store.start();
    s.disk.full = true;
    std::future<AdminOutcome> refused = s.ban(FIRST);
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const AdminOutcome answer = refused.get();
    EXPECT_EQ(answer.kind, AdminOutcome::Kind::Banned) << "what it would have been";
    ASSERT_TRUE(answer.notSaved);
    EXPECT_EQ(answer.notSaved->rfind("cannot write '", 0), 0u) << *answer.notSaved;
    EXPECT_NE(answer.notSaved->find(std::strerror(ENOSPC)), std::string::npos) << *answer.notSaved;
    EXPECT_TRUE(s.inForce(FIRST));
    s.moderation.turn(s.match, NOW);
    EXPECT_EQ(s.match.counters.banFileErrors, 1u);
    EXPECT_EQ(s.lines(), "");

    s.disk.full = false;
    std::future<AdminOutcome> saved = s.ban(SECOND);
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(bannedAndSaved(saved.get()));
    EXPECT_EQ(s.lines(), lineOf(FIRST) + lineOf(SECOND));
}

// At start-up a file the server cannot keep is an error naming it.
TEST(BanStore, AFileThatCannotBeWrittenOrIsLockedFailsToOpen) {
    std::string error;
    BanStore missing("/nonexistent-skirmish/dir/bans", nullptr);
    EXPECT_FALSE(missing.open({}, &error));
    EXPECT_EQ(error.rfind("ban file '/nonexistent-skirmish/dir/bans': cannot open the lock file "
                          "'/nonexistent-skirmish/dir/bans.lock': ",
                          0),
              0u)
        << error;

    Stored first;
    first.open();
    BanStore second(first.file.path, nullptr);
    EXPECT_FALSE(second.open({}, &error));
    EXPECT_EQ(error, "ban file '" + first.file.path + "': in use by another server (its lock file '" +
                         first.file.path + ".lock' is held)");

    TempPath full;
    FillableDisk disk;
    disk.full = true;
    BanStore onAFullDisk(full.path, nullptr, disk);
    EXPECT_FALSE(onAFullDisk.open({}, &error));
    EXPECT_EQ(error.rfind("ban file '" + full.path + "' cannot be written: cannot write '", 0), 0u) << error;
}

// The end given (10 s from 0.4 s past a second) comes back from the file no
// earlier: rounded up to the whole second, never down.
TEST(BanStore, ABansEndReadBackIsNoEarlierThanTheEndGiven) {
    Stored s;
    s.open();
    s.store.start();
    std::future<AdminOutcome> answer = s.ban(FIRST, 10);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(s.lines(), banRangeText(rangeOfAddress(v4(FIRST))) + " 1800000011\n");

    std::vector<StoredBan> read;
    std::string error;
    ASSERT_TRUE(readBanFile(s.file.path, &read, &error)) << error;
    Moderation restarted;
    restarted.ticksPerSecond = 1000;
    restarted.wallMillis = testWall;
    restarted.load(read, NOW);
    EXPECT_TRUE(restarted.bans.banned(v4(FIRST), NOW + 10000)) << "the end given, 10 s on";
    EXPECT_FALSE(restarted.bans.banned(v4(FIRST), NOW + 10600)) << "the whole second it was rounded up to";
}

// A storm of reloads and changes on one thread beside another that only
// takes the reloads' results, as the loop does: each result holds every
// change up to the one it names, and the last holds them all.
TEST(BanStore, ReloadsTakenBesideAStormHoldEveryChangeTheyName) {
    TempPath file;
    BanStore store(file.path, nullptr);
    store.wallMillis = testWall;
    std::string error;
    ASSERT_TRUE(store.open({}, &error)) << error;
    store.start();
    constexpr uint32_t CHANGES = 300;
    std::atomic<bool> storming{true};
    std::thread storm([&] {
        for (uint32_t i = 0; i < CHANGES; ++i) {
            BanChange change;
            change.ban = StoredBan{rangeOfAddress(v4(0x0C000000u + i)), 0, ""};
            store.change(std::move(change));
            store.reload(AT);
        }
        storming = false;
    });
    uint64_t results = 0;
    uint64_t lastThrough = 0;
    bool held = true;
    const auto take = [&] {
        uint64_t taken = 0;
        std::optional<BanStore::Reloaded> reloaded = store.takeReloaded(&taken);
        if (!reloaded) return;
        ++results;
        lastThrough = reloaded->through;
        for (uint32_t i = 0; i < reloaded->through; ++i) held = held && reloaded->bans->banned(v4(0x0C000000u + i), NOW);
    };
    while (storming) take();
    storm.join();
    store.reload(AT);
    ASSERT_TRUE(eventually([&] {
        take();
        return lastThrough == CHANGES;
    }));
    EXPECT_TRUE(held);
    EXPECT_GE(results, 1u);
}

// A storm of reload signals beside the loop's thread, which makes bans and
// takes the reloads: every ban made is in force and on the disk at the end.
TEST(BanStore, AReloadStormLosesNoConfirmedBan) {
    Stored s;
    s.open();
    s.store.start();
    std::atomic<bool> storming{true};
    std::thread signals([&] {
        while (storming) {
            s.store.reload(AT);
            std::this_thread::yield();
        }
    });
    constexpr uint32_t BANS = 200;
    std::vector<std::future<AdminOutcome>> answers;
    for (uint32_t i = 0; i < BANS; ++i) {
        answers.push_back(s.ban(0x0B000000u + i));
        s.moderation.turn(s.match, NOW);
    }
    for (std::future<AdminOutcome>& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(bannedAndSaved(answer.get()));
    }
    storming = false;
    signals.join();
    s.store.reload(AT);
    ASSERT_TRUE(eventually([&] {
        s.moderation.turn(s.match, NOW);
        std::vector<StoredBan> read;
        std::string error;
        return readBanFile(s.file.path, &read, &error) && read.size() == BANS;
    }));
    for (uint32_t i = 0; i < BANS; ++i) EXPECT_TRUE(s.inForce(0x0B000000u + i)) << i;
    EXPECT_EQ(s.moderation.bans.size(), BANS);
}

}  // namespace

}  // namespace skirmish
