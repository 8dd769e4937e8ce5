// The host stepped turn by turn over a port in memory, with a clock the test
// sets: the Rejected window, the idle re-check, the match's end, the status
// publication, failed receives and sends, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "server/host.h"
#include "protocol/update_reply.h"
#include "tests/game_fixture.h"
#include "tests/helpers/memory_port.h"
#include "tests/helpers/test_host.h"
#include "tests/request_bytes.h"

namespace skirmish {

namespace {

#if defined(_WIN32)
constexpr int PEER_GONE = 10054;    // WSAECONNRESET: an ICMP port unreachable for an earlier reply
constexpr int SOCKET_GONE = 10038;  // WSAENOTSOCK
#else
constexpr int PEER_GONE = ECONNREFUSED;
constexpr int SOCKET_GONE = EBADF;
#endif

Address client(int n) { return Address::v4(0x7F000001u, static_cast<uint16_t>(40000 + n)); }

size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// A host on the memory port and the manual clock, opened and started with the
// given command-line options (the environment left out).
struct SteppedHost {
    ManualClock clock;
    MemoryPort port{&clock};
    std::string console;  // as the console writer's thread would take it, which never keeps the loop waiting
    std::string events;   // the event log's lines, likewise
    std::unique_ptr<Host> host;

    explicit SteppedHost(const std::vector<std::string>& args = {}) {
        host = std::make_unique<Host>(optionsFrom(args), port, clock.hostClock(), streamsInto(&console, &events));
        host->markBound(1234);
        host->start();
    }

