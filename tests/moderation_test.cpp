// The operator's commands and the bans in the stepped host: a kick is a quit
// whose owner stays out for the ban's time, a banned range is dropped before
// the rules while others play on, the match ends on command, and every
// command is in the event log whatever its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "server/host.h"
#include "status/admin_routes.h"
#include "tests/helpers/memory_port.h"
#include "tests/helpers/test_host.h"
#include "tests/request_bytes.h"

namespace skirmish {

namespace {

// Client n is 10.0.n.1: each in a /24 of its own.
Address client(int n) { return Address::v4(0x0A000001u | static_cast<uint32_t>(n) << 8, static_cast<uint16_t>(40000 + n)); }

struct ModeratedHost {
    ManualClock clock;
    MemoryPort port{&clock};
    AdminQueue queue;
    std::string console;
    std::string events;
    std::unique_ptr<Host> host;

    explicit ModeratedHost(const std::vector<std::string>& args = {}) {
        host = std::make_unique<Host>(optionsFrom(args), port, clock.hostClock(), streamsInto(&console, &events));
        host->moderation().attach(&queue);
        host->markBound(1234);
        host->start();
    }

    Host::Turn turn() { return host->turn(clock.now()); }
    // One datagram from client n on a turn of its own; the replies it drew.
    size_t send(const Bytes& datagram, int n) {
        const size_t before = port.sent.size();
        port.queue(datagram, client(n));
        turn();
        return port.sent.size() - before;
    }
    // A command from 192.0.2.9, answered on the next turn: the status and
    // body the admin API makes of its outcome.
    AdminRendered command(AdminCommand::Kind kind, int id = 0, int64_t seconds = 0, const std::string& range = {},
                        const std::string& reason = {}, KickScope scope = {}) {
        auto c = std::make_unique<AdminCommand>();
        c->scope = scope;
        c->kind = kind;
        c->id = id;
        c->seconds = seconds;
        std::string error;
        if (!range.empty()) {
            EXPECT_TRUE(parseBanRange(range, &c->range, &error)) << error;
        }
        c->reason = reason;
        c->requester = "192.0.2.9";
        std::future<AdminOutcome> answer = c->answer.get_future();
        EXPECT_TRUE(queue.push(std::move(c)));
        turn();
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return renderOutcome(answer.get());
    }
    uint64_t banned() const { return host->counters().refusals[static_cast<int>(Refusal::Banned)]; }
};

// Players 1 and 2 join from clients 1 and 2, respawn and report once.
void twoPlaying(ModeratedHost& h) {
    for (int n = 1; n <= 2; ++n) {
        h.send(joinBytes(), n);
        h.send(respawnBytes(n, 0), n);
        h.send(reportBytes(n, 'a', 1.0f * n, 0, 0), n);
    }
}

}  // namespace

// The kicked player's leaving is a quit's, byte for byte on the console and in
// the reply player 2 gets next; then its owner's reports draw nothing and bring
// no record back until the ban's time is over, and do after it.
TEST(Moderation, AKickedPlayerLeavesAsAQuitAndStaysOutForTheBansTime) {
    ModeratedHost kicked;
    ModeratedHost quit;
    twoPlaying(kicked);
    twoPlaying(quit);
    const AdminRendered answer = kicked.command(AdminCommand::Kind::Kick, 1, 30);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.json, R"({"kicked":1,"address":"10.0.1.1:40001","scope":"endpoint","seconds":30})");
    quit.send(quitBytes(1), 1);
    EXPECT_EQ(kicked.console, quit.console);
    kicked.send(reportBytes(2, 'b', 0, 0, 0), 2);
    quit.send(reportBytes(2, 'b', 0, 0, 0), 2);
    EXPECT_EQ(kicked.port.sent.back().bytes, quit.port.sent.back().bytes);
    EXPECT_EQ(kicked.host->counters().quits, 1u);

    const std::string consoleBefore = kicked.console;
    EXPECT_EQ(kicked.send(reportBytes(1, 'a', 0, 0, 0), 1), 0u);
    EXPECT_EQ(kicked.send(joinBytes(), 1), 0u);
    EXPECT_EQ(kicked.banned(), 2u);
    EXPECT_EQ(kicked.console, consoleBefore) << "a banned sender's datagrams print nothing";
    EXPECT_EQ(kicked.host->vitals().players.load(), 1);

