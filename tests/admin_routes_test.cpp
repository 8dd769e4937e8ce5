// The admin API's routes without a socket: the command each call becomes,
// what is refused before the token is read, and the lock-out of a host that
// keeps getting the token wrong, on a clock the test sets.
#include <gtest/gtest.h>

#include <string>

#include "status/admin_guard.h"
#include "status/http_routes.h"

namespace skirmish {

namespace {

constexpr const char* TOKEN = "adm1n";

// The parts one after the other (GCC 12 misreads chains of operator+ on strings).
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out.append(part);
    return out;
}

HttpRequest requestOf(http::verb verb, const std::string& target, const std::string& body = "",
                      const std::string& authorization = std::string("Bearer ") + TOKEN) {
    HttpRequest request{verb, target, 11};
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    request.body() = body;
    request.prepare_payload();
    return request;
}

struct Api {
    AdminQueue queue;
    AdminGate gate;
    RouteContext context;
    AdminGuard::Clock::time_point now{std::chrono::hours(1)};

    Api() {
        gate.token = TOKEN;
        gate.queue = &queue;
        context.admin = &gate;
        context.token = "viewer";
    }
    Routed route(const HttpRequest& request) {
        context.caller = AdminCaller{"192.0.2.1", "192.0.2.1", now};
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
        {http::verb::post, "/admin/bans", R"({"address":"::1"})", AdminCommand::Kind::Ban, 0, 0, "::1", ""},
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
        EXPECT_EQ(routed.command->range, c.range) << c.body;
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

// Refused before any command: no admin API, a connection on a probe's place,
// a token missing, wrong or in the address (counted), a method or path the
// API does not have.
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
    };
    for (const auto& c : cases) {
        const Routed routed = api.route(requestOf(c.verb, c.target, "", c.authorization));
        EXPECT_EQ(routed.command, nullptr) << c.target;
        EXPECT_EQ(routed.response.result(), c.status) << c.target << " " << c.authorization;
        api.gate.guard.succeeded("192.0.2.1");  // each case from a fresh start
    }
    EXPECT_EQ(api.queue.unauthorized.load(), 6u);

    api.context.probesOnly = true;
    EXPECT_EQ(api.route(requestOf(http::verb::get, "/admin/bans")).response.result(),
              http::status::service_unavailable);
    api.context.probesOnly = false;
    api.gate.token.clear();
    EXPECT_EQ(api.route(requestOf(http::verb::get, "/admin/bans")).response.result(), http::status::not_found);
    EXPECT_EQ(api.route(requestOf(http::verb::post, "/admin/end")).response.result(),
              http::status::method_not_allowed);
}

// The admin token shows the addresses, as the status token does.
TEST(AdminRoutes, TheAdminTokenShowsWhatTheStatusTokenShows) {
    Api api;
    for (const char* authorization : {"Bearer viewer", "Bearer adm1n"}) {
        EXPECT_TRUE(api.route(requestOf(http::verb::get, "/status", "", authorization)).showAddresses) << authorization;
    }
    EXPECT_FALSE(api.route(requestOf(http::verb::get, "/status", "", "")).showAddresses);
}

TEST(AdminGuard, AHostThatKeepsFailingIsLockedOutForLongerEachTime) {
    AdminGuard guard;
    const AdminGuard::Clock::time_point start{std::chrono::hours(1)};
    int retry = 0;
    for (int i = 0; i < AdminGuard::FREE_FAILURES; ++i) {
        EXPECT_TRUE(guard.mayTry("a", start, &retry)) << i;
        guard.failed("a", start);
    }
    EXPECT_TRUE(guard.mayTry("a", start, &retry));
    guard.failed("a", start);  // the first past the free ones: locked for 1 s
    EXPECT_FALSE(guard.mayTry("a", start + std::chrono::milliseconds(999), &retry));
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(guard.mayTry("b", start, &retry)) << "another host is not locked";
    AdminGuard::Clock::time_point now = start + std::chrono::seconds(1);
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
    guard.succeeded("a");
    EXPECT_TRUE(guard.mayTry("a", now, &retry));
    for (int i = 0; i <= AdminGuard::FREE_FAILURES; ++i) guard.failed("c", start);
    EXPECT_FALSE(guard.mayTry("c", start, &retry));
    guard.failed("c", start + AdminGuard::FORGET_AFTER);
    EXPECT_TRUE(guard.mayTry("c", start + AdminGuard::FORGET_AFTER, &retry));
}

TEST(AdminGuard, TheRecordsStayBoundedWhateverTheNumberOfHosts) {
    AdminGuard guard;
    const AdminGuard::Clock::time_point start{std::chrono::hours(1)};
    for (size_t i = 0; i < AdminGuard::MAX_HOSTS + 100; ++i) {
        guard.failed(joined({"h", std::to_string(i)}), start + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(guard.hostsTracked(), AdminGuard::MAX_HOSTS);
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
        Api api;
        std::ifstream in(std::filesystem::path(SKIRMISH_STATUS_CORPUS) / c.file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ASSERT_FALSE(bytes.str().empty()) << c.file;
        api.context.caller = AdminCaller{"192.0.2.1", "192.0.2.1", api.now};
        const std::string reply = answerRawRequest(bytes.str(), api.context);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.file << ": " << reply;
        if (std::string_view(c.status).find("503") != std::string_view::npos) {
            EXPECT_NE(reply.find("no game loop to take the command"), std::string::npos) << c.file;
        }
    }
}

}  // namespace skirmish
#endif
