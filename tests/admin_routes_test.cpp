// The admin API's routes without a socket: the command each call becomes,
// what is refused before the token is read, what each listener serves, and
// the lock-out of a host that keeps getting a token wrong, on a clock the
// test sets.
#include <gtest/gtest.h>

#include <string>

#include "status/admin_routes.h"
#include "status/token_guard.h"
#include "status/http_routes.h"

namespace skirmish {

namespace {

// Each routing test builds a request with requestOf, sends it through Api::route and checks the
// Routed that comes back: a command, or no command and a response that says why. One Api keeps
// state between calls, as its gate holds the guard's failure records and its queue counts
// unauthorized calls. The AdminGuard tests skip routing and hand host names and times straight to
// the guard, so lock-outs pass without sleeping. The corpus test, built only with
// SKIRMISH_STATUS_CORPUS defined, feeds raw bytes to answerRawRequest instead.
constexpr const char* TOKEN = "adm1n";

// The parts one after the other (GCC 12 misreads chains of operator+ on strings).
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out.append(part);
    return out;
}

// Carries the admin token unless told otherwise. An empty authorization leaves the header out
// altogether rather than sending it blank.
HttpRequest requestOf(http::verb verb, const std::string& target, const std::string& body = "",
                      const std::string& authorization = std::string("Bearer ") + TOKEN) {
    HttpRequest request{verb, target, 11};
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    request.body() = body;
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    request.prepare_payload();
    return request;
}

// The admin API's listener.
struct Api {
    AdminQueue queue;
    AdminGate gate;
    RouteContext context;
    TokenGuard::Clock::time_point now{std::chrono::hours(1)};

    Api() {
        gate.token = TOKEN;
        gate.queue = &queue;
        context.admin = &gate;
    }
    Routed route(const HttpRequest& request) {
        context.caller = AdminCaller{"192.0.2.1", "192.0.2.1", now};
        return skirmish::route(request, context);
    }
};

// The status listener, with its status token and its own lock-out.
struct StatusSite {
    TokenGuard guard;
    RouteContext context;
    TokenGuard::Clock::time_point now{std::chrono::hours(1)};

