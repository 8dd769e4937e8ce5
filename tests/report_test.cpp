// Position reports and the update reply.
#include <set>

#include "game_fixture.h"

namespace skirmish {

using Report = GameTest;

TEST_F(Report, FirstReportCreatesTheRecordAndCarriesOnlyHealthZero) {
    spawn(1);
    const Outcome out = send(reportBytes(5, 'a', 1, 2, 3), clientAddress(5));
    EXPECT_EQ(out.reply, (Bytes{0xFE, 0x00, 0x00}));
    EXPECT_EQ(out.console, "");
    ASSERT_NE(player(5), nullptr);
    EXPECT_EQ(player(5)->state, -1);
}

TEST_F(Report, DeadPlayersReportIsNotAppliedButStillAnswered) {
    const int a = spawn(1);
    const int b = join(2);
    send(reportBytes(a, 'm', 4, 5, 6), clientAddress(1));
    const Outcome out = send(reportBytes(b, 'z', 7, 8, 9), clientAddress(2));
    EXPECT_EQ(player(b)->state, -1);
    EXPECT_EQ(player(b)->x, 0.0f);
    const ReplyItems items = splitReply(out.reply);
    EXPECT_TRUE(items.hasHealth);
    EXPECT_EQ(items.health, 0);
    ASSERT_EQ(items.entries.size(), 1u);
    EXPECT_EQ(items.entries[0].head, a);
    EXPECT_EQ(items.entries[0].second, 'm');
}

TEST_F(Report, OtherPlayersChangeIsRelayedOnce) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 1, 1, 1), clientAddress(1));  // drains b's spawn
    send(reportBytes(b, 'r', 1.5f, -2.25f, 3), clientAddress(2));
    const Outcome first = send(reportBytes(a, 'a', 1, 1, 1), clientAddress(1));
    Bytes expected(ENTRY_SIZE);
    writeEntry(expected.data(), Entry{static_cast<uint8_t>(b), 'r', 1.5f, -2.25f, 3});
    EXPECT_EQ(first.reply, expected);
    EXPECT_EQ(first.console, "2,r,1.500000,-2.250000,3.000000\n");
    const Outcome second = send(reportBytes(a, 'a', 1, 1, 1), clientAddress(1));
    EXPECT_TRUE(second.replied);
    EXPECT_TRUE(second.reply.empty());
}

TEST_F(Report, OwnBulletIsNeverRelayedBack) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    send(reportBytes(b, 'a', 0, 0, 0), clientAddress(2));
    send(shotBytes(a, 1, 2, 3), clientAddress(1));
    const ReplyItems mine = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    for (const Entry& e : mine.entries) EXPECT_NE(e.head, TAG_BULLET);
    const Outcome theirs = send(reportBytes(b, 'a', 0, 0, 0), clientAddress(2));
    const ReplyItems items = splitReply(theirs.reply);
    ASSERT_EQ(items.entries.size(), 2u);  // a's report, then the bullet
    EXPECT_EQ(items.entries[1].head, TAG_BULLET);
    EXPECT_EQ(items.entries[1].second, a);
    EXPECT_NE(theirs.console.find("send>-1,1,1.000000,2.000000,3.000000\n"), std::string::npos);
}

TEST_F(Report, NoticesAndEntriesLayout) {
    const int a = spawn(1);
    const int b = spawn(2);
    const int c = spawn(3);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    // a kills b (score notice for a), c hits a (health notice for a)
    send(hitBytes(b, 100, a), clientAddress(1));
    send(hitBytes(a, 5, c), clientAddress(3));
    send(reportBytes(c, 'c', 0, 0, 0), clientAddress(3));
    const Outcome out = send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    ASSERT_EQ(out.reply.size(), 34u);
    EXPECT_EQ(out.reply[0], TAG_HEALTH);
    EXPECT_EQ(readI16(&out.reply[1]), 95);
    EXPECT_EQ(out.reply[3], TAG_SCORE);
    EXPECT_EQ(readI16(&out.reply[4]), 1);
    EXPECT_EQ(out.reply[6], b);
    EXPECT_EQ(out.reply[7], 0xFF);  // b is dead
    EXPECT_EQ(out.reply[20], c);
}

TEST_F(Report, BothNoticesAloneAreSixBytes) {
    const int a = spawn(1);
    send(hitBytes(a, 105, a), clientAddress(1));  // a fatal hit on itself: health -5, own kill
    const Outcome out = send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    EXPECT_EQ(out.reply, (Bytes{0xFE, 0xFB, 0xFF, 0xFD, 0x01, 0x00}));
}

TEST_F(Report, DeadPlayersNextReplyCarriesWhatHappenedBeforeItsDeath) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    send(reportBytes(b, 'q', 3, 3, 3), clientAddress(2));  // after a's last report
    send(hitBytes(a, 100, b), clientAddress(2));           // a dies
    const ReplyItems items = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    ASSERT_EQ(items.entries.size(), 1u);
    EXPECT_EQ(items.entries[0].head, b);
    EXPECT_EQ(items.entries[0].second, 'q');
}

