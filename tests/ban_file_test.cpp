// The ban file: its lines read and written, the thread that writes it and
// reads it again, and the bans the loop takes from it, with their ends moved
// between the wall clock and the host's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/ban_file.h"
#include "server/ban_store.h"
#include "server/moderation.h"
#include "tests/helpers/temp_files.h"

namespace skirmish {

namespace {

constexpr int64_t WALL_NOW = 1800000000;
std::atomic<int64_t> wallMs{WALL_NOW * 1000};  // the wall clock the test moves
int64_t testWall() { return wallMs.load(); }

TEST(BanFile, LinesReadAsBansAndWrittenBackTheSame) {
    const std::string text =
        "# a comment\n"
        "\n"
        "203.0.113.0/24 0 spam bots # and a hash\n"
        "  198.51.100.7\t1800000600\r\n"
        "2001:db8::/32 1800000001 x\n"
        "203.0.113.7:40001 253402300799 kicked, to the year 9999's end\n"
        "[2001:db8::7]:40001 0\n";
    std::vector<StoredBan> bans;
    std::string error;
    ASSERT_TRUE(parseBanFile(text, "f", &bans, &error)) << error;
    ASSERT_EQ(bans.size(), 5u);
    EXPECT_EQ(banRangeText(bans[0].range), "203.0.113.0/24");
    EXPECT_EQ(bans[0].endsAt, 0);
    EXPECT_EQ(bans[0].reason, "spam bots # and a hash");
    EXPECT_EQ(banRangeText(bans[1].range), "198.51.100.7/32");
    EXPECT_EQ(bans[1].endsAt, 1800000600);
    EXPECT_EQ(bans[1].reason, "");
    std::vector<StoredBan> again;
    ASSERT_TRUE(parseBanFile(banFileText(bans), "f", &again, &error)) << error;
    EXPECT_EQ(banFileText(again), banFileText(bans));
    EXPECT_EQ(banFileText(bans).substr(banFileText(bans).find("203.")),
              "203.0.113.0/24 0 spam bots # and a hash\n198.51.100.7/32 1800000600\n2001:db8::/32 1800000001 x\n"
              "203.0.113.7:40001 253402300799 kicked, to the year 9999's end\n[2001:db8::7]:40001 0\n");
    EXPECT_EQ(bans[3].range, rangeOfEndpoint(Address::v4(0xCB007107u, 40001)));
}

TEST(BanFile, ABadLineIsNamedWithTheFileAndItsNumber) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"10.0.0.0/8 0\nnonsense 0\n", "ban file 'bans.txt' line 2: 'nonsense' is not an IPv4 or IPv6 address"},
        {"10.0.0.0/8\n", "ban file 'bans.txt' line 1: no end after the range"},
        {"\n\n10.0.0.0/8 soon\n", "ban file 'bans.txt' line 3: no end after the range"},
        {"10.0.0.0/8 -5\n", "ban file 'bans.txt' line 1: no end after the range"},
        {"10.0.0.0/40 0\n", "ban file 'bans.txt' line 1: '10.0.0.0/40' has no prefix length from 0 to 32"},
        // Held to the admin API's rules: a reason with a NUL, an escape or a bare CR, an end past 9999.
        {std::string("10.0.0.0/8 0 a\0b\n", 17), "ban file 'bans.txt' line 1: the reason holds a control character"},
        {"10.0.0.0/8 0 \x1b[2Jcleared\n", "ban file 'bans.txt' line 1: the reason holds a control character"},
        {"10.0.0.0/8 0 a\rb\n", "ban file 'bans.txt' line 1: the reason holds a control character"},
        {"10.0.0.0/8 0 " + std::string(201, 'x') + "\n", "ban file 'bans.txt' line 1: the reason is longer than 200"},
        {"10.0.0.0/8 253402300800\n", "ban file 'bans.txt' line 1: no end after the range"},
        {"10.0.0.0/8 9223372036854775807\n", "ban file 'bans.txt' line 1: no end after the range"},
        {"203.0.113.7:0 0\n", "ban file 'bans.txt' line 1: '203.0.113.7:0' is not an endpoint"},
    };
    for (const auto& c : cases) {
        std::vector<StoredBan> bans = {StoredBan{}};
        std::string error;
        EXPECT_FALSE(parseBanFile(c.text, "bans.txt", &bans, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(bans.size(), 1u) << "what the caller held stays";
    }
}

TEST(BanFile, AMissingFileHoldsNoBansAndAFolderIsAnError) {
    std::vector<StoredBan> bans = {StoredBan{}};
    std::string error;
    // Success here also replaces the output: the ban put in beforehand must be gone.
    EXPECT_TRUE(readBanFile("/nonexistent-skirmish/bans", &bans, &error)) << error;
    EXPECT_TRUE(bans.empty());
    EXPECT_FALSE(readBanFile(std::filesystem::temp_directory_path().string(), &bans, &error));
    EXPECT_NE(error.find("ban file '"), std::string::npos) << error;
}

// The loop's bans written at each change with their ends on the wall clock;
// those over leave the file; a reload replaces the bans, a bad file keeps them.
TEST(BanFile, TheLoopsBansGoToTheFileAndComeBackFromIt) {
    TempPath file;
    std::mutex noticesMutex;  // the store's thread adds, the test reads
    std::vector<std::string> notices;
    const auto noticesSeen = [&] {
        std::lock_guard<std::mutex> lock(noticesMutex);
        return notices;
    };
    BanStore store(file.path, [&](LogLevel, const char*, std::initializer_list<LogField>, std::string_view plain) {
        std::lock_guard<std::mutex> lock(noticesMutex);
        notices.emplace_back(plain);
    });
    wallMs = WALL_NOW * 1000;
    store.wallMillis = testWall;
    Moderation moderation;
    moderation.ticksPerSecond = 1000;
    moderation.wallMillis = testWall;
    moderation.attachStore(&store);
    Match match;
    const Timestamp now = 5000000;

    // Opened and loaded: the ban over is left out, and the file is written
    // without it before the thread starts.
    const std::vector<StoredBan> read = {StoredBan{rangeOfAddress(Address::v4(0x0A000001u, 0)), WALL_NOW - 1, "over"},
                                         StoredBan{rangeOfAddress(Address::v4(0x0A000002u, 0)), WALL_NOW + 30, "soon"},
                                         StoredBan{rangeOfAddress(Address::v4(0x0A000003u, 0)), 0, "forever"}};
    std::string error;
    ASSERT_TRUE(store.open(read, &error)) << error;
    store.start();
    moderation.load(read, now);
    EXPECT_FALSE(moderation.bans.banned(Address::v4(0x0A000001u, 1), now));
    EXPECT_TRUE(moderation.bans.banned(Address::v4(0x0A000002u, 1), now + 29999));
    EXPECT_FALSE(moderation.bans.banned(Address::v4(0x0A000002u, 1), now + 30000));
    const std::string header = banFileText({});
    EXPECT_EQ(fileText(file.path), header + "10.0.0.2/32 1800000030 soon\n10.0.0.3/32 0 forever\n");

    // Past its end the ban leaves the file.
    wallMs = (WALL_NOW + 30) * 1000;
    moderation.turn(match, now + 30000);
    ASSERT_TRUE(eventually([&] { return store.written() == 1; }));
    EXPECT_EQ(fileText(file.path), header + "10.0.0.3/32 0 forever\n");

    // A bad file read again: told, and the bans in force stay.
    std::ofstream(file.path) << "10.9.9.9/32 0\nbroken\n";
    store.reload(ClockPair{now, wallMs.load(), 1000});
    ASSERT_TRUE(eventually([&] { return noticesSeen().size() == 1; }));
    EXPECT_EQ(noticesSeen()[0].rfind("skirmish-server: ban file '" + file.path + "' line 2: ", 0), 0u)
        << noticesSeen()[0];
    moderation.turn(match, now + 30001);
    EXPECT_TRUE(moderation.bans.banned(Address::v4(0x0A000003u, 1), now + 30001));
    EXPECT_FALSE(moderation.bans.banned(Address::v4(0x0A090909u, 1), now + 30001));

    // A good one replaces them.
    std::ofstream(file.path) << "10.9.9.9/32 0 edited by hand\n";
    store.reload(ClockPair{now, wallMs.load(), 1000});
    ASSERT_TRUE(eventually([&] {
        moderation.turn(match, now + 30002);
        return moderation.bans.banned(Address::v4(0x0A090909u, 1), now + 30002);
    }));
    EXPECT_FALSE(moderation.bans.banned(Address::v4(0x0A000003u, 1), now + 30002));
    EXPECT_NE(match.log.text.find("skirmish-server: ban file '" + file.path + "' read again: 1 bans in force\n"),
              std::string::npos)
        << match.log.text;
    store.stop();
    EXPECT_TRUE(file.strays().empty()) << file.strays()[0];
}

}  // namespace

}  // namespace skirmish
