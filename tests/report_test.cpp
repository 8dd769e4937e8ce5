// Position reports and the update reply.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "game_fixture.h"
#include "protocol/update_reply.h"

namespace skirmish {

using Report = GameTest;

TEST_F(Report, FirstReportAloneCreatesTheRecordAndCarriesOnlyHealthZero) {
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

TEST_F(Report, OwnShotsBeyondAReplysWorthDoNotHoldBackOthersEntries) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    for (int i = 0; i < MAX_REPLY_ENTRIES + 1; ++i) send(shotBytes(a, static_cast<float>(i), 0, 0), clientAddress(1));
    send(reportBytes(b, 'm', 2, 0, 0), clientAddress(2));
    const ReplyItems items = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    ASSERT_EQ(items.entries.size(), 1u);
    EXPECT_EQ(items.entries[0].head, b);
    EXPECT_EQ(items.entries[0].second, 'm');
}

// A new record is sent every other record's current entry, whatever made it,
// so players that stand still, are dead or paused are not hidden from it; but
// no bullet fired before it existed.
TEST_F(Report, NewRecordIsSentTheMatchAsItStands) {
    enum class Way { Join, FirstReport, Respawn, Hit };
    const struct {
        const char* how;
        Way way;
    } ways[] = {{"join", Way::Join}, {"first report", Way::FirstReport}, {"respawn", Way::Respawn}, {"hit", Way::Hit}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        releaseGame(game);
        const int a = spawn(1);
        const int b = spawn(2);
        const int c = spawn(3);
        send(reportBytes(a, 'p', 1, 0, 0), clientAddress(1));  // then pauses
        send(hitBytes(c, 100, b), clientAddress(2));           // c dies
        send(reportBytes(b, 's', 2, 0, 0), clientAddress(2));  // b stands still from here on
        send(shotBytes(a, 5, 0, 0), clientAddress(1));  // before the newcomer: never sent to it
        const int newcomer = 4;
        if (way.way == Way::Join) {
            ASSERT_EQ(join(10), newcomer);
        }
        if (way.way == Way::Respawn) send(respawnBytes(newcomer, 0), clientAddress(10));
        if (way.way == Way::Hit) send(hitBytes(newcomer, 0, a), clientAddress(1));  // made unowned, claimed below
        send(shotBytes(b, 6, 0, 0), clientAddress(2));
        ReplyItems items = splitReply(send(reportBytes(newcomer, 'a', 0, 0, 0), clientAddress(10)).reply);
        const ReplyItems second = splitReply(send(reportBytes(newcomer, 'a', 0, 0, 0), clientAddress(10)).reply);
        items.entries.insert(items.entries.end(), second.entries.begin(), second.entries.end());
        std::vector<std::pair<int, int>> seen;
        for (const Entry& e : items.entries) seen.push_back({e.head, e.second});
        // The first report's own creation comes before the shot, which then is not sent either.
        std::vector<std::pair<int, int>> expected = {{a, 'p'}, {b, 's'}, {c, 0xFF}};
        if (way.way != Way::FirstReport) expected.push_back({TAG_BULLET, b});
        EXPECT_EQ(seen, expected);
        ASSERT_FALSE(items.entries.empty());
        EXPECT_EQ(items.entries[0].x, 1.0f);
    }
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

TEST_F(Overflow, NewcomerIsSentEveryRecordOldestFirstOverTwoReplies) {
    const int newcomer = join(40);
    const ReplyItems one = splitReply(send(reportBytes(newcomer, 'a', 0, 0, 0), clientAddress(40)).reply);
    const ReplyItems two = splitReply(send(reportBytes(newcomer, 'a', 0, 0, 0), clientAddress(40)).reply);
    // In change order: the movers' spawns, then the receiver's reports.
    ASSERT_EQ(one.entries.size(), 21u);
    for (size_t i = 0; i < one.entries.size(); ++i) EXPECT_EQ(one.entries[i].head, movers[i]);
    ASSERT_EQ(two.entries.size(), 10u);
    EXPECT_EQ(two.entries[0].head, receiver);
    for (size_t i = 1; i < two.entries.size(); ++i) EXPECT_EQ(two.entries[i].head, movers[20 + i]);
    EXPECT_TRUE(send(reportBytes(newcomer, 'a', 0, 0, 0), clientAddress(40)).reply.empty());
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

// When players and bullets due do not all fit, bullets keep 10 entries and
// players 11; a kind with fewer due than its share leaves the rest to the
// other. The players taken are the oldest changes (listed by id), the bullets
// the oldest fired; notices come on top of the 21 entries.
TEST_F(Overflow, EachKindKeepsItsShareOfAFullReply) {
    const struct {
        const char* name;
        int moving, fired;
        int players, bullets;  // expected in the next reply
    } cases[] = {
        {"both over their share", 30, 30, 11, 10},
        {"both exactly at their share", 11, 10, 11, 10},
        {"players at their share, bullets over", 11, 30, 11, 10},
        {"players over, bullets at their share", 30, 10, 11, 10},
        {"one player past what fits", 12, 10, 11, 10},
        {"bullets under their share", 30, 3, 18, 3},
        {"players under their share", 4, 30, 4, 17},
        {"everything fits", 5, 5, 5, 5},
        {"players only", 30, 0, 21, 0},
        {"bullets only", 0, 30, 0, 21},
        {"nothing due", 0, 0, 0, 0},
    };
    const int shooter = movers[0];
    for (const bool notices : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (notices ? ", with notices" : ", no notices"));
            // From the highest id down, so the oldest changes are not the lowest ids.
            for (int i = 0; i < c.moving; ++i) {
                const int id = movers[movers.size() - 1 - i];
                send(reportBytes(id, 'm', static_cast<float>(id), 0, 0), clientAddress(id - 1));
            }
            for (int i = 0; i < c.fired; ++i) send(shotBytes(shooter, static_cast<float>(i), 0, 0), clientAddress(shooter - 1));
            if (notices) {  // as a hit on the receiver and a kill by it leave them, without the victim's change
                player(receiver)->healthChanged = true;
                player(receiver)->scoreChanged = true;
            }
            const Outcome out = send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
            const ReplyItems items = splitReply(out.reply);
            EXPECT_EQ(items.hasHealth, notices);
            EXPECT_EQ(items.hasScore, notices);
            std::vector<int> players;
            std::vector<float> bullets;
            for (const Entry& e : items.entries) {
                if (e.head == TAG_BULLET) {
                    bullets.push_back(e.x);
                } else {
                    EXPECT_TRUE(bullets.empty()) << "player entry after a bullet entry";
                    players.push_back(e.head);
                }
            }
            std::vector<int> oldestMoved;
            for (int i = 0; i < c.players; ++i) oldestMoved.push_back(movers[movers.size() - 1 - i]);
            std::sort(oldestMoved.begin(), oldestMoved.end());
            std::vector<float> oldestFired;
            for (int i = 0; i < c.bullets; ++i) oldestFired.push_back(static_cast<float>(i));
            EXPECT_EQ(players, oldestMoved);
            EXPECT_EQ(bullets, oldestFired);
            EXPECT_EQ(out.reply.size(), (notices ? 2u * NOTICE_SIZE : 0u) + items.entries.size() * ENTRY_SIZE);
            // Drain what waits, for the next case.
            for (int turn = 0; turn < 10; ++turn) send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
            ASSERT_TRUE(send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0)).reply.empty());
        }
    }
}