    StatusSite() {
        context.token = "viewer";
        context.snapshot = std::make_shared<Snapshot>();
        context.guard = &guard;
    }
    Routed route(const HttpRequest& request, const char* host = "192.0.2.1") {
        context.caller = AdminCaller{host, host, now};
        return skirmish::route(request, context);
    }
};

TEST(AdminRoutes, EachCallBecomesItsCheckedCommand) {
    Api api;
    const struct {
        http::verb verb;
        const char* target;
        const char* body;
        AdminCommand::Kind kind;
        int id;
        int64_t seconds;
        const char* range;
        const char* reason;
    } cases[] = {
        {http::verb::post, "/admin/kick", R"({"id":5})", AdminCommand::Kind::Kick, 5, 60, "", ""},
        {http::verb::post, "/admin/kick", R"({"seconds":0,"id":127})", AdminCommand::Kind::Kick, 127, 0, "", ""},
        {http::verb::get, "/admin/bans", "", AdminCommand::Kind::ListBans, 0, 0, "", ""},
        {http::verb::post, "/admin/bans", R"({"address":"203.0.113.0/24","seconds":3600,"reason":"spam bots"})",
         AdminCommand::Kind::Ban, 0, 3600, "203.0.113.0/24", "spam bots"},
        {http::verb::post, "/admin/bans", R"({"address":"::1"})", AdminCommand::Kind::Ban, 0, 0, "::1/128", ""},
        {http::verb::delete_, "/admin/bans?address=2001%3Adb8%3A%3A%2F32", "", AdminCommand::Kind::Unban, 0, 0,
         "2001:db8::/32", ""},
        {http::verb::post, "/admin/end", "", AdminCommand::Kind::End, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        const Routed routed = api.route(requestOf(c.verb, c.target, c.body));
        ASSERT_NE(routed.command, nullptr) << c.target << " " << c.body << ": " << routed.response.body();
        EXPECT_EQ(routed.command->kind, c.kind) << c.body;
        EXPECT_EQ(routed.command->id, c.id) << c.body;
        EXPECT_EQ(routed.command->seconds, c.seconds) << c.body;
        const bool ban = c.kind == AdminCommand::Kind::Ban || c.kind == AdminCommand::Kind::Unban;
        EXPECT_EQ(ban ? banRangeText(routed.command->range) : "", c.range) << c.body;
        EXPECT_EQ(routed.command->reason, c.reason) << c.body;
        EXPECT_EQ(routed.command->requester, "192.0.2.1");
    }
}

// A kick bans the endpoint unless its body says otherwise.
TEST(AdminRoutes, AKicksScopeIsTheEndpointUnlessTheBodySaysOtherwise) {
    Api api;
    const struct {
        const char* body;
        KickScope scope;
    } cases[] = {
        {R"({"id":5})", {}},
        {R"({"id":5,"scope":"endpoint"})", {}},
        {R"({"id":5,"scope":"address"})", {KickScope::Kind::Address, 0}},
        {R"({"id":5,"scope":"/24"})", {KickScope::Kind::Prefix, 24}},
        {R"({"id":5,"scope":"/64"})", {KickScope::Kind::Prefix, 64}},
    };
    for (const auto& c : cases) {
        const Routed routed = api.route(requestOf(http::verb::post, "/admin/kick", c.body));
        ASSERT_NE(routed.command, nullptr) << c.body << ": " << routed.response.body();
        EXPECT_EQ(routed.command->scope, c.scope) << c.body;
    }
}

TEST(AdminRoutes, ABadBodyIsRefusedNamingTheField) {
    Api api;
    const struct {
        const char* target;
        std::string body;
        const char* says;
    } cases[] = {
        {"/admin/kick", "", "body is not JSON"},
        {"/admin/kick", "[5]", "body is not a JSON object"},
        {"/admin/kick", R"({"id":5} x)", "body is not JSON"},
        {"/admin/kick", "{}", "field 'id' is missing"},
        {"/admin/kick", R"({"id":"5"})", "field 'id' must be a whole number from 1 to 127"},
        {"/admin/kick", R"({"id":5.0})", "field 'id' must be a whole number from 1 to 127"},
        {"/admin/kick", R"({"id":0})", "field 'id' must be a whole number from 1 to 127"},
        {"/admin/kick", R"({"id":5,"seconds":31536001})", "field 'seconds' must be a whole number from 0 to 31536000"},
        {"/admin/kick", R"({"id":5,"Id":6})", "unknown field 'Id'"},
        {"/admin/kick", R"({"id":126,"id":1})", "field 'id' is given twice"},
        {"/admin/bans", R"({"address":"::1","reason":"x","address":"10.0.0.0/8"})", "field 'address' is given twice"},
        {"/admin/kick", R"({"id":5,"scope":"household"})", "field 'scope': 'household' is not endpoint, address or a prefix"},
        {"/admin/kick", R"({"id":5,"scope":"/129"})", "field 'scope': '/129' is not endpoint"},
        {"/admin/kick", R"({"id":5,"scope":24})", "field 'scope' must be a string"},
        {"/admin/bans", R"({"seconds":5})", "field 'address' is missing"},
        {"/admin/bans", R"({"address":5})", "field 'address' must be a string"},
        {"/admin/bans", R"({"address":"10.0.1"})",
         "field 'address': '10.0.1' is not an IPv4 or IPv6 address or range (203.0.113.0/24, 2001:db8::/32)"},
        {"/admin/bans", R"({"address":"10.0.0.0/33"})", "field 'address': "},
        {"/admin/bans", R"({"address":"::1","reason":"a\nb"})", "field 'reason' holds a control character"},
        {"/admin/bans", joined({R"({"address":"::1","reason":")", std::string(201, 'x'), "\"}"}),
         "field 'reason' is longer than 200 bytes"},
        {"/admin/bans", joined({R"({"address":"::1",)", std::string(1100, ' '), R"("seconds":1})"}),
         "body longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        const Routed routed = api.route(requestOf(http::verb::post, c.target, c.body));
        EXPECT_EQ(routed.command, nullptr) << c.body;
        EXPECT_EQ(routed.response.result(), http::status::bad_request) << c.body;
        EXPECT_NE(routed.response.body().find(c.says), std::string::npos) << c.body << ": " << routed.response.body();
    }
}

// Refused before any command: a token missing, wrong or in the address
// (counted), a method or path the API does not have, and every path but
// /admin, which its listener does not serve.
// A lift names its range in the query; a bad one is refused here, before
// the loop sees it.
TEST(AdminRoutes, ALiftOfABadRangeIsRefusedNamingTheParameter) {
    Api api;
    const Routed routed = api.route(requestOf(http::verb::delete_, "/admin/bans?address=10.0.1", ""));
    EXPECT_EQ(routed.command, nullptr);
    EXPECT_EQ(routed.response.result(), http::status::bad_request);
    EXPECT_NE(routed.response.body().find("parameter 'address': '10.0.1' is not an IPv4 or IPv6 address"),
              std::string::npos)
        << routed.response.body();
}

// What the loop's outcomes become: the ones the loop's own tests do not
// reach (a kicked player with no sender, a change in force but not saved,
// which answers 500 whatever it would have been, and the HTTP side's own).
TEST(AdminRoutes, EachOutcomeIsItsStatusAndBody) {
    using Kind = AdminOutcome::Kind;
    AdminOutcome bare{Kind::Kicked};
    bare.id = 7;
    AdminOutcome kicked = bare;
    kicked.range = "10.0.1.0/24";
    kicked.scope = "24";
    kicked.seconds = 60;
    AdminOutcome unsaved = kicked;
    unsaved.notSaved = "cannot write 'bans': No space left on device";
    AdminOutcome listed{Kind::BansListed};
    listed.bans = {{"10.0.1.0/24", "aimbot", 5}, {"2001:db8::/32", "", std::nullopt}};
    const struct {
        AdminOutcome outcome;
        unsigned status;
        const char* json;
    } cases[] = {
        {bare, 200, R"({"kicked":7,"address":null})"},
        {kicked, 200, R"({"kicked":7,"address":"10.0.1.0/24","scope":"24","seconds":60})"},
        {unsaved, 500, R"({"error":"in force, not saved: cannot write 'bans': No space left on device"})"},
        {listed, 200,
         R"({"bans":[{"address":"10.0.1.0/24","reason":"aimbot","seconds_left":5},)"
         R"({"address":"2001:db8::/32","reason":"","seconds_left":null}]})"},
        {AdminOutcome{Kind::AlreadyEnded}, 409, R"({"error":"the match has already ended"})"},
        {AdminOutcome{Kind::Unknown}, 500, R"({"error":"unknown command"})"},
        {AdminOutcome{Kind::QueueFull}, 503, R"({"error":"too many admin commands waiting for the game loop"})"},
        {AdminOutcome{Kind::LoopLate}, 503, R"({"error":"the game loop did not answer in time"})"},
        {AdminOutcome{Kind::NoLoop}, 503, R"({"error":"no game loop to take the command"})"},
    };
    for (const auto& c : cases) {
        const AdminRendered out = renderOutcome(c.outcome);
        EXPECT_EQ(out.status, c.status) << c.json;
        EXPECT_EQ(out.json, c.json);
    }
    const auto reply = adminReply(11, unsaved);
    EXPECT_EQ(reply.result(), http::status::internal_server_error);
    EXPECT_EQ(reply[http::field::content_type], "application/json");
    EXPECT_EQ(reply.body(), std::string(cases[2].json) + "\n");
}

TEST(AdminRoutes, RefusalsComeBeforeAnyCommand) {
    Api api;
    const struct {
        http::verb verb;
        const char* target;
        std::string authorization;
        http::status status;
    } cases[] = {
        {http::verb::get, "/admin/bans", "", http::status::unauthorized},
        {http::verb::get, "/admin/bans", "Bearer viewer", http::status::unauthorized},
        {http::verb::get, "/admin/bans", "Bearer adm1nadm1n", http::status::unauthorized},
        {http::verb::get, "/admin/bans", "Bearer adm1", http::status::unauthorized},
        {http::verb::get, "/admin/bans?token=adm1n", "", http::status::unauthorized},
        {http::verb::get, "/admin/bans?x=1&token=adm1n", "Bearer adm1n", http::status::unauthorized},
        {http::verb::put, "/admin/bans", "Bearer adm1n", http::status::method_not_allowed},
        {http::verb::get, "/admin/end", "Bearer adm1n", http::status::method_not_allowed},
        {http::verb::get, "/admin", "Bearer adm1n", http::status::not_found},
        {http::verb::get, "/status", "Bearer adm1n", http::status::not_found},
        {http::verb::get, "/healthz", "", http::status::not_found},
        {http::verb::get, "/", "Bearer adm1n", http::status::not_found},
        {http::verb::post, "/administer", "Bearer adm1n", http::status::not_found},
    };
    for (const auto& c : cases) {
        const Routed routed = api.route(requestOf(c.verb, c.target, "", c.authorization));
        EXPECT_EQ(routed.command, nullptr) << c.target;
        EXPECT_EQ(routed.response.result(), c.status) << c.target << " " << c.authorization;
        api.gate.guard.succeeded("192.0.2.1", api.now);  // each case from a fresh start
    }
    EXPECT_EQ(api.queue.unauthorized.load(), 6u);
}

// The status listener has no admin API: /admin is an unknown page there
// whatever the token, and the admin token, in a header or the address, is
// just a wrong token, counted against the host.
TEST(StatusRoutes, TheStatusListenerNeitherServesAdminNorTakesTheAdminToken) {
    StatusSite site;
    const struct {
        http::verb verb;
        const char* target;
        const char* authorization;
        http::status status;
    } cases[] = {
        {http::verb::get, "/admin/bans", "Bearer adm1n", http::status::not_found},
        {http::verb::post, "/admin/end", "Bearer adm1n", http::status::method_not_allowed},
        {http::verb::get, "/status", "Bearer adm1n", http::status::unauthorized},
        {http::verb::get, "/status?token=adm1n", "", http::status::unauthorized},
        {http::verb::get, "/events?token=adm1n", "", http::status::unauthorized},
        {http::verb::get, "/status", "Bearer viewer", http::status::ok},
    };
    for (const auto& c : cases) {
        const Routed routed = site.route(requestOf(c.verb, c.target, "", c.authorization));
        EXPECT_EQ(routed.command, nullptr) << c.target;
        EXPECT_EQ(routed.response.result(), c.status) << c.target << " " << c.authorization;
        EXPECT_EQ(routed.showAddresses, c.status == http::status::ok) << c.target;
    }
}

// A host that keeps guessing the status token is locked out as the admin
// API locks one out: past the free failures every request of its that
// carries a token gets 429, the right token too, so that the answers tell
// nothing; one without a token still sees the match. Another host is not
// held back, and the right token clears the record once the lock is over.
TEST(StatusRoutes, GuessesOfTheStatusTokenAreLockedOut) {
    StatusSite site;
    for (int i = 0; i < TokenGuard::FREE_FAILURES + 1; ++i) {
        EXPECT_EQ(site.route(requestOf(http::verb::get, "/status?token=guess", "", "")).response.result(),
                  http::status::unauthorized)
            << i;
    }
    for (const char* target : {"/status?token=guess", "/status?token=viewer", "/events?token=viewer", "/?token=x"}) {
        const Routed routed = site.route(requestOf(http::verb::get, target, "", ""));
        EXPECT_EQ(routed.response.result(), http::status::too_many_requests) << target;
        EXPECT_EQ(routed.response[http::field::retry_after], "1") << target;
        EXPECT_FALSE(routed.showAddresses) << target;
    }
    EXPECT_EQ(site.route(requestOf(http::verb::get, "/status", "", "Bearer viewer")).response.result(),
              http::status::too_many_requests);
    EXPECT_EQ(site.route(requestOf(http::verb::get, "/status", "", "")).response.result(), http::status::ok);
    EXPECT_EQ(site.route(requestOf(http::verb::get, "/metrics", "", "")).response.result(), http::status::ok);
    EXPECT_TRUE(site.route(requestOf(http::verb::get, "/status", "", "Bearer viewer"), "192.0.2.99").showAddresses);
    site.now += std::chrono::seconds(1);
    EXPECT_TRUE(site.route(requestOf(http::verb::get, "/status", "", "Bearer viewer")).showAddresses);
    EXPECT_EQ(site.route(requestOf(http::verb::get, "/status?token=guess", "", "")).response.result(),
              http::status::unauthorized)
        << "the right token started the count afresh";
}

TEST(TokenGuard, AHostThatKeepsFailingIsLockedOutForLongerEachTime) {
    TokenGuard guard;
    const TokenGuard::Clock::time_point start{std::chrono::hours(1)};
    int retry = 0;
    for (int i = 0; i < TokenGuard::FREE_FAILURES; ++i) {
        EXPECT_TRUE(guard.mayTry("a", start, &retry)) << i;
        guard.failed("a", start);
    }
    EXPECT_TRUE(guard.mayTry("a", start, &retry));
    guard.failed("a", start);  // the first past the free ones: locked for 1 s
    EXPECT_FALSE(guard.mayTry("a", start + std::chrono::milliseconds(999), &retry));
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(guard.mayTry("b", start, &retry)) << "another host is not locked";
    TokenGuard::Clock::time_point now = start + std::chrono::seconds(1);
    for (const int lock : {2, 4, 8, 16, 32, 64, 128, 256, 300, 300}) {
        ASSERT_TRUE(guard.mayTry("a", now, &retry));
        guard.failed("a", now);
        EXPECT_FALSE(guard.mayTry("a", now + std::chrono::seconds(lock) - std::chrono::milliseconds(1), &retry));
        EXPECT_EQ(retry, 1);
        EXPECT_FALSE(guard.mayTry("a", now, &retry));
        EXPECT_EQ(retry, lock);
        now += std::chrono::seconds(lock);
    }
    // The right token clears the record; so do ten minutes without a failure.
    guard.succeeded("a", now);
    EXPECT_TRUE(guard.mayTry("a", now, &retry));
    for (int i = 0; i <= TokenGuard::FREE_FAILURES; ++i) guard.failed("c", start);
    EXPECT_FALSE(guard.mayTry("c", start, &retry));
    guard.failed("c", start + TokenGuard::FORGET_AFTER);
    EXPECT_TRUE(guard.mayTry("c", start + TokenGuard::FORGET_AFTER, &retry));
}

// However many other hosts fail, a locked host stays locked to the end of
// its lock, and its count goes on from where it was: others sharing its
// cells only make it stricter.
TEST(TokenGuard, MoreHostsNeverLoosenALock) {
    TokenGuard guard;
    TokenGuard::Clock::time_point now{std::chrono::hours(1)};
    int retry = 0;
    // The free failures, then seven more, each once the last lock is over: locked for 64 s.
    for (int i = 0; i < TokenGuard::FREE_FAILURES + 7; ++i) {
        ASSERT_TRUE(guard.mayTry("203.0.113.7", now, &retry)) << i;
        guard.failed("203.0.113.7", now);
        if (i + 1 < TokenGuard::FREE_FAILURES + 7 && !guard.mayTry("203.0.113.7", now, &retry)) {
            now += std::chrono::seconds(retry);
        }
    }
    ASSERT_FALSE(guard.mayTry("203.0.113.7", now, &retry));
    ASSERT_EQ(retry, 64);
    // More hosts than a table of records per host would hold, each failing after it.
    for (int host = 0; host < 4100; ++host) {
        guard.failed(joined({"2001:db8:", std::to_string(host), "::/64"}), now + std::chrono::milliseconds(1 + host));
    }
    EXPECT_FALSE(guard.mayTry("203.0.113.7", now + std::chrono::seconds(63), &retry)) << "evicted into a fresh try";
    // The next failure doubles the lock, as it would have with no one else.
    now += std::chrono::seconds(64);
    ASSERT_TRUE(guard.mayTry("203.0.113.7", now, &retry));
    guard.failed("203.0.113.7", now);
    EXPECT_FALSE(guard.mayTry("203.0.113.7", now, &retry));
    EXPECT_EQ(retry, 128);
}

}  // namespace

}  // namespace skirmish