    kicked.clock.advanceMs(29999);
    EXPECT_EQ(kicked.send(reportBytes(1, 'a', 0, 0, 0), 1), 0u);
    kicked.clock.advanceMs(1);
    EXPECT_EQ(kicked.send(reportBytes(1, 'a', 0, 0, 0), 1), 1u) << "still out after the ban's time";
    EXPECT_EQ(kicked.host->vitals().players.load(), 2);
    EXPECT_EQ(kicked.banned(), 3u);
}

// What a kick bans, by its scope: the endpoint by default (another port on the
// same address plays on), the address, or a prefix of it.
TEST(Moderation, AKickBansAsMuchOfTheSenderAsItsScopeSays) {
    const Address kicked = client(1);
    const Address samePort{kicked};
    Address otherPort = kicked;
    otherPort.port = 50001;
    const Address neighbour = Address::v4(0x0A000163u, 40001);  // 10.0.1.99
    const struct {
        KickScope scope;
        const char* banned;
        bool otherPortOut, neighbourOut;
    } cases[] = {
        {{}, "10.0.1.1:40001", false, false},
        {{KickScope::Kind::Address, 0}, "10.0.1.1/32", true, false},
        {{KickScope::Kind::Prefix, 24}, "10.0.1.0/24", true, true},
        {{KickScope::Kind::Prefix, 64}, "10.0.1.1/32", true, false},  // an IPv4 address is 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.banned);
        ModeratedHost h;
        twoPlaying(h);
        const AdminRendered answer = h.command(AdminCommand::Kind::Kick, 1, 30, {}, {}, c.scope);
        EXPECT_EQ(answer.json, std::string(R"({"kicked":1,"address":")") + c.banned + R"(","scope":")" +
                                   kickScopeText(c.scope) + R"(","seconds":30})");
        Moderation& moderation = h.host->moderation();
        EXPECT_TRUE(moderation.bans.banned(samePort, h.clock.now()));
        EXPECT_EQ(moderation.bans.banned(otherPort, h.clock.now()), c.otherPortOut);
        EXPECT_EQ(moderation.bans.banned(neighbour, h.clock.now()), c.neighbourOut);
        EXPECT_FALSE(moderation.bans.banned(client(2), h.clock.now()));
    }
}

// A ban on a range drops all of it, and only it; lifting it lets it back.
TEST(Moderation, ABannedRangeIsRefusedWhileOthersPlayOn) {
    ModeratedHost h({"--log-level", "info"});
    twoPlaying(h);
    EXPECT_EQ(h.command(AdminCommand::Kind::Ban, 0, 0, "10.0.1.0/24", "aimbot").json,
              R"({"banned":"10.0.1.0/24","seconds":0,"reason":"aimbot"})");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.send(reportBytes(1, 'a', 0, 0, 0), 1), 0u);
        EXPECT_EQ(h.send(reportBytes(2, 'b', 0, 0, 0), 2), 1u);
    }
    EXPECT_EQ(h.banned(), 3u);
    h.clock.advanceMs(1000);
    h.turn();
    EXPECT_NE(h.events.find(" info refusals short=0 foreign_player=0 id_out_of_range=0 over_rate=0 server_full=0 host_full=0 "
                            "over_shot_rate=0 over_reply_bytes=0 banned=3 host_over_shot_rate=0 not_allocated=0 "
                            "busiest=\"10.0.1.1:40001=3\"\n"),
              std::string::npos)
        << h.events;
    EXPECT_EQ(h.command(AdminCommand::Kind::ListBans).json,
              R"({"bans":[{"address":"10.0.1.0/24","reason":"aimbot","seconds_left":null}]})");
    EXPECT_EQ(h.command(AdminCommand::Kind::Unban, 0, 0, "10.0.1.7/24").json, R"({"unbanned":"10.0.1.0/24"})");
    EXPECT_EQ(h.send(reportBytes(1, 'a', 0, 0, 0), 1), 1u);
    EXPECT_EQ(h.command(AdminCommand::Kind::ListBans).json, R"({"bans":[]})");
}

// What the loop answers when the command names nothing it has; the console
// takes no line for any of them.
TEST(Moderation, CommandsOnNothingAreAnsweredAndChangeNothing) {
    ModeratedHost h;
    twoPlaying(h);
    const std::string consoleBefore = h.console;
    const struct {
        AdminCommand::Kind kind;
        int id;
        const char* range;
        unsigned status;
        const char* json;
    } cases[] = {
        {AdminCommand::Kind::Kick, 3, "", 404, R"({"error":"no player 3"})"},
        {AdminCommand::Kind::Unban, 0, "10.0.1.0/24", 404, R"({"error":"no ban on 10.0.1.0/24"})"},
    };
    for (const auto& c : cases) {
        const AdminRendered answer = h.command(c.kind, c.id, 60, c.range);
        EXPECT_EQ(answer.status, c.status) << c.json;
        EXPECT_EQ(answer.json, c.json);
    }
    EXPECT_EQ(h.console, consoleBefore);
    EXPECT_EQ(h.host->vitals().players.load(), 2);
    EXPECT_TRUE(h.host->moderation().bans.empty());
}