TEST_F(Overflow, PlayersAndBulletsShareRepliesAndEachArrivesOnce) {
    // Interleave: each mover reports, then shoots twice: 90 changes due.
    for (int id : movers) {
        send(reportBytes(id, 'm', 0, 0, 0), clientAddress(id - 1));
        send(shotBytes(id, static_cast<float>(id), 1, 0), clientAddress(id - 1));
        send(shotBytes(id, static_cast<float>(id), 2, 0), clientAddress(id - 1));
    }
    std::vector<std::pair<int, float>> bulletsSeen;
    std::multiset<int> playersSeen;
    std::vector<size_t> playersPerReply, bulletsPerReply;
    for (int turn = 0; turn < 6; ++turn) {
        const Outcome out = send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(0));
        EXPECT_LE(out.reply.size(), static_cast<size_t>(REPLY_BUFFER_SIZE));
        const ReplyItems items = splitReply(out.reply);
        bool inBullets = false;
        int lastId = 0;
        size_t players = 0;
        for (const Entry& e : items.entries) {
            if (e.head == TAG_BULLET) {
                inBullets = true;
                bulletsSeen.push_back({e.second, e.y});
            } else {
                EXPECT_FALSE(inBullets) << "player entry after a bullet entry";
                EXPECT_GT(static_cast<int>(e.head), lastId) << "players out of id order";
                lastId = e.head;
                playersSeen.insert(e.head);
                ++players;
            }
        }
        playersPerReply.push_back(players);
        bulletsPerReply.push_back(items.entries.size() - players);
    }
    // 11 players and 10 bullets while both wait; the last 8 players leave
    // their room to bullets; then the bullets alone, 21 a reply.
    EXPECT_EQ(playersPerReply, (std::vector<size_t>{11, 11, 8, 0, 0, 0}));
    EXPECT_EQ(bulletsPerReply, (std::vector<size_t>{10, 10, 13, 21, 6, 0}));
    EXPECT_EQ(std::set<int>(playersSeen.begin(), playersSeen.end()).size(), 30u);
    EXPECT_EQ(playersSeen.size(), 30u);
    std::vector<std::pair<int, float>> fired;  // in log order
    for (int id : movers) {
        fired.push_back({id, 1.0f});
        fired.push_back({id, 2.0f});
    }
    EXPECT_EQ(bulletsSeen, fired);
}