#ifdef SKIRMISH_STATUS_CORPUS
#include <filesystem>
#include <fstream>
#include <sstream>

namespace skirmish {

// The fuzz target's admin seeds, replayed with the admin API on: the calls
// that pass reach the point where a game loop would take them.
TEST(AdminRoutes, FuzzCorpusCallsGetTheirAnswers) {
    const struct {
        const char* file;
        const char* status;
    } cases[] = {
        {"admin-kick", "HTTP/1.1 503 "},  {"admin-bans-get", "HTTP/1.1 503 "},
        {"admin-ban-post", "HTTP/1.1 503 "}, {"admin-unban", "HTTP/1.1 503 "},
        {"admin-end", "HTTP/1.1 503 "},   {"admin-query-token", "HTTP/1.1 401 "},
        {"admin-bad-json", "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        // A new Api per file, so the failure from the 401 seed cannot affect another.
        Api api;
        std::ifstream in(std::filesystem::path(SKIRMISH_STATUS_CORPUS) / c.file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // A seed that is missing or cannot be opened reads as empty, and is reported here by name.
        ASSERT_FALSE(bytes.str().empty()) << c.file;
        // Set by hand because answerRawRequest takes the context directly, without Api::route to
        // fill in the caller.
        api.context.caller = AdminCaller{"192.0.2.1", "192.0.2.1", api.now};
        const std::string reply = answerRawRequest(bytes.str(), api.context);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.file << ": " << reply;
        if (std::string_view(c.status).find("503") != std::string_view::npos) {
            // A connection limited to probes gets 503 too, so the text has to show that the
            // command passed its checks and only lacked a loop.
            EXPECT_NE(reply.find("no game loop to take the command"), std::string::npos) << c.file;
        }
    }
}

}  // namespace skirmish
#endif
