#include "status/http_routes.h"

#include <sstream>

#include "status/access_token.h"
#include "status/metrics_text.h"
#include "status/status_json.h"

namespace skirmish {

namespace {

constexpr const char* SERVER_NAME = "skirmish-server";

// The fields every answer carries.
HttpResponse head(http::status status, unsigned version, std::string_view contentType) {
    HttpResponse res{status, version};
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");  // each answer is what its type says, never sniffed
    return res;
}

HttpResponse reply(http::status status, unsigned version, std::string_view contentType, std::string body) {
    HttpResponse res = head(status, version, contentType);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

enum class TokenCheck { None, Right, Wrong, Locked };

// A request without a token (or with an empty one) sees everything but the
// addresses; one with the status token sees them too; any other token, the
// admin token among them, is refused (401), so that a mistyped token is not
// taken for a match shown without addresses. Every wrong token counts against
// its host, and a host locked out is refused before its token is compared, so
// that no page here is an oracle for any token. *retryAfter: when Locked.
TokenCheck checkToken(const HttpRequest& request, const RouteContext& context, int* retryAfter) {
    const auto authorization = request.find(http::field::authorization);
    std::string_view header;
    if (authorization != request.end()) header = std::string_view(authorization->value().data(), authorization->value().size());
    const std::string_view target(request.target().data(), request.target().size());
    const std::string given = requestToken(header, target);
    if (given.empty()) return TokenCheck::None;
    TokenGuard* guard = context.guard;
    if (guard != nullptr && !guard->mayTry(context.caller.host, context.caller.now, retryAfter)) {
        return TokenCheck::Locked;
    }
    if (!tokensEqual(context.token, given)) {
        if (guard != nullptr) guard->failed(context.caller.host, context.caller.now);
        return TokenCheck::Wrong;
    }
    if (guard != nullptr) guard->succeeded(context.caller.host, context.caller.now);
    return TokenCheck::Right;
}

// The answer on a connection the server could only take on a place kept for
// probes and scrapes, or to a stream past the limit of streams.
HttpResponse busyReply(unsigned version, std::string_view why) {
    HttpResponse res = plainReply(http::status::service_unavailable, version, why);
    res.set(http::field::retry_after, "1");
    return res;
}

// Whether every transfer coding of the request is one this server reads: a
// body arrives whole or chunked, and nothing else.
bool knownTransferCoding(const HttpRequest& request) {
    const auto [first, last] = request.equal_range(http::field::transfer_encoding);
    int codings = 0;
    for (auto field = first; field != last; ++field) {
        for (const auto& coding : http::token_list(field->value())) {
            if (++codings > 1 || !boost::beast::iequals(coding, "chunked")) return false;
        }
    }
    return true;
}

Routed routeGet(const HttpRequest& request, const RouteContext& context, std::string_view path) {
    const unsigned version = request.version();
    Routed out;
    if (context.probesOnly && path != "/healthz" && path != "/metrics") {
        out.response = busyReply(version, "too many connections");
        return out;
    }
    if (path == "/healthz") {
        const bool healthy = context.snapshot != nullptr && context.msSinceBeat <= HEALTHY_BEAT_MS;
        out.response = reply(healthy ? http::status::ok : http::status::service_unavailable, version,
                             "text/plain; charset=utf-8",
                             healthy ? "ok\n"
                                     : "game loop silent for " + std::to_string(context.msSinceBeat) + " ms\n");
        return out;
    }
    // The pages that read the token: the spectator page passes it on to /events.
    if (path == "/" || path == "/status" || path == "/events") {
        int retryAfter = 0;
        const TokenCheck check = checkToken(request, context, &retryAfter);
        if (check == TokenCheck::Locked) {
            out.response = plainReply(http::status::too_many_requests, version,
                                      "too many wrong tokens from this host: try again later");
            out.response.set(http::field::retry_after, std::to_string(retryAfter));
            return out;
        }
        if (check == TokenCheck::Wrong) {
            out.response = plainReply(http::status::unauthorized, version, "wrong token");
            out.response.set(http::field::www_authenticate, "Bearer error=\"invalid_token\"");
            return out;
        }
        out.showAddresses = check == TokenCheck::Right;
    }
    if (path == "/") {
        out.response = reply(http::status::ok, version, "text/html; charset=utf-8", std::string(context.page));
        // Its own script and style only, and never inside another site's frame.
        out.response.set("Content-Security-Policy",
                         "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                         "frame-ancestors 'none'");
        return out;
    }
    if (path != "/metrics" && path != "/status" && path != "/events") {
        out.response = plainReply(http::status::not_found, version, "no such page: " + std::string(path));
        return out;
    }
    if (context.snapshot == nullptr) {
        out.response = plainReply(http::status::service_unavailable, version, "no snapshot published yet");
        return out;
    }
    if (path == "/metrics") {
        // The process figures are read here, on the status thread.
        out.response = reply(http::status::ok, version, METRICS_CONTENT_TYPE,
                             renderMetrics(*context.snapshot, context.processStats()));
    } else if (path == "/status") {
        out.response = reply(http::status::ok, version, "application/json",
                             renderStatusJson(*context.snapshot,
                                              out.showAddresses ? Addresses::Shown : Addresses::Hidden));
    } else if (!context.streamRoom) {
        out.response = busyReply(version, "too many event streams");
    } else {
        // The stream's head: no length, the messages follow until either side closes.
        out.eventStream = true;
        out.response = head(http::status::ok, version, "text/event-stream");
        out.response.keep_alive(false);
    }
    return out;
}

}  // namespace

void limitRequest(http::request_parser<http::string_body>& parser) {
    parser.header_limit(MAX_REQUEST_HEAD_BYTES);
    parser.body_limit(MAX_REQUEST_BODY_BYTES);
}

HttpResponse plainReply(http::status status, unsigned version, std::string_view text) {
    HttpResponse res = reply(status, version, "text/plain; charset=utf-8", std::string(text) + "\n");
    res.keep_alive(false);
    return res;
}

HttpResponse parseErrorReply(const boost::system::error_code& error) {
    if (error == http::error::header_limit) {
        return plainReply(http::status::request_header_fields_too_large, 11, "request head over 8 KiB");
    }
    if (error == http::error::body_limit) return plainReply(http::status::payload_too_large, 11, "request body too large");
    return plainReply(http::status::bad_request, 11, "malformed request: " + error.message());
}

Routed route(const HttpRequest& request, const RouteContext& context) {
    const std::string_view path = targetPath(std::string_view(request.target().data(), request.target().size()));
    if (!knownTransferCoding(request)) {
        Routed out;
        // The body's end is unknown, so the connection ends with the answer.
        out.response = plainReply(http::status::not_implemented, request.version(), "unknown transfer coding");
        return out;
    }
    if (context.admin != nullptr) {
        Routed out;
        if (!isAdminPath(path)) {
            out.response = adminPathOnlyReply(request.version());
            return out;
        }
        AdminRouted admin = routeAdmin(request, *context.admin, context.caller);
        out.response = std::move(admin.response);
        out.command = std::move(admin.command);
        if (!request.keep_alive()) out.response.keep_alive(false);
        return out;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Routed out;
        out.response = plainReply(http::status::method_not_allowed, request.version(),
                                  "method not allowed: " + std::string(request.method_string()));
        out.response.set(http::field::allow, "GET, HEAD");
        return out;
    }
    Routed out = routeGet(request, context, path);
    if (request.method() == http::verb::head) {
        out.eventStream = false;  // the head alone, no messages
        out.response.body().clear();  // Content-Length keeps the GET's size
    }
    if (!request.keep_alive()) out.response.keep_alive(false);
    return out;
}

std::string eventMessage(const Snapshot& snapshot, bool showAddresses) {
    std::string message = "data: ";
    message += renderStatusJson(snapshot, showAddresses ? Addresses::Shown : Addresses::Hidden);
    message += "\n\n";
    return message;
}

std::string answerRawRequest(std::string_view bytes, const RouteContext& context) {
    http::request_parser<http::string_body> parser;
    limitRequest(parser);
    parser.eager(true);
    boost::system::error_code error;
    const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (!error && !parser.is_done()) {
        if (used < bytes.size()) {
            parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
        }
        if (!error && !parser.is_done()) parser.put_eof(error);
    }
    std::ostringstream out;
    if (error) {
        out << parseErrorReply(error);
        return out.str();
    }
    const Routed routed = route(parser.get(), context);
    if (routed.command != nullptr) {
        // Only a game loop answers a command: without one it is refused, as
        // the server does when the loop does not answer in time.
        out << adminReply(parser.get().version(), AdminOutcome{AdminOutcome::Kind::NoLoop});
        return out.str();
    }
    out << routed.response;
    if (routed.eventStream && context.snapshot != nullptr) out << eventMessage(*context.snapshot, routed.showAddresses);
    return out.str();
}

}  // namespace skirmish