// Ten shooters fire five bullets each between two of the receiver's replies,
// more than a reply holds, so hundreds of bullets wait. A player who moves
// twice in the meantime is still in the very next reply, once, at its newest
// position; and every bullet arrives exactly once, in the order fired.
TEST_F(Report, BulletFloodNeverHoldsBackAMovingPlayer) {
    const int receiver = spawn(1);
    const int mover = spawn(2);
    std::vector<int> shooters;
    for (int n = 3; n <= 12; ++n) shooters.push_back(spawn(n));
    send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(1));  // sees the spawns
    std::vector<std::pair<int, float>> fired, received;
    const auto volley = [&](int perShooter) {
        for (int i = 0; i < perShooter; ++i) {
            for (int id : shooters) {
                const float x = static_cast<float>(fired.size());
                send(shotBytes(id, x, 0, 0), clientAddress(id));
                fired.push_back({id, x});
            }
        }
    };
    const auto collect = [&](const ReplyItems& items, size_t from) {
        for (size_t i = from; i < items.entries.size(); ++i) {
            EXPECT_EQ(items.entries[i].head, TAG_BULLET) << "entry " << i;
            received.push_back({items.entries[i].second, items.entries[i].x});
        }
    };
    volley(30);  // 300 bullets due before the mover's first move
    for (int turn = 1; turn <= 10; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        send(reportBytes(mover, 'm', static_cast<float>(turn), 0, 0), clientAddress(2));
        volley(5);
        send(reportBytes(mover, 'n', static_cast<float>(turn) + 0.5f, 0, 0), clientAddress(2));
        const ReplyItems items = splitReply(send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(1)).reply);
        ASSERT_EQ(items.entries.size(), static_cast<size_t>(MAX_REPLY_ENTRIES));
        EXPECT_EQ(items.entries[0].head, mover);
        EXPECT_EQ(items.entries[0].second, 'n');
        EXPECT_EQ(items.entries[0].x, static_cast<float>(turn) + 0.5f);
        collect(items, 1);
    }
    ASSERT_EQ(fired.size(), 800u);
    for (int reply = 0; received.size() < fired.size() && reply < 100; ++reply) {
        collect(splitReply(send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(1)).reply), 0);
    }
    EXPECT_TRUE(send(reportBytes(receiver, 'a', 0, 0, 0), clientAddress(1)).reply.empty());
    EXPECT_EQ(received, fired);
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

namespace skirmish {

// The server picks a reply's entries from the change order and the log without
// a walk. Here the same choice is made the plain way, a walk over every record
// and every live bullet with marks of its own (a watermark for the players, a
// log position for the bullets): the players due, oldest change first, and
// the bullets due, oldest first, each kind within its lane, up to a reply's
// worth. The two must agree
// over many random matches of joins, quits, deaths, shots and reports.
class ReferenceSelection : public GameTest {
protected:
    struct Marks {
        Timestamp watermark = 0;
        uint64_t nextBullet = 0;  // absolute log position
    };
    std::map<int, Marks> marks;  // by id, for every record the reference has seen created

    // Records created since the last look start with nothing sent and the log's end.
    void noteCreations(const std::set<int>& before) {
        forEachPlayer(game.players, [&](PlayerId id, Player&) {
            if (before.count(id) == 0) marks[id] = Marks{0, bulletLogEnd(game.bullets)};
        });
        for (auto it = marks.begin(); it != marks.end();) {
            it = findPlayer(game.players, static_cast<PlayerId>(it->first)) == nullptr ? marks.erase(it) : std::next(it);
        }
    }
    std::set<int> liveIds() {
        std::set<int> ids;
        forEachPlayer(game.players, [&](PlayerId id, Player&) { ids.insert(id); });
        return ids;
    }
    Outcome act(const Bytes& datagram, const Address& from) {
        const std::set<int> before = liveIds();
        Outcome out = send(datagram, from);
        noteCreations(before);
        return out;
    }

