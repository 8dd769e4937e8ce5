// The match under a fleet, stepped turn by turn: no player record before the
// GameServer is Allocated, the match's clock and no-show time counted from
// the allocation, what the allocator wrote on the GameServer (match id and
// length), the results document, and the state on /status and /metrics.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "server/allocation.h"
#include "server/host.h"
#include "status/metrics_text.h"
#include "status/status_json.h"
#include "tests/helpers/memory_port.h"
#include "tests/helpers/test_host.h"
#include "tests/request_bytes.h"

namespace skirmish {

namespace {

Address client(int n) { return Address::v4(0x7F000001u, static_cast<uint16_t>(40000 + n)); }

using Strings = std::map<std::string, std::string>;

// A host run with --agones (and the options given) whose watch is the test:
// it posts the GameServer as the SDK server would stream it.
struct FleetHost {
    ManualClock clock;
    MemoryPort port{&clock};
    std::string console, events;
    GameServerHandover seen;
    std::unique_ptr<Host> host;

    explicit FleetHost(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--agones", "--log-level", "info"});
        host = std::make_unique<Host>(optionsFrom(args), port, clock.hostClock(), streamsInto(&console, &events));
        host->markBound(1234);
        host->start();
        host->attachAllocation(&seen);
    }
    // The GameServer as the watch saw it, taken on the next turn.
    Host::Turn post(const std::string& state, const Strings& labels = {}, const Strings& annotations = {}) {
        seen.post(GameServerSeen{state, labels, annotations});
        return host->turn(clock.now());
    }
    Host::Turn allocate(const Strings& annotations = {}) { return post("Allocated", {}, annotations); }
    // One datagram from client n on a turn of its own; what was sent back.
    std::vector<std::vector<uint8_t>> send(const Bytes& datagram, int n) {
        port.sent.clear();
        port.queue(datagram, client(n));
        host->turn(clock.now());
        std::vector<std::vector<uint8_t>> replies;
        for (const SentDatagram& d : port.sent) replies.push_back(d.bytes);
        return replies;
    }
    Host::Turn idleFor(int64_t ms) { return skirmish::idleFor(*host, clock, ms); }
    uint64_t notAllocated() const { return host->counters().refused(Refusal::NotAllocated); }
};

const std::vector<std::vector<uint8_t>> NOTHING;
const std::vector<std::vector<uint8_t>> FULL = {{static_cast<uint8_t>(JOIN_FULL)}};

}  // namespace

// Before the allocation every request that would make a player record is
// refused with its Rejected line (a join answered 127), whatever the state
// the GameServer is in; pings are answered, and a short request is refused
// as short, as ever. The allocation opens the match.
TEST(FleetMatch, NoPlayerRecordBeforeTheAllocation) {
    FleetHost h;
    h.post("Ready");
    const struct {
        const char* what;
        Bytes request;
        std::vector<std::vector<uint8_t>> replies;
        const char* line;  // on the console
    } cases[] = {
        {"join", joinBytes(), FULL, "Rejected join from 127.0.0.1:40001: not allocated yet\n"},
        {"report", reportBytes(1, 'a', 0, 0, 0), NOTHING, "Rejected report from 127.0.0.1:40001: not allocated yet\n"},
        {"respawn", respawnBytes(1, 0), NOTHING, "Rejected respawn from 127.0.0.1:40001: not allocated yet\n"},
        {"shot", shotBytes(1, 0, 0, 0), NOTHING, "Rejected shot from 127.0.0.1:40001: not allocated yet\n"},
        {"hit", hitBytes(2, 10, 1), NOTHING, "Rejected hit from 127.0.0.1:40001: not allocated yet\n"},
        {"ping", pingBytes(), {{static_cast<uint8_t>(PING_REPLY)}}, "Ping"},
        {"short respawn", {static_cast<uint8_t>(MSG_RESPAWN)}, NOTHING, "Rejected respawn from 127.0.0.1:40001: 1 bytes"},
    };
    uint64_t gated = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.console.clear();
        EXPECT_EQ(h.send(c.request, 1), c.replies);
        EXPECT_EQ(h.console.rfind(c.line, 0), 0u) << h.console;
        if (h.console.find("not allocated yet") != std::string::npos) ++gated;
        EXPECT_EQ(h.notAllocated(), gated);
        EXPECT_EQ(playerCount(h.host->match().game.players), 0);
    }
    EXPECT_EQ(gated, 5u);
    h.post("Reserved");
    EXPECT_EQ(h.send(joinBytes(), 1), FULL) << "only Allocated opens the match";

    h.allocate();
    EXPECT_EQ(h.send(joinBytes(), 1), (std::vector<std::vector<uint8_t>>{{1}}));
    h.send(respawnBytes(1, 0), 1);
    EXPECT_EQ(h.send(reportBytes(1, 'a', 0, 0, 0), 1).size(), 1u);
    EXPECT_EQ(h.notAllocated(), 6u);
    h.idleFor(1000);  // the second's refusals, summed up at its end
    EXPECT_NE(h.events.find(" info refusals short=1 "), std::string::npos) << h.events;
    EXPECT_NE(h.events.find(" not_allocated=6 "), std::string::npos) << h.events;
}

