// What the swarm measures of each player's view, against a stand-in server
// that holds every reply's entries back by a known number of replies and may
// keep some bullets from some bots for good.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "protocol/wire.h"
#include "swarm/swarm.h"
#include "tests/helpers/loopback_stand_in.h"

namespace skirmish {

namespace {

using Bytes = std::vector<uint8_t>;

struct StandInRules {
    int holdBack = 0;  // a reply carries the entries due `holdBack` replies earlier
    // A bullet of `shooter` is never sent to `receiver`.
    std::function<bool(int shooter, int receiver)> withhold = [](int, int) { return false; };
    // The receiver's reply to its n-th report (from 1) is not sent.
    std::function<bool(int receiver, int report)> drop = [](int, int) { return false; };
};

// Joins, respawns (a health notice of 100 in the next reply), reports and
// shots, kept as a plain server keeps them; hits are ignored. Each report is
// answered with its notices at once and the entries of `holdBack` reports ago.
class HoldingBackServer {
public:
    explicit HoldingBackServer(StandInRules rules) : rules_(std::move(rules)) {}
    uint16_t port() const { return standIn_.port(); }

private:
    struct Record {
        bool reported = false;
        uint8_t state = 0;
        float x = 0, y = 0, z = 0;
        bool healthDue = false;
        size_t nextBullet = 0;
        int reports = 0;
        std::deque<Bytes> held;  // entry blocks built, oldest first
    };
    struct Shot {
        int shooter;
        float x, y, z;
    };

    Bytes entriesFor(int id, Record& me) {
        Bytes block;
        int entries = 0;
        for (const auto& [other, r] : records_) {
            if (other == id || !r.reported) continue;
            Bytes e(ENTRY_SIZE);
            writeEntry(e.data(), Entry{static_cast<uint8_t>(other), r.state, r.x, r.y, r.z});
            block.insert(block.end(), e.begin(), e.end());
            ++entries;
        }
        for (; me.nextBullet < shots_.size() && entries < MAX_REPLY_ENTRIES; ++me.nextBullet) {
            const Shot& s = shots_[me.nextBullet];
            if (s.shooter == id || rules_.withhold(s.shooter, id)) continue;
            Bytes e(ENTRY_SIZE);
            writeEntry(e.data(), Entry{TAG_BULLET, static_cast<uint8_t>(s.shooter), s.x, s.y, s.z});
            block.insert(block.end(), e.begin(), e.end());
            ++entries;
        }
        return block;
    }

    void handle(UdpSocket& sock, const uint8_t* buf, int length, const Address& from) {
        const auto type = static_cast<int8_t>(buf[0]);
        if (type == MSG_JOIN) {
            int id = 0;
            for (const auto& [address, known] : idOf_) id = address == from ? known : id;
            if (id == 0) {
                id = static_cast<int>(idOf_.size()) + 1;  // a join tried again keeps its id
                idOf_.emplace_back(from, id);
                records_[id];
            }
            const Bytes reply{static_cast<uint8_t>(id)};
            udpSend(sock, reply.data(), 1, from);
        } else if (type == MSG_RESPAWN && length >= RESPAWN_SIZE) {
            records_[buf[RESPAWN_ID]].healthDue = true;
        } else if (type == MSG_BULLET && length >= BULLET_SIZE) {
            shots_.push_back(Shot{buf[1], readF32(buf + POS_X), readF32(buf + POS_Y), readF32(buf + POS_Z)});
        } else if (type >= 1 && length >= REPORT_SIZE) {
            Record& me = records_[type];
            me.reported = true;
            me.state = buf[1];
            me.x = readF32(buf + POS_X);
            me.y = readF32(buf + POS_Y);
            me.z = readF32(buf + POS_Z);
            me.held.push_back(entriesFor(type, me));
            Bytes reply;
            if (me.healthDue) {
                reply = {TAG_HEALTH, 0, 0};
                writeI16(reply.data() + 1, 100);
                me.healthDue = false;
            }
            if (me.held.size() > static_cast<size_t>(rules_.holdBack)) {
                reply.insert(reply.end(), me.held.front().begin(), me.held.front().end());
                me.held.pop_front();
            }
            if (!rules_.drop(type, ++me.reports)) udpSend(sock, reply.data(), static_cast<int>(reply.size()), from);
        }
    }