    // The expected entries of `id`'s next reply; `after` gets the reference's
    // marks once it is sent, but for the watermark of a reply that carried
    // every player due, which is the report's own stamp. Two lanes: each kind
    // first takes up to its share from its own queue, then the room left goes
    // to whichever kind still has entries waiting.
    std::vector<Entry> expectedReply(int id, Marks* after, bool* allPlayers) {
        const Marks m = marks.count(id) != 0 ? marks[id] : Marks{0, bulletLogEnd(game.bullets)};
        std::vector<std::pair<Timestamp, int>> duePlayers;  // (lastUpdate, id)
        forEachPlayer(game.players, [&](PlayerId other, Player& record) {
            if (other != id && record.lastUpdate > m.watermark) duePlayers.push_back({record.lastUpdate, other});
        });
        std::sort(duePlayers.begin(), duePlayers.end());
        std::vector<uint64_t> dueBullets;  // absolute log positions
        for (size_t i = 0; i < game.bullets.records.size(); ++i) {
            const uint64_t position = game.bullets.released + i;
            if (position >= m.nextBullet && game.bullets.records[i].owner != id) dueBullets.push_back(position);
        }
        size_t players = std::min<size_t>(duePlayers.size(), 11);
        size_t bullets = std::min<size_t>(dueBullets.size(), 10);
        const size_t room = 21 - players - bullets;
        players += std::min(room, duePlayers.size() - players);
        bullets += std::min(21 - players - bullets, dueBullets.size() - bullets);

        *after = m;
        *allPlayers = players == duePlayers.size();
        if (!*allPlayers) after->watermark = duePlayers[players - 1].first;
        duePlayers.resize(players);
        std::vector<Entry> entries;
        for (const auto& [stamp, other] : duePlayers) {
            const Player& r = *player(other);
            entries.push_back(Entry{static_cast<uint8_t>(other), static_cast<uint8_t>(r.state), r.x, r.y, r.z});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
            return static_cast<int8_t>(x.head) < static_cast<int8_t>(y.head);
        });
        after->nextBullet = bullets == dueBullets.size() ? std::max(m.nextBullet, bulletLogEnd(game.bullets))
                                                         : dueBullets[bullets];  // the first bullet due that waits
        for (size_t i = 0; i < bullets; ++i) {
            const Bullet& b = game.bullets.records[dueBullets[i] - game.bullets.released];
            entries.push_back(Entry{TAG_BULLET, static_cast<uint8_t>(b.owner), b.x, b.y, b.z});
        }
        return entries;
    }

    void reportAndCompare(int id, const Address& from, float x, const std::string& where) {
        Marks after;
        bool allPlayers = false;
        const std::vector<Entry> expected = expectedReply(id, &after, &allPlayers);
        const Outcome out = act(reportBytes(id, 'r', x, 0, 0), from);
        const std::vector<Entry> got = splitReply(out.reply).entries;
        auto show = [](const std::vector<Entry>& v) {
            std::string t;
            for (const Entry& e : v) t += std::to_string(e.head) + "/" + std::to_string(e.second) + " ";
            return t;
        };
        ASSERT_EQ(got.size(), expected.size()) << where << "\n got " << show(got) << "\n want " << show(expected);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].head, expected[i].head) << where << ", entry " << i;
            ASSERT_EQ(got[i].second, expected[i].second) << where << ", entry " << i;
            ASSERT_EQ(got[i].x, expected[i].x) << where << ", entry " << i;
        }
        if (allPlayers) after.watermark = player(id)->lastUpdate;
        marks[id] = after;
    }
};

TEST_F(ReferenceSelection, AgreesWithAPlainWalkOverRandomMatches) {
    std::mt19937 random(20240611);
    constexpr int CLIENTS = 40;
    for (int round = 0; round < 300; ++round) {
        releaseGame(game);
        marks.clear();
        std::map<int, int> idOf;  // client -> the id it joined or claimed
        const int steps = 100 + static_cast<int>(random() % 400);
        for (int step = 0; step < steps; ++step) {
            const int client = static_cast<int>(random() % CLIENTS);
            const Address from = clientAddress(client);
            const auto owned = idOf.find(client);
            const int id = owned != idOf.end() ? owned->second : 0;
            const int other = 1 + static_cast<int>(random() % 50);
            const float x = static_cast<float>(step);
            const std::string where = "round " + std::to_string(round) + ", step " + std::to_string(step);
            switch (random() % 10) {
            case 0:
                if (id == 0) {
                    const int joined = static_cast<int8_t>(act(joinBytes(), from).reply.at(0));
                    if (joined != JOIN_FULL) idOf[client] = joined;
                }
                break;
            case 1:
                if (id != 0 && random() % 3 == 0) {
                    act(quitBytes(id), from);
                    idOf.erase(client);
                }
                break;
            case 2:
                if (id != 0) act(respawnBytes(id, 0), from);
                break;
            case 3:
                if (id != 0) act(hitBytes(other, static_cast<int>(random() % 120) - 10, id), from);
                break;
            case 4:
            case 5:
                if (id != 0) act(shotBytes(id, x, 0, 0), from);
                break;
            default:
                if (id != 0) {
                    reportAndCompare(id, from, x, where);
                } else if (random() % 4 == 0 && player(other) == nullptr) {
                    idOf[client] = other;  // a first report claims a fresh id
                    reportAndCompare(other, from, x, where);
                }
                break;
            }
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace skirmish