// More changes than one reply holds: the oldest go first, the rest follow in the
// next reply, nothing is lost and nothing comes twice.
class Overflow : public GameTest {
protected:
    int receiver = 0;
    std::vector<int> movers;

    void SetUp() override {
        receiver = spawn(0);
        for (int n = 1; n <= 30; ++n) movers.push_back(spawn(n));
        send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));  // sees all 30 spawns (two replies)
        send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
        send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
    }
};

TEST_F(Overflow, OldestDueEntriesGoFirstInUsualOrder) {
    // Movers report from the highest id down, so the oldest changes have the highest ids.
    for (auto it = movers.rbegin(); it != movers.rend(); ++it) {
        send(reportBytes(*it, 'm', static_cast<float>(*it), 0, 0), clientAddress(*it - 1));
    }
    const Outcome first = send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
    const ReplyItems one = splitReply(first.reply);
    EXPECT_LE(first.reply.size(), static_cast<size_t>(REPLY_BUFFER_SIZE));
    ASSERT_EQ(one.entries.size(), 21u);
    // The 21 oldest are ids 10 to 30, listed by id.
    for (size_t i = 0; i < one.entries.size(); ++i) EXPECT_EQ(one.entries[i].head, movers[9 + i]);
    const ReplyItems two = splitReply(send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0)).reply);
    ASSERT_EQ(two.entries.size(), 9u);
    for (size_t i = 0; i < two.entries.size(); ++i) EXPECT_EQ(two.entries[i].head, movers[i]);
    EXPECT_TRUE(send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0)).reply.empty());
}

TEST_F(Overflow, FullReplyHoldsBothNoticesAndTwentyOneEntries) {
    for (int id : movers) send(reportBytes(id, 'm', 0, 0, 0), clientAddress(id - 1));
    send(hitBytes(movers[0], 100, receiver), clientAddress(0));  // score notice for the receiver
    send(hitBytes(receiver, 1, movers[1]), clientAddress(2));   // health notice
    const Outcome out = send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
    const ReplyItems items = splitReply(out.reply);
    EXPECT_TRUE(items.hasHealth);
    EXPECT_TRUE(items.hasScore);
    EXPECT_EQ(items.entries.size(), 21u);
    EXPECT_EQ(out.reply.size(), 2u * NOTICE_SIZE + 21u * ENTRY_SIZE);
}

TEST_F(Overflow, PlayersAndBulletsAreMergedByAgeAndEachArrivesOnce) {
    // Interleave: each mover reports, then shoots twice: 90 changes due.
    for (int id : movers) {
        send(reportBytes(id, 'm', 0, 0, 0), clientAddress(id - 1));
        send(shotBytes(id, static_cast<float>(id), 1, 0), clientAddress(id - 1));
        send(shotBytes(id, static_cast<float>(id), 2, 0), clientAddress(id - 1));
    }
    std::multiset<std::pair<int, float>> bulletsSeen;
    std::multiset<int> playersSeen;
    for (int turn = 0; turn < 6; ++turn) {
        const Outcome out = send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
        EXPECT_LE(out.reply.size(), static_cast<size_t>(REPLY_BUFFER_SIZE));
        const ReplyItems items = splitReply(out.reply);
        bool inBullets = false;
        int lastId = 0;
        for (const Entry& e : items.entries) {
            if (e.head == TAG_BULLET) {
                inBullets = true;
                bulletsSeen.insert({e.second, e.y});
            } else {
                EXPECT_FALSE(inBullets) << "player entry after a bullet entry";
                EXPECT_GT(static_cast<int>(e.head), lastId) << "players out of id order";
                lastId = e.head;
                playersSeen.insert(e.head);
            }
        }
        if (turn == 0) {
            // Oldest first: movers 1 to 7, each with its report and both shots.
            ASSERT_EQ(items.entries.size(), 21u);
            EXPECT_EQ(items.entries[6].head, movers[6]);
            EXPECT_EQ(items.entries[7].head, TAG_BULLET);
        }
    }
    EXPECT_EQ(playersSeen.size(), 30u);
    EXPECT_EQ(std::set<int>(playersSeen.begin(), playersSeen.end()).size(), 30u);
    EXPECT_EQ(bulletsSeen.size(), 60u);
    const size_t distinct = std::set<std::pair<int, float>>(bulletsSeen.begin(), bulletsSeen.end()).size();
    EXPECT_EQ(distinct, 60u);
}

TEST_F(Report, MoreBulletsThanFitFollowInTheNextReply) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    for (int i = 0; i < 22; ++i) send(shotBytes(b, static_cast<float>(i), 0, 0), clientAddress(2));
    const ReplyItems first = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    const ReplyItems second = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    ASSERT_EQ(first.entries.size(), 21u);
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].x, 0.0f);
    EXPECT_EQ(second.entries[0].x, 21.0f);
}

}  // namespace skirmish
