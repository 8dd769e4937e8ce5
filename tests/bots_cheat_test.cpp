// A cheating bot's datagrams, as a stand-in server that records every request
// sees them: the swarm's lowest id cheats as its mode says, the other bots
// play as ever.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "protocol/wire.h"
#include "swarm/swarm.h"
#include "tests/helpers/loopback_stand_in.h"

namespace skirmish {

namespace {

using Bytes = std::vector<uint8_t>;

// A request and the id of the socket that sent it (the id its join was given).
struct Sent {
    int from = 0;
    Bytes bytes;
    int8_t type() const { return static_cast<int8_t>(bytes.at(0)); }
};

// Answers joins with ids counting down from FIRST_ID, so the last bot to join
// holds the lowest id. Each report is answered with an entry for every other
// id, alive where the reporter stands (so each is in its sight), and a
// reporter's first answer starts with full health, so it plays alive.
// Records every request in the order it came.
class RecordingStandIn {
public:
    static constexpr int FIRST_ID = 9;

    uint16_t port() const { return standIn_.port(); }
    std::vector<Sent> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void handle(UdpSocket& sock, const uint8_t* buf, int got, const Address& from) {
        const auto type = static_cast<int8_t>(buf[0]);
        if (type == MSG_JOIN) {
            if (idOfPort_.count(from.port) == 0) idOfPort_[from.port] = nextId_--;
            const uint8_t id = static_cast<uint8_t>(idOfPort_[from.port]);
            udpSend(sock, &id, 1, from);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(Sent{idOfPort_[from.port], Bytes(buf, buf + got)});
        }
        if (type < 1) return;
        Bytes reply;
        if (!answered_[type]) reply = {TAG_HEALTH, 100, 0};
        answered_[type] = true;
        const Entry at = readEntry(buf);
        std::set<int> others;  // entries go in ascending id
        for (const auto& [port, id] : idOfPort_) others.insert(id);
        for (const int id : others) {
            if (id == type) continue;
            reply.resize(reply.size() + ENTRY_SIZE);
            writeEntry(reply.data() + reply.size() - ENTRY_SIZE, Entry{static_cast<uint8_t>(id), 'w', at.x, at.y, at.z});
        }
        udpSend(sock, reply.data(), static_cast<int>(reply.size()), from);
    }