// --match-seconds counts from the allocation, however long the server waited
// Ready; the allocator's annotation overrides it when it is whole seconds,
// else it is told and left unused.
TEST(FleetMatch, TheMatchsClockStartsAtTheAllocation) {
    const struct {
        const char* annotation;  // nullptr: none
        int64_t endsAfterMs;     // -1: never
        bool told;               // a notice about a bad value
    } cases[] = {
        {nullptr, 10000, false}, {"3", 3000, false},  {"0", -1, false},      {"abc", 10000, true},
        {"-1", 10000, true},     {"", 10000, true},   {"3s", 10000, true},   {"99999999999", 10000, true},
        {"1\nagones: fine", 10000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annotation == nullptr ? "no annotation" : c.annotation);
        FleetHost h({"--match-seconds", "10"});
        EXPECT_EQ(h.idleFor(60000), Host::Turn::Drained) << "ended before the allocation";
        Strings annotations;
        if (c.annotation != nullptr) annotations[MATCH_SECONDS_KEY] = c.annotation;
        h.allocate(annotations);
        if (c.endsAfterMs < 0) {
            EXPECT_EQ(h.idleFor(3600000), Host::Turn::Drained);
        } else {
            EXPECT_EQ(h.idleFor(c.endsAfterMs - 1), Host::Turn::Drained);
            EXPECT_EQ(h.idleFor(1), Host::Turn::Ended);
            EXPECT_STREQ(h.host->endReason(), "time");
        }
        EXPECT_EQ(h.events.find("agones: annotation skirmish.dev/match-seconds is not whole seconds") != std::string::npos,
                  c.told)
            << h.events;
        EXPECT_EQ(h.events.find("\nagones: fine"), std::string::npos) << "the allocator's text made a line of its own";
        const std::string seconds = std::to_string(c.endsAfterMs < 0 ? 0 : c.endsAfterMs / 1000);
        EXPECT_NE(h.events.find(" info match_start match_id=\"\" match_seconds=" + seconds + " allocated_timeout=0\n"),
                  std::string::npos)
            << h.events;
    }
}

