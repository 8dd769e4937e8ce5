#pragma once
// What each request gets: the routes, the limits on a request, and the error
// replies. No socket here, so the unit tests and the fuzz target drive it
// with plain bytes.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "status/admin_routes.h"
#include "status/process_stats.h"
#include "status/snapshot.h"

namespace skirmish {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

constexpr size_t MAX_REQUEST_HEAD_BYTES = 8 * 1024;
constexpr size_t MAX_REQUEST_BODY_BYTES = 1024;
// /healthz answers 503 once the game loop has not turned for this long.
constexpr int64_t HEALTHY_BEAT_MS = 2000;

struct RouteContext {
    std::shared_ptr<const Snapshot> snapshot;  // null before the first publication
    int64_t msSinceBeat = 0;
    std::string_view token;                    // the operator's; empty: none configured
    std::string_view page;                     // the spectator page
    // The process's own figures for /metrics, read when it is served (tests
    // give fixed ones).
    ProcessStats (*processStats)() = readProcessStats;
    // The connection holds a place kept for /healthz and /metrics: any other
    // page is refused (503), so that a full server still answers its probes.
    bool probesOnly = false;
    bool streamRoom = true;  // an /events stream may start; else 503
    // The admin API (its token, guard and queue): set on its listener, which
    // serves /admin only; null on the status listener, which serves no /admin.
    AdminGate* admin = nullptr;
    // The status token's lock-out: a host that keeps sending a wrong token to
    // the pages that read it is refused (429) before its token is compared.
    // Null: no lock-out (the fuzz target's fresh contexts).
    TokenGuard* guard = nullptr;
    AdminCaller caller;  // who sent the request: its host for the lock-outs, its address for the audit
};

struct Routed {
    HttpResponse response;
    bool eventStream = false;     // the response is the head of an SSE stream: messages follow
    bool showAddresses = false;   // the request carried the operator's token
    std::unique_ptr<AdminCommand> command;  // an admin call for the loop: its answer is the response
};

// Applies the limits above to a request parser.
void limitRequest(http::request_parser<http::string_body>& parser);

Routed route(const HttpRequest& request, const RouteContext& context);

// A short text reply (errors and refusals), closing the connection.
HttpResponse plainReply(http::status status, unsigned version, std::string_view text);

// The reply for a request that failed to parse with this error (431 for a
// head over the limit, 413 for a body over it, 400 otherwise).
HttpResponse parseErrorReply(const boost::system::error_code& error);

// One SSE message carrying the snapshot.
std::string eventMessage(const Snapshot& snapshot, bool showAddresses);

// Parses raw bytes as one request and gives the bytes of the reply (or of an
// SSE stream's head and first message), as a connection would send them.
std::string answerRawRequest(std::string_view bytes, const RouteContext& context);

}  // namespace skirmish