    StandInRules rules_;
    // The stand-in's thread alone touches these.
    std::vector<std::pair<Address, int>> idOf_;
    std::map<int, Record> records_;
    std::vector<Shot> shots_;
    // Last: its thread stops before the members it uses go.
    LoopbackStandIn standIn_{[this](UdpSocket& sock, const uint8_t* buf, int length, const Address& from) {
        handle(sock, buf, length, from);
    }};
};

constexpr double RATE_HZ = 50;
constexpr double PERIOD_MS = 1000 / RATE_HZ;

SwarmResult playAgainst(const HoldingBackServer& standIn, double settleSeconds = 0.5) {
    SwarmOptions options;
    options.serverPort = standIn.port();
    options.bots = 3;
    options.rateHz = RATE_HZ;
    options.durationSeconds = 1.5;
    options.shootEverySeconds = 0.1;
    options.settleSeconds = settleSeconds;
    options.lossTimeoutMs = 300;
    return runSwarm(options);
}

}  // namespace

// Entries held back K replies are at least K report periods old when they
// come, and bullets at least K periods late; without holding back they are
// younger by about that much. Every bullet still arrives, so none is missing.
TEST(BotsView, HeldBackEntriesAgeByTheRepliesTheyWait) {
    netStartup();
    constexpr int HOLD_BACK = 5;
    HoldingBackServer prompt(StandInRules{});
    const SwarmResult now = playAgainst(prompt);
    HoldingBackServer holding(StandInRules{HOLD_BACK});
    const SwarmResult held = playAgainst(holding);
    for (const SwarmResult* r : {&now, &held}) {
        ASSERT_EQ(r->error, "");
        EXPECT_EQ(r->violations.total(), 0u) << (r->violations.examples.empty() ? "" : r->violations.examples[0]);
        EXPECT_GT(r->viewEntriesDated, 100u);
        EXPECT_GT(r->bulletDelaysTimed, 10u);
        EXPECT_TRUE(r->bulletsChecked);
        EXPECT_GT(r->bulletsSeen, 10u);
        EXPECT_EQ(r->bulletsMissing, 0u);
        EXPECT_EQ(r->viewFloorReplies, 1);  // two others: one reply holds them
        EXPECT_DOUBLE_EQ(r->viewFloorMs, PERIOD_MS);
    }
    EXPECT_GE(held.viewAgeP50Ms, (HOLD_BACK - 0.5) * PERIOD_MS);
    EXPECT_GE(held.viewAgeMaxMs, HOLD_BACK * PERIOD_MS);
    EXPECT_GE(held.bulletDelayP50Ms, (HOLD_BACK - 0.5) * PERIOD_MS);
    EXPECT_LT(now.viewAgeP50Ms, held.viewAgeP50Ms - (HOLD_BACK - 1) * PERIOD_MS);
    EXPECT_LT(now.bulletDelayP50Ms, held.bulletDelayP50Ms - (HOLD_BACK - 1) * PERIOD_MS);
}

// A bullet that never reaches a bot is missing only when that bot lost no
// reply from the shot on; without a settle period nothing is checked.
TEST(BotsView, ABulletKeptFromABotIsMissingUnlessTheBotLostReplies) {
    netStartup();
    const auto fromOneToTwo = [](int shooter, int receiver) { return shooter == 1 && receiver == 2; };
    const struct {
        const char* name;
        StandInRules rules;
        double settle;
        bool checked, missing;
    } cases[] = {
        {"kept from player 2", {2, fromOneToTwo}, 0.5, true, true},
        // A loss at the end: every shot came before it, so none is held against player 2.
        {"kept from player 2, which lost its last replies", {2, fromOneToTwo, [](int r, int n) { return r == 2 && n > 85; }},
         0.5, true, false},
        {"kept from player 2, no settle period", {2, fromOneToTwo}, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingBackServer standIn(c.rules);
        const SwarmResult r = playAgainst(standIn, c.settle);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.bulletsChecked, c.checked);
        EXPECT_EQ(r.violations.count(Violation::BulletMissing), r.bulletsMissing);
        if (c.missing) {
            EXPECT_GT(r.bulletsMissing, 0u);
            // Player 1's shots alone: those of player 3 reached everyone.
            for (const std::string& example : r.violations.examples) {
                EXPECT_NE(example.find("player 1 fired"), std::string::npos) << example;
                EXPECT_NE(example.find("never reached player 2"), std::string::npos) << example;
            }
        } else {
            EXPECT_EQ(r.bulletsMissing, 0u) << (r.violations.examples.empty() ? "" : r.violations.examples[0]);
        }
    }
}

}  // namespace skirmish