// The end on command is the end at the time limit, with its own reason.
TEST(Moderation, TheMatchEndsOnCommandWithItsResults) {
    ModeratedHost h({"--log-level", "info"});
    twoPlaying(h);
    auto end = std::make_unique<AdminCommand>();
    end->kind = AdminCommand::Kind::End;
    end->requester = "192.0.2.9";
    std::future<AdminOutcome> answer = end->answer.get_future();
    ASSERT_TRUE(h.queue.push(std::move(end)));
    EXPECT_EQ(h.turn(), Host::Turn::Ended);
    EXPECT_STREQ(h.host->endReason(), "admin");
    EXPECT_EQ(renderOutcome(answer.get()).json, R"({"ended":true})");
    EXPECT_NE(h.events.find("\"event\":\"match_end\",\"reason\":\"admin\",\"players\":[{\"id\":1,"), std::string::npos)
        << h.events;
}

// Each command's action, target and requester, with the log off.
TEST(Moderation, EveryCommandIsAuditedWhateverTheLevel) {
    ModeratedHost h;
    twoPlaying(h);
    h.command(AdminCommand::Kind::Kick, 2, 0);
    h.command(AdminCommand::Kind::Ban, 0, 90, "2001:db8::/32", "spam");
    h.command(AdminCommand::Kind::Unban, 0, 0, "2001:db8::1/32");
    h.command(AdminCommand::Kind::Kick, 9, 0);  // nothing done: nothing audited
    const std::vector<std::string> lines = {
        R"( info admin action=kick target="2 10.0.2.1:40002" requester=192.0.2.9 )"
        R"(detail="kicked player 2 of 10.0.2.1:40002, banned 10.0.2.1:40002 until lifted")",
        R"( info admin action=ban target=2001:db8::/32 requester=192.0.2.9 )"
        R"x(detail="banned 2001:db8::/32 for 90 s (spam)")x",
        R"( info admin action=unban target=2001:db8::/32 requester=192.0.2.9 detail="lifted the ban on 2001:db8::/32")",
    };
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = h.events.find(line + "\n", from);
        EXPECT_NE(at, std::string::npos) << line << "\nin\n" << h.events;
        if (at != std::string::npos) from = at + line.size();
    }
    EXPECT_EQ(std::count(h.events.begin(), h.events.end(), '\n'), 3) << h.events;

    ModeratedHost json({"--log-format", "json"});
    json.command(AdminCommand::Kind::Ban, 0, 0, "203.0.113.0/24");
    EXPECT_NE(json.events.find(R"("level":"info","event":"admin","action":"ban","target":"203.0.113.0/24",)"
                               R"("requester":"192.0.2.9","detail":"banned 203.0.113.0/24 until lifted"})"),
              std::string::npos)
        << json.events;
}

// A reason holding a character some readers take as a line's end (U+0085,
// U+2028, U+2029) stays on its audit line, escaped, in both formats.
TEST(Moderation, TheAuditLineEscapesWhatOtherReadersTakeAsALinesEnd) {
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        ModeratedHost h({"--log-format", format});
        h.command(AdminCommand::Kind::Ban, 0, 0, "203.0.113.0/24", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9 fake line");
        EXPECT_NE(h.events.find(R"(a\u0085b\u2028c\u2029 fake line)"), std::string::npos) << h.events;
        for (const char* raw : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
            EXPECT_EQ(h.events.find(raw), std::string::npos) << h.events;
        }
    }
}

// The HTTP side's counts of refused requests reach the counters, and a wait
// lasts no longer than a command may wait for its turn.
TEST(Moderation, RefusedRequestsAreCountedAndCommandsNeverWaitLong) {
    ModeratedHost h;
    h.queue.unauthorized = 3;
    h.queue.throttled = 1;
    h.turn();
    EXPECT_EQ(h.host->counters().adminUnauthorized, 3u);
    EXPECT_EQ(h.host->counters().adminThrottled, 1u);
    EXPECT_LE(h.host->waitLimitMs(h.clock.now()), Moderation::ADMIN_TURN_MS);
    EXPECT_GE(h.host->waitLimitMs(h.clock.now()), 0);
}

}  // namespace skirmish