// --allocated-timeout ends an allocated match in which no player record was
// made in time; a player that came, even one that has gone, keeps it going.
// Before the allocation it does not count.
TEST(FleetMatch, ANoShowEndsTheMatch) {
    const struct {
        const char* what;
        std::vector<Bytes> requests;  // from client 1, just after the allocation
        bool noShow;
    } cases[] = {
        {"nobody", {}, true},
        {"a ping", {pingBytes()}, true},
        {"a join", {joinBytes()}, false},
        {"a join and a quit", {joinBytes(), quitBytes(1)}, false},
        {"a respawn without a join", {respawnBytes(5, 0)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FleetHost h({"--allocated-timeout", "5"});
        EXPECT_EQ(h.idleFor(30000), Host::Turn::Drained);
        h.allocate();
        for (const Bytes& request : c.requests) h.send(request, 1);
        EXPECT_EQ(h.idleFor(4999), Host::Turn::Drained);
        EXPECT_EQ(h.idleFor(1), c.noShow ? Host::Turn::Ended : Host::Turn::Drained);
        EXPECT_EQ(h.host->endReason() != nullptr && std::string(h.host->endReason()) == "no_show", c.noShow);
        if (c.noShow) {
            EXPECT_NE(h.events.find("\"event\":\"match_end\",\"reason\":\"no_show\",\"players\":[]"), std::string::npos)
                << h.events;
        }
    }
}

// --agones-open-before-allocation takes joins from the start; the match's
// clock still starts at the allocation.
TEST(FleetMatch, OpenBeforeTheAllocation) {
    FleetHost h({"--agones-open-before-allocation", "--match-seconds", "2"});
    EXPECT_EQ(h.send(joinBytes(), 1), (std::vector<std::vector<uint8_t>>{{1}}));
    EXPECT_EQ(h.idleFor(10000), Host::Turn::Drained);
    h.allocate();
    EXPECT_EQ(h.idleFor(1999), Host::Turn::Drained);
    EXPECT_EQ(h.idleFor(1), Host::Turn::Ended);
    EXPECT_EQ(h.notAllocated(), 0u);
}

// The match id the allocator wrote (an annotation wins over a label) names the
// match in its start and end events, in /status and in the results document;
// the allocation seen first is the one that counts.
TEST(FleetMatch, TheMatchIdNamesTheMatchAndItsResults) {
    FleetHost h({"--match-seconds", "1", "--results-file", "unused.json"});
    StatusPublisher status(ServerFacts{}, ManualClock::TICKS_PER_SECOND, h.clock.now());
    h.host->attachStatus(&status);
    h.host->attachAllocation(&h.seen);  // as the server does: the status endpoint first
    h.post("Ready");
    h.post("Allocated", {{MATCH_ID_KEY, "label-id"}}, {{MATCH_ID_KEY, "m-7 \"quoted\""}});
    h.post("Allocated", {{MATCH_ID_KEY, "later"}}, {});
    h.send(joinBytes(), 1);
    h.idleFor(100);
    const auto shown = boost::json::parse(renderStatusJson(*status.box().latest(), Addresses::Hidden)).as_object();
    EXPECT_EQ(shown.at("agones"), (boost::json::object{{"state", "Allocated"}, {"match_id", "m-7 \"quoted\""}}));
    EXPECT_NE(renderMetrics(*status.box().latest(), ProcessStats{}).find("\nskirmish_agones_state{state=\"Allocated\"} 1\n"),
              std::string::npos);
    ASSERT_EQ(h.idleFor(1000), Host::Turn::Ended);

    EXPECT_NE(h.events.find(" info agones_allocated match_id=\"m-7 \\\"quoted\\\"\"\n"), std::string::npos) << h.events;
    EXPECT_NE(h.events.find(" info match_start match_id=\"m-7 \\\"quoted\\\"\" match_seconds=1"), std::string::npos)
        << h.events;
    EXPECT_NE(h.events.find("\"event\":\"match_end\",\"reason\":\"time\",\"match_id\":\"m-7 \\\"quoted\\\"\",\"players\":"),
              std::string::npos)
        << h.events;
    const auto ended = boost::json::parse(renderStatusJson(*status.box().latest(), Addresses::Hidden)).as_object();
    EXPECT_EQ(ended.at("match").at("id"), "m-7 \"quoted\"");

    const boost::json::object document = boost::json::parse(h.host->resultsDocument()).as_object();
    EXPECT_EQ(document.at("match_id"), "m-7 \"quoted\"");
    EXPECT_EQ(document.at("reason"), "time");
    EXPECT_EQ(document.at("players"),
              (boost::json::array{boost::json::object{{"id", 1}, {"score", 0}, {"kills", 0}, {"present", true}}}));
    // Stamps in UTC, the end a second after the start (the manual clock moves, the wall clock barely).
    const std::string started(document.at("started").as_string()), endedAt(document.at("ended").as_string());
    EXPECT_EQ(started.size(), 24u) << started;
    EXPECT_EQ(started.back(), 'Z');
    EXPECT_LE(started, endedAt);
}

// The allocation's options mean nothing without --agones: given alone they are
// a usage error, as the fair-play tuning is without --fair-play. The results
// file is any match's.
TEST(FleetMatch, TheAllocationsOptionsNeedAgones) {
    const struct {
        std::vector<const char*> args;
        const char* error;  // nullptr: runs
    } cases[] = {
        {{"--allocated-timeout", "5"}, "option --allocated-timeout needs --agones (or SKIRMISH_AGONES)"},
        {{"--agones-open-before-allocation"}, "option --agones-open-before-allocation needs --agones (or SKIRMISH_AGONES)"},
        {{"--agones", "--allocated-timeout", "5", "--agones-open-before-allocation"}, nullptr},
        {{"--results-file", "results.json"}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"skirmish-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions options;
        std::string error;
        const ParseResult result = parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error,
                                                [](const char*) -> const char* { return nullptr; });
        EXPECT_EQ(result, c.error == nullptr ? ParseResult::Run : ParseResult::Bad) << c.args[0];
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// A match that ends before any allocation (the admin's end) has no start and
// no id: both null in the document, never an empty text.
TEST(FleetMatch, AResultsDocumentWithoutAnAllocation) {
    const boost::json::object document =
        boost::json::parse(resultsDocument({"", "admin", "", "2027-01-03T10:47:25.000Z", {}})).as_object();
    EXPECT_TRUE(document.at("match_id").is_null());
    EXPECT_TRUE(document.at("started").is_null());
    EXPECT_EQ(document.at("ended"), "2027-01-03T10:47:25.000Z");
    EXPECT_EQ(document.at("players"), boost::json::array{});
}

// Only the states of a GameServer become label values: any other text from
// the SDK server shows as no state at all.
TEST(FleetMatch, TheStateOnMetrics) {
    const struct {
        const char* state;
        const char* one;  // the series at 1, nullptr: none
    } cases[] = {{"Ready", "Ready"}, {"Allocated", "Allocated"}, {"", nullptr}, {"Ready\"} 1\nx{y=\"", nullptr}};
    for (const auto& c : cases) {
        Snapshot s;
        s.agones = true;
        s.agonesState = c.state;
        const std::string text = renderMetrics(s, ProcessStats{});
        size_t ones = 0;
        for (size_t at = text.find("skirmish_agones_state{"); at != std::string::npos;
             at = text.find("skirmish_agones_state{", at + 1)) {
            const std::string line = text.substr(at, text.find('\n', at) - at);
            if (line.ends_with(" 1")) {
                ++ones;
                if (c.one != nullptr) {
                    EXPECT_EQ(line, std::string("skirmish_agones_state{state=\"") + c.one + "\"} 1");
                }
            }
        }
        EXPECT_EQ(ones, c.one != nullptr ? 1u : 0u) << c.state;
        EXPECT_EQ(text.find("x{y="), std::string::npos);
    }
    EXPECT_EQ(renderMetrics(Snapshot{}, ProcessStats{}).find("skirmish_agones_state"), std::string::npos)
        << "no Agones, no such series";
}

}  // namespace skirmish