    Host::Turn turn() { return host->turn(clock.now()); }
    // One datagram from client n, handled on a turn of its own.
    Host::Turn send(const Bytes& datagram, int n) {
        port.queue(datagram, client(n));
        return turn();
    }
    // The clock moves on by ms, then one turn.
    Host::Turn after(int64_t ms) {
        clock.advanceMs(ms);
        return turn();
    }
    Host::Turn idleFor(int64_t ms) { return skirmish::idleFor(*host, clock, ms); }
    std::string consoleText() const { return console; }
    std::string eventsText() const { return events; }
};

// Players 1 and 2 join (from clients 1 and 2), respawn and report once; then 1 kills 2.
void playUntilAKill(SteppedHost& h) {
    h.send(joinBytes(), 1);
    h.send(joinBytes(), 2);
    h.send(respawnBytes(1, 0), 1);
    h.send(respawnBytes(2, 0), 2);
    h.send(reportBytes(1, 'a', 0, 0, 0), 1);
    h.send(reportBytes(2, 'b', 0, 0, 0), 2);
    h.send(hitBytes(2, 100, 1), 1);
}

const Bytes SHORT_RESPAWN = {static_cast<uint8_t>(MSG_RESPAWN)};

}  // namespace

// At most 20 Rejected lines a second: the rest are counted in one line at the
// window's end, which the wait is limited to while it holds lines back. The
// event log sums the second's refusals up by cause and sender.
TEST(SteppedHost, RejectedLinesPastTheWindowsTwentyAreCountedAtItsEnd) {
    SteppedHost h({"--log-level", "info"});
    for (int i = 0; i < 25; ++i) h.port.queue(SHORT_RESPAWN, client(1));
    EXPECT_EQ(h.turn(), Host::Turn::Drained);
    EXPECT_EQ(countOf(h.consoleText(), "Rejected respawn from 127.0.0.1:40001: "), 20u);
    EXPECT_EQ(h.host->waitLimitMs(h.clock.now()), 1001);

    h.after(999);
    EXPECT_EQ(countOf(h.consoleText(), "more requests"), 0u);
    EXPECT_EQ(countOf(h.eventsText(), " refusals "), 0u);
    h.after(1);
    EXPECT_TRUE(h.consoleText().ends_with("\nRejected 5 more requests in the last second\n")) << h.consoleText();
    EXPECT_NE(h.eventsText().find(" info refusals short=25 foreign_player=0 id_out_of_range=0 over_rate=0 "
                                  "server_full=0 host_full=0 over_shot_rate=0 over_reply_bytes=0 banned=0 "
                                  "host_over_shot_rate=0 not_allocated=0 busiest=\"127.0.0.1:40001=25\"\n"),
              std::string::npos)
        << h.eventsText();
    // Nothing held back any more, and no timer: the wait has no limit.
    EXPECT_EQ(h.host->waitLimitMs(h.clock.now()), -1);
}

// A window that printed all 20 lines it may must not swallow a refusal that
// comes later: that one starts a window of its own and is printed, whether a
// turn ended the old window in time or the loop waited past its end.
TEST(SteppedHost, ARefusalAfterAQuietSpellIsPrinted) {
    for (const bool turnedAtTheWindowsEnd : {false, true}) {
        SCOPED_TRACE(turnedAtTheWindowsEnd ? "a turn at the window's end" : "no turn until the refusal");
        SteppedHost h;
        for (int i = 0; i < 20; ++i) h.port.queue(SHORT_RESPAWN, client(1));
        h.turn();
        if (turnedAtTheWindowsEnd) h.after(1000);
        h.clock.set(h.clock.now() + (turnedAtTheWindowsEnd ? 500 : 1500) * (ManualClock::TICKS_PER_SECOND / 1000));
        h.send(Bytes{static_cast<uint8_t>(MSG_HIT)}, 2);
        const std::string console = h.consoleText();
        EXPECT_EQ(countOf(console, "Rejected respawn from"), 20u);
        EXPECT_EQ(countOf(console, "Rejected hit from 127.0.0.1:40002: "), 1u) << console;
        EXPECT_EQ(countOf(console, "more requests in the last second"), 0u) << console;
    }
}

// A turn has one time, whatever the clock reads while it is handled: every
// gate and every rule judges the turn's datagrams at the time the turn was
// given, as a replay of it does. Here the clock runs on 400 ms a reading, so
// a reading per datagram would put the third ping in the next second.
TEST(SteppedHost, EveryDatagramOfATurnIsJudgedAtTheTurnsTime) {
    ManualClock clock;
    MemoryPort port{&clock};
    std::string console, events;
    const HostClock running{[](void* self) {
                                auto* manual = static_cast<ManualClock*>(self);
                                manual->advanceMs(400);
                                return manual->now();
                            },
                            &clock, ManualClock::TICKS_PER_SECOND};
    Host host(optionsFrom({"--max-rate", "2"}), port, running, streamsInto(&console, &events));
    host.markBound(1234);
    host.start();
    clock.set(2000 * ManualClock::TICKS_PER_SECOND + ManualClock::TICKS_PER_SECOND / 10);  // 0.1 s into a second
    const Timestamp turnAt = clock.now();
    for (int i = 0; i < 3; ++i) port.queue(pingBytes(), client(1));
    port.queue(joinBytes(), Address::v4(0x7F000002u, 40009));
    host.turn(turnAt);
    EXPECT_EQ(host.counters().refused(Refusal::OverRate), 1u) << console;
    EXPECT_EQ(countOf(console, "Rejected ping from 127.0.0.1:40001: over 2 requests a second from this host"), 1u)
        << console;
    const PlayerTable& players = host.match().game.players;
    ASSERT_TRUE(players.present[slotOf(1)]) << console;
    const Player& joined = recordOf(players, 1);
    EXPECT_GE(joined.lastHeard, turnAt);
    EXPECT_LT(joined.lastHeard, turnAt + ManualClock::TICKS_PER_SECOND / 1000) << "the rules read the turn's time";
}

// The idle re-check follows the players: one that joins after a pause times
// out one time-out after its join, not at the next period of the check.
TEST(SteppedHost, APlayerWhoJoinsLateTimesOutOnTime) {
    SteppedHost h({"--idle-timeout", "2"});
    h.idleFor(1500);
    h.send(joinBytes(), 1);
    ASSERT_EQ(h.port.sent.size(), 1u);
    EXPECT_EQ(h.port.sent[0].bytes, Bytes{1});
    h.idleFor(1999);
    EXPECT_EQ(countOf(h.consoleText(), "Player timed out"), 0u) << h.consoleText();
    h.idleFor(2);
    EXPECT_TRUE(h.consoleText().ends_with("New player: 1\nPlayer timed out: 1\n")) << h.consoleText();
}

// A flood that fills every batch never lets the loop drain, so the busy turn
// runs the timers itself: a silent player still times out.
TEST(SteppedHost, AFloodThatNeverDrainsStillTimesPlayersOut) {
    SteppedHost h({"--idle-timeout", "2"});
    h.send(joinBytes(), 1);
    h.clock.advanceMs(2001);
    for (int i = 0; i < 3 * PORT_BATCH_SIZE; ++i) h.port.queue(pingBytes(), client(2));
    EXPECT_EQ(h.turn(), Host::Turn::Busy);
    EXPECT_NE(h.consoleText().find("Player timed out: 1\n"), std::string::npos) << h.consoleText();
    EXPECT_EQ(h.port.queued(), 2u * PORT_BATCH_SIZE);
}

// The match ends at its time limit, with its results (every player's id,
// score and kills) in the event log; serve() then returns 0, having waited
// exactly until the end.
TEST(SteppedHost, AMatchEndsAtItsTimeLimitWithItsResults) {
    SteppedHost h({"--match-seconds", "1", "--log-level", "info"});
    playUntilAKill(h);
    EXPECT_EQ(h.idleFor(999), Host::Turn::Drained);
    EXPECT_EQ(h.host->endReason(), nullptr);
    EXPECT_EQ(h.after(1), Host::Turn::Ended);
    EXPECT_STREQ(h.host->endReason(), "time");
    EXPECT_NE(h.eventsText().find("\"event\":\"match_end\",\"reason\":\"time\",\"players\":["
                                  "{\"id\":1,\"score\":1,\"kills\":1,\"present\":true},"
                                  "{\"id\":2,\"score\":0,\"kills\":0,\"present\":true}]}\n"),
              std::string::npos)
        << h.eventsText();

    SteppedHost served({"--match-seconds", "1"});
    EXPECT_EQ(served.host->serve(), 0);
    EXPECT_STREQ(served.host->endReason(), "time");
    EXPECT_EQ(served.port.waits, std::vector<int>{1001});
}

// Once everyone has gone (after someone joined), the match ends when the time
// allowed has passed; a player who comes back within it keeps the match going.
TEST(SteppedHost, AMatchEndsOnceEveryoneHasGoneForTheTimeAllowed) {
    SteppedHost h({"--exit-when-empty", "1", "--log-level", "info"});
    EXPECT_EQ(h.idleFor(1500), Host::Turn::Drained) << "ended before anyone joined";
    h.send(joinBytes(), 1);
    h.send(quitBytes(1), 1);
    h.idleFor(500);
    h.send(joinBytes(), 1);
    EXPECT_EQ(h.idleFor(2000), Host::Turn::Drained) << "ended while a player was back";
    h.send(quitBytes(1), 1);
    EXPECT_EQ(h.idleFor(999), Host::Turn::Drained);
    EXPECT_EQ(h.idleFor(1), Host::Turn::Ended);
    EXPECT_STREQ(h.host->endReason(), "empty");
    // Each stay of player 1 in the results.
    EXPECT_NE(h.eventsText().find("\"reason\":\"empty\",\"players\":[{\"id\":1,\"score\":0,\"kills\":0,\"present\":false},"
                                  "{\"id\":1,\"score\":0,\"kills\":0,\"present\":false}]"),
              std::string::npos)
        << h.eventsText();
}

// The status snapshot follows a change within 50 ms (the wait is cut short
// for it), is published again only once a second while nothing changes, and
// carries the results at once when the match ends.
TEST(SteppedHost, StatusSnapshotsFollowTheMatch) {
    SteppedHost h({"--match-seconds", "5"});
    StatusPublisher status(ServerFacts{}, ManualClock::TICKS_PER_SECOND, h.clock.now());
    h.host->attachStatus(&status);
    const auto latest = [&] { return status.box().latest(); };
    h.turn();
    ASSERT_NE(latest(), nullptr);
    const uint64_t first = latest()->sequence;

    h.clock.advanceMs(10);
    h.send(joinBytes(), 1);
    EXPECT_EQ(latest()->sequence, first) << "published 10 ms after the last";
    EXPECT_EQ(h.host->waitLimitMs(h.clock.now()), 40);
    h.after(40);
    EXPECT_EQ(latest()->sequence, first + 1);
    ASSERT_EQ(latest()->players.size(), 1u);
    EXPECT_EQ(latest()->counters.joins, 1u);

    EXPECT_EQ(h.host->waitLimitMs(h.clock.now()), STATUS_LOOP_WAIT_MS);
    h.idleFor(999);
    EXPECT_EQ(latest()->sequence, first + 1) << "published again with nothing changed";
    h.idleFor(1);
    EXPECT_EQ(latest()->sequence, first + 2);

    EXPECT_EQ(h.idleFor(5000), Host::Turn::Ended);
    EXPECT_EQ(latest()->endReason, "time");
    ASSERT_EQ(latest()->results.size(), 1u);
    EXPECT_EQ(latest()->results[0].id, 1);
}

// The threads beside the loop see it turn: the heartbeat moves every turn and,
// when set, bounds every wait; the player count follows the match.
TEST(SteppedHost, TheVitalsMoveEveryTurn) {
    SteppedHost h;
    EXPECT_EQ(h.host->waitLimitMs(h.clock.now()), -1);
    h.host->setHeartbeatMs(500);
    EXPECT_EQ(h.host->waitLimitMs(h.clock.now()), 500);
    const uint64_t before = h.host->vitals().heartbeat.load();
    h.turn();
    h.send(joinBytes(), 1);
    EXPECT_EQ(h.host->vitals().heartbeat.load(), before + 2);
    EXPECT_EQ(h.host->vitals().players.load(), 1);
}

// A failed send concerns one destination: its error line is printed after the
// batch's console lines, and the other replies still go.
TEST(SteppedHost, AFailedSendLosesThatReplyOnly) {
    SteppedHost h({"--log-level", "error"});
    h.port.failSendsTo(client(2), PEER_GONE);
    for (int n = 1; n <= 3; ++n) h.port.queue(pingBytes(), client(n));
    EXPECT_EQ(h.turn(), Host::Turn::Drained);
    EXPECT_EQ(h.consoleText(), "PingPingPingError: sendto, error code: " + std::to_string(PEER_GONE) + "\n");
    ASSERT_EQ(h.port.sent.size(), 2u);
    EXPECT_EQ(h.port.sent[0].to, client(1));
    EXPECT_EQ(h.port.sent[1].to, client(3));
    EXPECT_EQ(h.host->counters().repliesSent, 2u);
    EXPECT_EQ(h.host->counters().socketErrors[static_cast<int>(SocketCall::Send)], 1u);
    EXPECT_NE(h.eventsText().find(" error socket_error call=\"send to\" code=" + std::to_string(PEER_GONE)),
              std::string::npos)
        << h.eventsText();
}

// A receive that fails for one datagram's sake is printed and the loop goes
// on; one that says the socket is gone ends serve() with status 1.
TEST(SteppedHost, AReceiveFailureEndsTheLoopOnlyWhenTheSocketIsGone) {
    SteppedHost h;
    h.port.failNextReceive(PEER_GONE);
    EXPECT_EQ(h.turn(), Host::Turn::Drained);
    EXPECT_EQ(h.send(pingBytes(), 1), Host::Turn::Drained);
    EXPECT_EQ(h.consoleText(), "Error: recvfrom, error code: " + std::to_string(PEER_GONE) + "\nPing");
    EXPECT_EQ(h.port.sent.size(), 1u);

    SteppedHost gone;
    gone.port.failNextReceive(SOCKET_GONE);
    EXPECT_EQ(gone.host->serve(), 1);
    EXPECT_EQ(gone.consoleText(), "Error: recvfrom, error code: " + std::to_string(SOCKET_GONE) + "\n");
    EXPECT_EQ(gone.host->counters().socketErrors[static_cast<int>(SocketCall::Receive)], 1u);
}

// The stop counts the Rejected lines the last window held back, sums up its
// refusals and records the players left, once however often close() is called.
TEST(SteppedHost, TheStopCountsWhatTheLastWindowHeldBack) {
    SteppedHost h({"--log-level", "info"});
    h.send(joinBytes(), 1);
    for (int i = 0; i < 23; ++i) h.port.queue(SHORT_RESPAWN, client(2));
    h.turn();
    h.host->close();
    h.host->close();
    const std::string console = h.consoleText();
    EXPECT_EQ(countOf(console, "Rejected respawn from"), 20u);
    EXPECT_TRUE(console.ends_with("\nRejected 3 more requests in the last second\n")) << console;
    const std::string events = h.eventsText();
    const size_t refusals = events.find(" info refusals short=23 ");
    ASSERT_NE(refusals, std::string::npos) << events;
    EXPECT_EQ(events.find(" info stop players=1\n"), events.size() - std::string(" info stop players=1\n").size())
        << events;
    EXPECT_EQ(countOf(events, " info stop "), 1u);
}

}  // namespace skirmish