    // Touched on the stand-in's thread only, but for requests_.
    int nextId_ = FIRST_ID;
    std::map<uint16_t, int> idOfPort_;
    std::map<int, bool> answered_;
    std::mutex mutex_;
    std::vector<Sent> requests_;
    // Last: its thread stops before the members it uses go.
    LoopbackStandIn standIn_{[this](UdpSocket& sock, const uint8_t* buf, int got, const Address& from) {
        handle(sock, buf, got, from);
    }};
};

constexpr int BOTS = 3;
constexpr int CHEATER = RecordingStandIn::FIRST_ID - BOTS + 1;  // the lowest id handed out
constexpr double PLAY_SECONDS = 1.5;

SwarmResult playAgainst(const RecordingStandIn& standIn, CheatMode cheat, double shootEvery) {
    SwarmOptions options;
    options.serverPort = standIn.port();
    options.bots = BOTS;
    options.rateHz = 20;
    options.durationSeconds = PLAY_SECONDS;
    options.shootEverySeconds = shootEvery;
    options.cheat = cheat;
    return runSwarm(options);
}

// The requests of one kind, and which bot sent them.
struct Tally {
    std::vector<const Sent*> reports, shots, hits;
};

Tally tally(const std::vector<Sent>& requests, int from) {
    Tally t;
    for (const Sent& s : requests) {
        if (s.from != from) continue;
        if (s.type() >= 1) t.reports.push_back(&s);
        if (s.type() == MSG_BULLET) t.shots.push_back(&s);
        if (s.type() == MSG_HIT) t.hits.push_back(&s);
    }
    return t;
}

int damageOf(const Sent& hit) { return signedByte(hit.bytes[HIT_DAMAGE]); }
int victimOf(const Sent& hit) { return hit.bytes[HIT_VICTIM]; }
int shooterOf(const Sent& hit) { return hit.bytes[HIT_SHOOTER]; }

// What came right after request `at` from the same socket (nullptr: nothing).
const Sent* nextFrom(const std::vector<Sent>& requests, const Sent* at) {
    for (const Sent* s = at + 1; s < requests.data() + requests.size(); ++s) {
        if (s->from == at->from) return s;
    }
    return nullptr;
}
const Sent* previousFrom(const std::vector<Sent>& requests, const Sent* at) {
    for (const Sent* s = at; s > requests.data();) {
        if ((--s)->from == at->from) return s;
    }
    return nullptr;
}

// Every honest bot plays as ever: hits of 10 to 34 on another bot, each right
// after a shot of its own, and reports on the arena's ground.
void expectHonest(const std::vector<Sent>& requests, int id, const char* mode) {
    const Tally t = tally(requests, id);
    for (const Sent* hit : t.hits) {
        EXPECT_GE(damageOf(*hit), 10) << mode << ": bot " << id;
        EXPECT_LE(damageOf(*hit), 34) << mode << ": bot " << id;
        EXPECT_NE(victimOf(*hit), id) << mode;
        EXPECT_EQ(shooterOf(*hit), id) << mode;
        const Sent* before = previousFrom(requests, hit);
        ASSERT_NE(before, nullptr) << mode;
        EXPECT_EQ(before->type(), MSG_BULLET) << mode << ": bot " << id << "'s hit does not follow its shot";
    }
    for (const Sent* report : t.reports) {
        const Entry e = readEntry(report->bytes.data());
        EXPECT_TRUE(e.x >= 0 && e.x <= 100 && e.z >= 0 && e.z <= 100) << mode << ": bot " << id << " at " << e.x;
    }
}

}  // namespace

TEST(CheatingBot, EachModeSendsWhatItSaysAndOnlyTheLowestIdCheats) {
    netStartup();
    const struct {
        CheatMode mode;
        double shootEvery;
    } cases[] = {{CheatMode::Damage, 0.2}, {CheatMode::Heal, 0.2}, {CheatMode::Speed, 0.2}, {CheatMode::Rate, 0}};
    for (const auto& c : cases) {
        const char* mode = cheatModeName(c.mode);
        RecordingStandIn standIn;
        const SwarmResult result = playAgainst(standIn, c.mode, c.shootEvery);
        ASSERT_EQ(result.error, "") << mode;
        ASSERT_EQ(result.joined, BOTS) << mode;
        EXPECT_EQ(result.violations.total(), 0u) << mode << ": " << result.violations.examples.at(0);
        EXPECT_EQ(result.cheat, c.mode) << mode;
        EXPECT_EQ(result.cheaterId, CHEATER) << mode;
        const std::vector<Sent> requests = standIn.requests();
        for (int id = CHEATER + 1; id < CHEATER + BOTS; ++id) expectHonest(requests, id, mode);
        const Tally cheater = tally(requests, CHEATER);
        ASSERT_GT(cheater.reports.size(), 4u) << mode;

        switch (c.mode) {
            case CheatMode::Damage:
                // Every shot has the others in sight, and every one hits with 127.
                ASSERT_GT(cheater.shots.size(), 0u) << mode;
                EXPECT_EQ(cheater.hits.size(), cheater.shots.size()) << mode;
                EXPECT_EQ(cheater.hits.size(), result.cheatDatagrams) << mode;
                for (const Sent* hit : cheater.hits) {
                    EXPECT_EQ(damageOf(*hit), 127) << mode;
                    EXPECT_NE(victimOf(*hit), CHEATER) << mode;
                    EXPECT_EQ(previousFrom(requests, hit)->type(), MSG_BULLET) << mode;
                }
                break;
            case CheatMode::Heal: {
                // A heal of -128 on itself before each report, besides its honest hits.
                size_t heals = 0;
                for (const Sent* hit : cheater.hits) {
                    if (victimOf(*hit) != CHEATER) continue;
                    ++heals;
                    EXPECT_EQ(damageOf(*hit), -128) << mode;
                    EXPECT_EQ(shooterOf(*hit), CHEATER) << mode;
                    const Sent* after = nextFrom(requests, hit);
                    ASSERT_NE(after, nullptr) << mode;
                    EXPECT_EQ(after->type(), CHEATER) << mode << ": a heal not followed by a report";
                }
                EXPECT_EQ(heals, result.cheatDatagrams) << mode;
                // All but the reports sent before its first answer made it alive.
                EXPECT_GE(2 * heals, cheater.reports.size()) << mode;
                break;
            }
            case CheatMode::Speed: {
                // Each report leaps about 1000 units from the one before, one in two off the arena.
                size_t far = 0;
                for (size_t i = 0; i < cheater.reports.size(); ++i) {
                    const Entry e = readEntry(cheater.reports[i]->bytes.data());
                    far += e.x > 500;
                    if (i == 0) continue;
                    const Entry before = readEntry(cheater.reports[i - 1]->bytes.data());
                    EXPECT_NEAR(std::fabs(e.x - before.x), 1000.0f, 5.0f) << mode << ": report " << i;
                }
                EXPECT_EQ(far, result.cheatDatagrams) << mode;
                EXPECT_EQ(far, cheater.reports.size() / 2) << mode;
                break;
            }
            case CheatMode::Rate:
                // Far above 20 a second with --shoot-every 0, and no hits.
                EXPECT_GT(static_cast<double>(cheater.shots.size()), 20 * PLAY_SECONDS) << mode;
                EXPECT_EQ(cheater.shots.size(), result.cheatDatagrams) << mode;
                EXPECT_EQ(cheater.hits.size(), 0u) << mode;
                for (int id = CHEATER + 1; id < CHEATER + BOTS; ++id) {
                    EXPECT_EQ(tally(requests, id).shots.size(), 0u) << mode << ": honest bot " << id;
                }
                break;
            case CheatMode::None: break;
        }
    }
}

// A cheat waits for its bot to be alive, which only checked answers tell:
// against an echo, or with the answers unchecked, it is refused, not ignored.
TEST(CheatingBot, NeedsCheckedAnswersFromAServer) {
    netStartup();
    RecordingStandIn standIn;
    for (const bool echo : {true, false}) {
        SwarmOptions options;
        options.serverPort = standIn.port();
        options.bots = 2;
        options.durationSeconds = 0.2;
        options.cheat = CheatMode::Rate;
        options.echoTarget = echo;
        options.checkAnswers = false;
        const SwarmResult result = runSwarm(options);
        EXPECT_EQ(result.error, "cheat rate needs a server whose answers are checked") << echo;
        EXPECT_EQ(result.joined, 0) << echo;
    }
    EXPECT_TRUE(standIn.requests().empty());
}

// Without a cheat nobody cheats and the result says so.
TEST(CheatingBot, NoneByDefault) {
    netStartup();
    RecordingStandIn standIn;
    const SwarmResult result = playAgainst(standIn, CheatMode::None, 0.2);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.violations.total(), 0u) << result.violations.examples.at(0);
    EXPECT_GT(result.hits, 0u);
    EXPECT_EQ(result.cheat, CheatMode::None);
    EXPECT_EQ(result.cheaterId, 0);
    EXPECT_EQ(result.cheatDatagrams, 0u);
    const std::vector<Sent> requests = standIn.requests();
    for (int id = CHEATER; id < CHEATER + BOTS; ++id) expectHonest(requests, id, "none");
}

}  // namespace skirmish
