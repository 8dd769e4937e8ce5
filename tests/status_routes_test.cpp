/*
 * Passes raw HTTP request text to answerRawRequest and examines the reply text, with no socket in
 * the tests. context() supplies a RouteContext with the snapshot, heartbeat age, token and page to
 * answer from, and a test changes only the field it is about. Replies are then cut up by
 * statusLine and body, or searched for a header or for the fixture's player address. When the
 * build names a corpus directory, a last test replays its files the same way.
 */
#include <gtest/gtest.h>

#include <string>

#include "status/http_routes.h"
#include "status_fixture.h"

namespace skirmish {

namespace {

// By default a state in which the pages can answer: a snapshot is present and the last beat is 10
// ms old, well inside HEALTHY_BEAT_MS. Fields not set here, such as probesOnly and streamRoom,
// keep their own defaults until a test changes them.
RouteContext context(int64_t msSinceBeat = 10) {
    RouteContext c;
    c.snapshot = sampleSnapshot();
    c.msSinceBeat = msSinceBeat;
    c.token = "s3cret";
    c.page = "<!doctype html><p>page</p>";
    // Fixed figures: the process's own would change between two requests.
    c.processStats = [] { return ProcessStats{}; };
    return c;
}

// If the reply has no line end, find gives npos and the whole text is returned, so a failed
// comparison shows what came back.
std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
// Needs a reply with a complete head: the 4 skips the \r\n\r\n that ends it.
std::string body(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

}  // namespace

TEST(Routes, StatusOfEachRequest) {
    // A request in HTTP/1.0 is answered in HTTP/1.0, while one that cannot be parsed, even an
    // empty one, gets HTTP/1.1. Paths match exactly, so /metrics is found and /metrics/ is not.
    // The 5000-byte body is refused by its declared length alone, since none of it follows. The
    // name of the chunked coding is accepted in any case.
    const struct {
        const char* request;
        const char* status;
    } cases[] = {
        {"GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /status?token=wrong HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"HEAD /status HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /events HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /status HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 405 Method Not Allowed"},
        {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /status HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"BREW /pot HTCPCP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /status HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"", "HTTP/1.1 400 Bad Request"},
        // A body comes whole or chunked; any other coding cannot be read.
        {"GET /status HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"GET /status HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"GET /status HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},  // chunked twice is malformed
        {"POST /status HTTP/1.1\r\nTransfer-Encoding: x-custom\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"GET /status HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(statusLine(answerRawRequest(c.request, context())), c.status) << c.request;
}

TEST(Routes, RequestHeadsOverTheLimitAreRefused) {
    // The filler alone is as long as a whole head may be, so the text around it takes the request
    // over the limit, whether it stands in a header or in the request line.
    const std::string filler(MAX_REQUEST_HEAD_BYTES, 'a');
    EXPECT_EQ(statusLine(answerRawRequest("GET /status HTTP/1.1\r\nX-Filler: " + filler + "\r\n\r\n", context())),
              "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(statusLine(answerRawRequest("GET /" + filler + " HTTP/1.1\r\n\r\n", context())),
              "HTTP/1.1 431 Request Header Fields Too Large");
    // The rest of this head takes 36 bytes, so with a filler 100 below the limit the request ends
    // 64 bytes under it. This shows that a long header is not refused for its length as such.
    const std::string fits(MAX_REQUEST_HEAD_BYTES - 100, 'a');
    EXPECT_EQ(statusLine(answerRawRequest("GET /status HTTP/1.1\r\nX-Filler: " + fits + "\r\n\r\n", context())),
              "HTTP/1.1 200 OK");
}

TEST(Routes, HealthFollowsTheHeartbeat) {
    // The limit itself still counts as healthy: 2000 ms passes, and 2001 ms in the next request
    // fails.
    EXPECT_EQ(statusLine(answerRawRequest("GET /healthz HTTP/1.1\r\n\r\n", context(HEALTHY_BEAT_MS))),
              "HTTP/1.1 200 OK");
    const std::string stale = answerRawRequest("GET /healthz HTTP/1.1\r\n\r\n", context(HEALTHY_BEAT_MS + 1));
    EXPECT_EQ(statusLine(stale), "HTTP/1.1 503 Service Unavailable");
    // The body states the measured age, here HEALTHY_BEAT_MS + 1. The number is written out, so it
    // has to change along with that constant.
    EXPECT_NE(body(stale).find("2001 ms"), std::string::npos) << stale;
    // The beat in this context is fresh, so the two 503 replies below come from the absent
    // snapshot alone. Metrics without a snapshot are refused rather than served with empty
    // figures.
    RouteContext none = context();
    none.snapshot = nullptr;  // nothing published yet
    EXPECT_EQ(statusLine(answerRawRequest("GET /healthz HTTP/1.1\r\n\r\n", none)), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(statusLine(answerRawRequest("GET /metrics HTTP/1.1\r\n\r\n", none)), "HTTP/1.1 503 Service Unavailable");
}

TEST(Routes, AddressesNeedTheToken) {
    const struct {
        const char* request;
        bool shown;
    } cases[] = {
        {"GET /status HTTP/1.1\r\n\r\n", false},
        {"GET /status HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n\r\n", true},
        {"GET /status?token=s3cret HTTP/1.1\r\n\r\n", true},
        {"GET /status HTTP/1.1\r\nAuthorization: Bearer s3cre\r\n\r\n", false},
        {"GET /events?token=s3cret HTTP/1.1\r\n\r\n", true},
        {"GET /events HTTP/1.1\r\n\r\n", false},
        {"GET /metrics?token=s3cret HTTP/1.1\r\n\r\n", false},  // never in metrics
    };
    for (const auto& c : cases) {
        const std::string reply = answerRawRequest(c.request, context());
        EXPECT_EQ(reply.find("127.0.0.1:4000") != std::string::npos, c.shown) << c.request << reply;
    }
    RouteContext open = context();
    open.token = "";  // no token configured: nothing unlocks them
    // Both the configured token and the given one are empty here. Equal text must not count as a
    // match, or a server without a token would show the addresses to anyone who sends "token=".
    EXPECT_EQ(answerRawRequest("GET /status?token= HTTP/1.1\r\n\r\n", open).find("127.0.0.1:4000"),
              std::string::npos);
}

// No token: everything but the addresses. The operator's token: the addresses
// too. Any other token on a page that reads one: 401, so a mistyped token is
// not mistaken for a match whose addresses are hidden.
TEST(Routes, AWrongTokenIsRefused) {
    // The Basic header holds no bearer token, so that request is treated as one without a token:
    // 200 with the addresses hidden, not 401. HEAD is held to the same rule as GET, and the page
    // at / refuses a wrong token just as /status and /events do.
    const struct {
        const char* request;
        const char* configured;  // the operator's token; empty: none
        const char* status;
        bool shown;
    } cases[] = {
        {"GET /status HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", false},
        {"GET /status HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", true},
        {"GET /status HTTP/1.1\r\nAuthorization: bearer s3cret\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", true},
        {"GET /status HTTP/1.1\r\nAuthorization: BEARER s3cret\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", true},
        {"GET /status HTTP/1.1\r\nAuthorization: bearer wrong\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"GET /status?token=s3cret HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", true},
        {"GET /status HTTP/1.1\r\nAuthorization: Bearer s3cre\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"GET /status HTTP/1.1\r\nAuthorization: Bearer s3cretX\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"GET /status?token=wrong HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"HEAD /status?token=wrong HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"GET /events?token=wrong HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"GET /?token=wrong HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 401 Unauthorized", false},
        {"GET /status?token= HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", false},  // empty: no token
        {"GET /status HTTP/1.1\r\nAuthorization: Basic czNjcmV0\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", false},
        // No token configured: none is right.
        {"GET /status?token=s3cret HTTP/1.1\r\n\r\n", "", "HTTP/1.1 401 Unauthorized", false},
        {"GET /status HTTP/1.1\r\n\r\n", "", "HTTP/1.1 200 OK", false},
        // Pages that never name a player read no token.
        {"GET /metrics?token=wrong HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", false},
        {"GET /healthz?token=wrong HTTP/1.1\r\n\r\n", "s3cret", "HTTP/1.1 200 OK", false},
    };
    for (const auto& c : cases) {
        // A fresh context for each row, of which only the operator's token is replaced.
        RouteContext routes = context();
        routes.token = c.configured;
        const std::string reply = answerRawRequest(c.request, routes);
        EXPECT_EQ(statusLine(reply), c.status) << c.request;
        EXPECT_EQ(reply.find("127.0.0.1:4000") != std::string::npos, c.shown) << c.request << reply;
        // HTTP requires a 401 to say how to authenticate, so the header is looked for in exactly
        // the rows that expect that status.
        if (std::string(c.status).ends_with("401 Unauthorized")) {
            EXPECT_NE(reply.find("WWW-Authenticate: Bearer"), std::string::npos) << c.request << reply;
        }
    }
}

TEST(Routes, ContentOfEachPage) {
    // Kept for the HEAD check further down, which needs the length of this body.
    const std::string metrics = answerRawRequest("GET /metrics HTTP/1.1\r\n\r\n", context());
    EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    // The newline in the pattern ends the number, so a count of 20 or more would not match.
    EXPECT_NE(body(metrics).find("skirmish_players 2\n"), std::string::npos);
    EXPECT_EQ(body(answerRawRequest("GET / HTTP/1.1\r\n\r\n", context())), "<!doctype html><p>page</p>");
    const std::string events = answerRawRequest("GET /events HTTP/1.1\r\n\r\n", context());
    EXPECT_NE(events.find("Content-Type: text/event-stream"), std::string::npos);
    // rfind with position 0 can match only at the very start, so the body has to open with the
    // event's data. The 7 is the sequence number of the fixture's snapshot.
    EXPECT_EQ(body(events).rfind("data: {\"sequence\":7,", 0), 0u) << events;
    // In an event stream a blank line completes an event. Without it a browser would go on
    // collecting lines and deliver nothing to the page.
    EXPECT_TRUE(events.ends_with("\n\n"));
    // HEAD gets the headers of the GET reply and no body, so Content-Length still has to be the
    // size of the full metrics text. The two separate renderings have equal length because
    // context() fixes the process figures.
    const std::string head = answerRawRequest("HEAD /metrics HTTP/1.1\r\n\r\n", context());
    EXPECT_EQ(body(head), "");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body(metrics).size())), std::string::npos) << head;
    // A refused method is answered with the list of those that are accepted.
    const std::string refused = answerRawRequest("PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", context());
    EXPECT_NE(refused.find("Allow: GET, HEAD"), std::string::npos);
}

// No reply is sniffed for another type than it says, and the page is never
// shown inside another site's frame.
TEST(Routes, HeadersAgainstSniffingAndFraming) {
    // Besides the pages, the list holds a path that gives 404 and a token that gives 401, because
    // error replies need the header as well.
    for (const char* target : {"/", "/status", "/metrics", "/healthz", "/events", "/nothing", "/status?token=wrong"}) {
        const std::string reply = answerRawRequest("GET " + std::string(target) + " HTTP/1.1\r\n\r\n", context());
        // The line ends on both sides make this a header line of its own, not a piece of some
        // other value.
        EXPECT_NE(reply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << target << reply;
    }
    const std::string page = answerRawRequest("GET / HTTP/1.1\r\n\r\n", context());
    const size_t policy = page.find("\r\nContent-Security-Policy: ");
    // Must stop here when the header is absent, because substr below throws on a position of npos.
    ASSERT_NE(policy, std::string::npos) << page;
    // The position found is that of the line end before the header. The search for the header's
    // own end starts 2 further on; from the position itself it would find the same \r\n again and
    // cut out an empty string.
    const std::string value = page.substr(policy, page.find("\r\n", policy + 2) - policy);
    // This directive is the one that forbids framing, while the next limits what the page loads by
    // default to its own origin.
    EXPECT_NE(value.find("frame-ancestors 'none'"), std::string::npos) << value;
    EXPECT_NE(value.find("default-src 'self'"), std::string::npos) << value;
}

// A connection on a place kept for probes is answered on /healthz and
// /metrics only; a stream past the limit of streams is refused.
TEST(Routes, KeptPlacesAndFullStreams) {
    RouteContext kept = context();
    kept.probesOnly = true;
    // The kind of connection is decided before the path is looked up: even /nothing gets 503 here,
    // where an ordinary connection gets 404.
    const struct {
        const char* target;
        const char* status;
    } cases[] = {
        {"/healthz", "HTTP/1.1 200 OK"},
        {"/metrics", "HTTP/1.1 200 OK"},
        {"/status", "HTTP/1.1 503 Service Unavailable"},
        {"/events", "HTTP/1.1 503 Service Unavailable"},
        {"/", "HTTP/1.1 503 Service Unavailable"},
        {"/nothing", "HTTP/1.1 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        const std::string reply = answerRawRequest("GET " + std::string(c.target) + " HTTP/1.1\r\n\r\n", kept);
        EXPECT_EQ(statusLine(reply), c.status) << c.target;
        // The refusal is temporary, so the reply tells the client to wait one second before it
        // tries again.
        if (std::string(c.status).ends_with("503 Service Unavailable")) {
            EXPECT_NE(reply.find("Retry-After: 1\r\n"), std::string::npos) << reply;
        }
    }
    RouteContext full = context();
    // Lack of room for streams concerns /events alone: with this same context /status still
    // answers 200 at the end of the test.
    full.streamRoom = false;
    const std::string refused = answerRawRequest("GET /events HTTP/1.1\r\n\r\n", full);
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(body(refused), "too many event streams\n");
    EXPECT_EQ(statusLine(answerRawRequest("GET /status HTTP/1.1\r\n\r\n", full)), "HTTP/1.1 200 OK");
}

}  // namespace skirmish

#ifdef SKIRMISH_STATUS_CORPUS
#include <filesystem>
#include <fstream>
#include <sstream>

namespace skirmish {

// The fuzz target's seed corpus, replayed by the ordinary test command.
TEST(Routes, FuzzCorpusGetsHttpReplies) {
    // Counts the replayed files, so that an empty directory fails the test instead of passing with
    // nothing tried.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SKIRMISH_STATUS_CORPUS)) {
        // Binary mode hands the bytes over as they are, because a translated line end would make
        // it a different request.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        // For an empty file this sets the stream's fail bit, but str() still returns an empty
        // string, which is a usable request text here.
        bytes << in.rdbuf();
        const std::string reply = answerRawRequest(bytes.str(), context());
        // The inputs can hold anything, so no particular status is expected. What must hold is
        // that the reply begins like an HTTP/1 status line, which rules out an empty one.
        EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0) << "no corpus in " << SKIRMISH_STATUS_CORPUS;
}

}  // namespace skirmish
#endif
