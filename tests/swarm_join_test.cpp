// The swarm's join phase against a stand-in server that keeps one bot waiting:
// the bots that have joined go on being heard (their respawn, sent again), so
// a server's idle time-out cannot take them while the last join is retried.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "protocol/wire.h"
#include "swarm/swarm.h"
#include "swarm/swarm_join.h"
#include "tests/helpers/loopback_stand_in.h"

namespace skirmish {

namespace {

// Answers the first socket's join at once with id 1. Any other socket's join
// goes unanswered until player 1 has sent `respawnsFirst` respawns, as if its
// answers were lost, and is then answered with id 2. Counts what came.
class SlowJoinStandIn {
public:
    explicit SlowJoinStandIn(int respawnsFirst) : respawnsFirst_(respawnsFirst) {}

    uint16_t port() const { return standIn_.port(); }

    struct Seen {
        int respawnsOfFirst = 0;         // well-formed respawns for player 1 from its socket
        int respawnsBeforeSecond = 0;    // of those, sent before the second join was answered
        int secondJoinsWithheld = 0;     // joins of the second socket left unanswered
        bool secondAnswered = false;
    };
    Seen seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void handle(UdpSocket& sock, const uint8_t* buf, int got, const Address& from) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto type = static_cast<int8_t>(buf[0]);
        if (type == MSG_JOIN && got == JOIN_SIZE) {
            if (idOfPort_.empty()) idOfPort_[from.port] = 1;
            if (idOfPort_[from.port] == 1) {
                send(sock, 1, from);
            } else if (seen_.respawnsOfFirst >= respawnsFirst_) {
                idOfPort_[from.port] = 2;
                seen_.secondAnswered = true;
                send(sock, 2, from);
            } else {
                ++seen_.secondJoinsWithheld;
            }
            return;
        }
        if (type == MSG_RESPAWN && got == RESPAWN_SIZE && buf[RESPAWN_ID] == 1 && idOfPort_[from.port] == 1) {
            ++seen_.respawnsOfFirst;
            if (!seen_.secondAnswered) ++seen_.respawnsBeforeSecond;
        }
    }
    static void send(UdpSocket& sock, uint8_t id, const Address& to) { udpSend(sock, &id, 1, to); }

    const int respawnsFirst_;
    std::mutex mutex_;
    std::map<uint16_t, int> idOfPort_;
    Seen seen_;
    // Last: its thread stops before the members it uses go.
    LoopbackStandIn standIn_{[this](UdpSocket& sock, const uint8_t* buf, int got, const Address& from) {
        handle(sock, buf, got, from);
    }};
};

}  // namespace

TEST(SwarmJoin, JoinedBotsAreHeardWhileAnotherStillJoins) {
    netStartup();
    // Four respawns of player 1 (its first and three sent again) take at least
    // three keep-heard periods: the second bot's joins are withheld for as
    // long, well inside its tries.
    constexpr int RESPAWNS_FIRST = 4;
    static_assert((RESPAWNS_FIRST - 1) < SWARM_JOIN.joinAttempts / 2);
    SlowJoinStandIn standIn(RESPAWNS_FIRST);
    SwarmOptions options;
    options.serverPort = standIn.port();
    options.bots = 2;
    options.rateHz = 20;
    options.durationSeconds = 0.2;
    const SwarmResult result = runSwarm(options);

    const SlowJoinStandIn::Seen seen = standIn.seen();
    EXPECT_EQ(result.joined, 2) << result.error;
    EXPECT_EQ(result.joinTimeouts, 0);
    EXPECT_TRUE(seen.secondAnswered);
    EXPECT_GE(seen.secondJoinsWithheld, 1);
    EXPECT_GE(seen.respawnsBeforeSecond, RESPAWNS_FIRST);
}

}  // namespace skirmish