namespace skirmish {

namespace {

Address hostAt(uint32_t ip, uint16_t port = 5000) { return Address::v4(ip, port); }
constexpr uint32_t PLAYERS_NET = 0x0A000100u;   // 10.0.1.x: the players' hosts, one each
constexpr uint32_t FLOODERS_NET = 0x0B000000u;  // 11.x.x.x: the flooding hosts

size_t repliesTo(const MemoryPort& port, const Address& to) {
    return static_cast<size_t>(std::count_if(port.sent.begin(), port.sent.end(),
                                             [&](const SentDatagram& d) { return d.to == to; }));
}

}  // namespace

// 126 sockets of one host join, report once, then only ping every 20 s: the
// host holds its eight ids, a player on another host still joins, and the
// pings keep the eight only for a minute past their last report.
TEST(SteppedHost, OneHostsSocketsHoldTheirShareAndPingsAloneDoNotKeepIt) {
    SteppedHost h({"--max-players-per-host", "8", "--idle-timeout", "30"});
    for (int n = 1; n <= 126; ++n) h.send(joinBytes(), n);
    EXPECT_EQ(countOf(h.consoleText(), "New player: "), 8u);
    EXPECT_EQ(h.host->counters().refusals[static_cast<int>(Refusal::HostFull)], 118u);
    EXPECT_NE(h.consoleText().find("Rejected join from 127.0.0.1:40009: its host already holds 8 players\n"),
              std::string::npos);
    const Address player = hostAt(PLAYERS_NET + 1);
    h.port.queue(joinBytes(), player);
    h.turn();
    ASSERT_EQ(h.port.sent.back().bytes, Bytes{9});
    for (int n = 1; n <= 8; ++n) h.send(reportBytes(n, 'a', 0, 0, 0), n);
    for (int second = 0; second < 100; ++second) {
        if (second % 20 == 0) {
            for (int n = 1; n <= 8; ++n) h.port.queue(pingBytes(), client(n));
        }
        h.port.queue(reportBytes(9, 'p', 0, 0, 0), player);
        h.after(1000);
    }
    EXPECT_EQ(countOf(h.consoleText(), "Player timed out: "), 8u);
    EXPECT_EQ(h.consoleText().find("Player timed out: 9"), std::string::npos);
    h.port.queue(joinBytes(), hostAt(PLAYERS_NET + 2));
    h.turn();
    EXPECT_EQ(h.port.sent.back().bytes, Bytes{1});
}

// With --public, eight ids of one host each fire the 20 shots a second a
// player may: the host's 40 pass and the rest are refused with a Rejected
// line, while a player on another host shoots on; the next second the host
// has its 40 again.
TEST(SteppedHost, OneHostsPlayersShareItsShotsPerSecond) {
    SteppedHost h({"--public"});
    for (int n = 1; n <= 8; ++n) h.send(joinBytes(), n);
    const Address other = hostAt(PLAYERS_NET + 1);
    h.port.queue(joinBytes(), other);
    h.turn();
    const auto shotsTaken = [&] { return h.host->counters().requests[static_cast<int>(RequestKind::Shot)]; };
    const auto refusedShots = [&] { return h.host->counters().refusals[static_cast<int>(Refusal::HostOverShotRate)]; };
    for (int second = 0; second < 2; ++second) {
        h.console.clear();
        const uint64_t takenBefore = shotsTaken();
        const uint64_t refusedBefore = refusedShots();
        for (int shot = 0; shot < 20; ++shot) {
            for (int n = 1; n <= 8; ++n) h.port.queue(shotBytes(n, 0, 0, 0), client(n));
        }
        for (int shot = 0; shot < 5; ++shot) h.port.queue(shotBytes(9, 0, 0, 0), other);
        while (h.port.queued() > 0) h.turn();  // a batch at a time, all within the second
        EXPECT_EQ(shotsTaken() - takenBefore, 45u) << "second " << second;
        EXPECT_EQ(refusedShots() - refusedBefore, 120u) << "second " << second;
        EXPECT_EQ(h.host->counters().refusals[static_cast<int>(Refusal::OverShotRate)], 0u) << "none past a player's 20";
        EXPECT_NE(h.consoleText().find("Rejected shot from 127.0.0.1:40001: over 40 shots a second from this host\n"),
                  std::string::npos)
            << h.consoleText();
        h.after(1000);
    }
}

// Sixteen players on hosts of their own play at 10 reports a second while
// 10,000 hosts each flood at 30 pings a second, one host from 256 ports and
// one IPv6 /64 from 8,000 addresses at 100 a second: every report of the
// players is answered, and no flooding host draws more than its own limit.
TEST(SteppedHost, AFloodFromTenThousandHostsLeavesThePlayersRepliesIntact) {
    SteppedHost h({"--quiet", "--max-rate", "20", "--max-reply-bytes", "6000", "--max-players-per-host", "8"});
    h.host->setBudgetKey({0x243F6A8885A308D3ull, 0x13198A2E03707344ull});
    constexpr int PLAYERS = 16, FLOODERS = 10000, TICKS = 20;  // ticks of 100 ms
    std::array<uint8_t, 16> network{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 9};
    const auto inNetwork = [&](int n) {
        std::array<uint8_t, 16> bytes = network;
        bytes[14] = static_cast<uint8_t>(n >> 8);
        bytes[15] = static_cast<uint8_t>(n);
        return Address::v6(bytes, 6000);
    };
    for (int p = 0; p < PLAYERS; ++p) {
        h.port.queue(joinBytes(), hostAt(PLAYERS_NET + static_cast<uint32_t>(p)));
        h.port.queue(respawnBytes(p + 1, 0), hostAt(PLAYERS_NET + static_cast<uint32_t>(p)));
    }
    int portsHostSent = 0;
    for (int tick = 0; tick < TICKS; ++tick) {
        for (int burst = 0; burst < 3; ++burst) {
            for (uint32_t f = 0; f < FLOODERS; ++f) h.port.queue(pingBytes(), hostAt(FLOODERS_NET + f * 7));
            if (burst == 1) {
                for (int p = 0; p < PLAYERS; ++p) {
                    h.port.queue(reportBytes(p + 1, 'a', 1, 2, 3), hostAt(PLAYERS_NET + static_cast<uint32_t>(p)));
                }
            }
        }
        for (int i = 0; i < 10; ++i, ++portsHostSent) {
            h.port.queue(pingBytes(), hostAt(0x0C000001u, static_cast<uint16_t>(1000 + portsHostSent % 256)));
        }
        for (int i = 0; i < 800; ++i) h.port.queue(pingBytes(), inNetwork(tick * 800 + i));
        while (h.turn() == Host::Turn::Busy) {
        }
        h.clock.advanceMs(100);
    }
    for (int p = 0; p < PLAYERS; ++p) {
        const Address player = hostAt(PLAYERS_NET + static_cast<uint32_t>(p));
        EXPECT_EQ(repliesTo(h.port, player), static_cast<size_t>(1 + TICKS)) << "player " << p + 1;
    }
    EXPECT_EQ(h.consoleText().find("from 10.0.1."), std::string::npos);
    // The clock started on a whole second and ran two: at most two windows each.
    EXPECT_LE(repliesTo(h.port, hostAt(FLOODERS_NET + 7)), 40u);
    size_t portsHostReplies = 0;
    for (int port = 0; port < 256; ++port) portsHostReplies += repliesTo(h.port, hostAt(0x0C000001u, static_cast<uint16_t>(1000 + port)));
    EXPECT_LE(portsHostReplies, 40u);
    EXPECT_GT(portsHostReplies, 0u);
    size_t networkReplies = 0;
    for (const SentDatagram& d : h.port.sent) networkReplies += d.to.isV6() ? 1 : 0;
    EXPECT_LE(networkReplies, 40u);
    EXPECT_GT(h.host->counters().refusals[static_cast<int>(Refusal::OverRate)], 0u);
}

}  // namespace skirmish

namespace skirmish {

// A hundred players all move every round, so every reply finds 99 others
// changed; shots come one a round and once in a burst of twenty. Whatever the
// crowd, each bullet reaches every other player within two of its replies
// after the shot, and once.
TEST(SteppedHost, InACrowdOfMoversEveryBulletArrivesWithinTwoReplies) {
    SteppedHost h({"--quiet"});
    constexpr int PLAYERS = 100, ROUNDS = 40, BURST_ROUND = 20;
    for (int n = 1; n <= PLAYERS; ++n) {
        h.send(joinBytes(), n);
        ASSERT_EQ(h.port.sent.back().bytes, Bytes{static_cast<uint8_t>(n)});
        h.send(respawnBytes(n, 0), n);
    }
    std::array<int, PLAYERS + 1> replies{};        // replies each player has had
    std::vector<std::array<int, PLAYERS + 1>> at;  // per bullet (its x): replies each had at the shot
    std::vector<std::vector<int>> arrivals;        // per bullet: which reply of each player carried it
    std::vector<int> shooters;                     // per bullet
    size_t read = h.port.sent.size();
    const auto shoot = [&](int shooter) {
        h.send(shotBytes(shooter, static_cast<float>(at.size()), 0, 0), shooter);
        at.push_back(replies);
        arrivals.emplace_back(PLAYERS + 1, 0);
        shooters.push_back(shooter);
    };
    const auto report = [&](int n, int round) {
        h.clock.set(h.clock.now() + ManualClock::TICKS_PER_SECOND / 10000);
        h.send(reportBytes(n, 'm', static_cast<float>(round), static_cast<float>(n), 0), n);
        for (; read < h.port.sent.size(); ++read) {
            const SentDatagram& d = h.port.sent[read];
            ASSERT_EQ(d.to, client(n));
            ++replies[n];
            for (const Entry& e : splitReply(d.bytes).entries) {
                if (e.head != TAG_BULLET) continue;
                const auto bullet = static_cast<size_t>(e.x);
                ASSERT_LT(bullet, at.size());
                EXPECT_EQ(arrivals[bullet][n], 0) << "bullet " << bullet << " twice to player " << n;
                arrivals[bullet][n] = replies[n];
            }
        }
    };
    for (int round = 0; round < ROUNDS; ++round) {
        for (int n = 1; n <= PLAYERS; ++n) {
            report(n, round);
            if (round == BURST_ROUND && n == PLAYERS / 2) {
                for (int s = 0; s < 2 * BULLET_SHARE; ++s) shoot(1 + (s * 7) % PLAYERS);
            } else if (round != BURST_ROUND && round != BURST_ROUND + 1 && round < ROUNDS - 2 &&
                       n == 1 + (round * 13) % PLAYERS) {  // the last two rounds carry what is left
                shoot(1 + (round * 37) % PLAYERS);
            }
            if (HasFatalFailure()) return;
        }
    }
    ASSERT_GT(at.size(), 2u * BULLET_SHARE);
    for (size_t bullet = 0; bullet < at.size(); ++bullet) {
        for (int n = 1; n <= PLAYERS; ++n) {
            if (n == shooters[bullet]) {
                EXPECT_EQ(arrivals[bullet][n], 0) << "bullet " << bullet << " sent back to its shooter";
                continue;
            }
            ASSERT_NE(arrivals[bullet][n], 0) << "bullet " << bullet << " never reached player " << n;
            EXPECT_LE(arrivals[bullet][n] - at[bullet][n], 2) << "bullet " << bullet << " to player " << n;
        }
    }
}

}  // namespace skirmish
