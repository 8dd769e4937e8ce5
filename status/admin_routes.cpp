/*
 * Turns admin HTTP requests into commands for the game loop, and the loop's outcomes into JSON
 * replies. A request passes the per-host lock-out first, then the token check, and only then are
 * its path, method and fields read. The result holds either a checked command beside a default
 * response, or a null command and a finished error response, so a caller tells them apart by the
 * command. Nothing here pushes a command or waits for its outcome; the queue is touched for its
 * refusal counters alone.
 */
#include "status/admin_routes.h"

#include <boost/json.hpp>
#include <optional>

#include "protocol/ban_list.h"
#include "status/access_token.h"
#include "status/repeated_key.h"

namespace skirmish {

namespace http = boost::beast::http;
namespace json = boost::json;
using Response = http::response<http::string_body>;
using Request = http::request<http::string_body>;

namespace {

// Errors and outcomes are both built here, so they carry the same headers. no-store keeps ban
// lists and addresses out of caches on the way.
Response jsonReply(unsigned version, unsigned status, const std::string& json) {
    Response res{static_cast<http::status>(status), version};
    res.set(http::field::server, "skirmish-server");
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = json + "\n";
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    return res;
}

AdminRendered rendered(unsigned status, const json::object& body) { return AdminRendered{status, json::serialize(body)}; }

AdminRendered failure(unsigned status, const std::string& why) { return rendered(status, json::object{{"error", why}}); }

}  // namespace

AdminRendered renderOutcome(const AdminOutcome& outcome) {
    using Kind = AdminOutcome::Kind;
    // Looked at before the kind: such an outcome still carries its ordinary kind, and would
    // otherwise be answered as a plain 200.
    if (outcome.notSaved) return failure(500, "in force, not saved: " + *outcome.notSaved);
    const std::string range = outcome.range.value_or("");
    switch (outcome.kind) {
        case Kind::Kicked: {
            json::object body{{"kicked", outcome.id}};
            if (outcome.range) {
                body["address"] = *outcome.range;
                body["scope"] = outcome.scope;
                body["seconds"] = outcome.seconds;
            } else {
                // A null address says the player was kicked but nothing was banned; scope and
                // seconds are then left out, as there is no ban for them to describe.
                body["address"] = nullptr;
            }
            return rendered(200, body);
        }
        case Kind::Banned:
            return rendered(200, json::object{{"banned", range}, {"seconds", outcome.seconds}, {"reason", outcome.reason}});
        case Kind::Unbanned: return rendered(200, json::object{{"unbanned", range}});
        case Kind::BansListed: {
            json::array list;
            for (const AdminOutcome::Listed& ban : outcome.bans) {
                json::object entry{{"address", ban.range}, {"reason", ban.reason}};
                if (ban.secondsLeft) {
                    entry["seconds_left"] = *ban.secondsLeft;
                } else {
                    // The key stays present as null for a ban without an end, so a client can't
                    // mistake it for one with 0 seconds left.
                    entry["seconds_left"] = nullptr;
                }
                list.push_back(std::move(entry));
            }
            return rendered(200, json::object{{"bans", std::move(list)}});
        }
        case Kind::Ended: return rendered(200, json::object{{"ended", true}});
        case Kind::AlreadyEnded: return failure(409, "the match has already ended");
        case Kind::NoSuchPlayer: return failure(404, "no player " + std::to_string(outcome.id));
        case Kind::NoSuchBan: return failure(404, "no ban on " + range);
        case Kind::QueueFull: return failure(503, "too many admin commands waiting for the game loop");
        case Kind::LoopLate: return failure(503, "the game loop did not answer in time");
        case Kind::NoLoop: return failure(503, "no game loop to take the command");
        // Leaves the switch for the 500 below, where a value outside the enumeration would end up
        // too.
        case Kind::Unknown: break;
    }
    return failure(500, "unknown command");
}

Response adminReply(unsigned version, const AdminOutcome& outcome) {
    const AdminRendered out = renderOutcome(outcome);
    return jsonReply(version, out.status, out.json);
}

Response adminPathOnlyReply(unsigned version) {
    return jsonReply(version, 404, json::serialize(json::object{{"error", "only /admin is served here"}}));
}

namespace {

// A year: the longest ban with an end, as the longest time an option takes.
constexpr int64_t MAX_BAN_SECONDS = 365LL * 24 * 3600;

Response errorReply(http::status status, unsigned version, const std::string& why) {
    const AdminRendered out = failure(static_cast<unsigned>(status), why);
    return jsonReply(version, out.status, out.json);
}

// A request body's fields, checked one by one; the first problem is kept.
class Fields {
public:
    // Names are checked before any value is read, so an unknown name wins over a bad value: {"id":
    // 0, "secs": 5} is answered with "unknown field 'secs'". The object is held by reference and
    // must outlive this one.
    Fields(const json::object& object, std::initializer_list<const char*> known) : object_(object) {
        for (const auto& member : object) {
            bool listed = false;
            for (const char* name : known) listed = listed || member.key() == name;
            if (!listed && problem_.empty()) problem_ = "unknown field '" + std::string(member.key()) + "'";
        }
    }
    // A whole number from min to max; `fallback` when absent (nullopt: required).
    int64_t whole(const char* name, int64_t min, int64_t max, std::optional<int64_t> fallback) {
        const json::value* value = object_.if_contains(name);
        if (value == nullptr) {
            if (!fallback) fail(name, "is missing");
            return fallback.value_or(0);
        }
        // A number written as 5.0 or 1e2 is parsed as a double and refused, and so is one too
        // large for int64. An explicit null is present, so it gets this error and not the
        // fallback.
        if (value->is_int64() && value->as_int64() >= min && value->as_int64() <= max) return value->as_int64();
        fail(name, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        // Only a filler: the caller must look at problem() before it uses any value read.
        return 0;
    }
    // Text of printable characters, at most maxBytes; `fallback` when absent (nullopt: required).
    std::string text(const char* name, size_t maxBytes, std::optional<std::string> fallback) {
        const json::value* value = object_.if_contains(name);
        if (value == nullptr) {
            if (!fallback) fail(name, "is missing");
            return fallback.value_or("");
        }
        if (!value->is_string()) {
            fail(name, "must be a string");
            return {};
        }
        const json::string& s = value->as_string();
        if (s.size() > maxBytes) {
            fail(name, "is longer than " + std::to_string(maxBytes) + " bytes");
            return {};
        }
        for (const char c : s) {
            // Without the cast, where char is signed, the bytes of non-ASCII UTF-8 text would be
            // negative and pass for control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                fail(name, "holds a control character");
                return {};
            }
        }
        return std::string(s.data(), s.size());
    }
    const std::string& problem() const { return problem_; }

private:
    void fail(const char* name, const std::string& why) {
        if (problem_.empty()) problem_ = "field '" + std::string(name) + "' " + why;
    }
    const json::object& object_;
    std::string problem_;
};

// The body as a JSON object, strictly read; else why not.
std::optional<json::object> bodyObject(const Request& request, std::string* why) {
    // Comes before the parse, so an oversized body costs no parsing.
    if (request.body().size() > MAX_ADMIN_BODY_BYTES) {
        *why = "body longer than " + std::to_string(MAX_ADMIN_BODY_BYTES) + " bytes";
        return std::nullopt;
    }
    boost::system::error_code ec;
    // With an error code, malformed text is reported and not thrown. An empty body fails here too,
    // so a call whose fields are all optional would still need {}.
    json::value value = json::parse(request.body(), ec);
    if (ec) {
        *why = "body is not JSON: " + ec.message();
        return std::nullopt;
    }
    if (!value.is_object()) {
        *why = "body is not a JSON object";
        return std::nullopt;
    }
    // The parser keeps a repeated key's last value, which a reader of the
    // body (or a filter in front of the API) may not: refused.
    if (const std::optional<std::string> repeated = repeatedJsonKey(request.body())) {
        *why = "field '" + *repeated + "' is given twice";
        return std::nullopt;
    }
    return std::move(value.as_object());
}

std::unique_ptr<AdminCommand> commandOf(AdminCommand::Kind kind, const AdminCaller& caller) {
    auto command = std::make_unique<AdminCommand>();
    command->kind = kind;
    command->requester = caller.address;
    return command;
}

// A checked command, or the 4xx that says what is wrong with the call.
AdminRouted routeCall(const Request& request, std::string_view path, const AdminCaller& caller) {
    const unsigned version = request.version();
    const http::verb method = request.method();
    // A 405 reply has to name the methods that do work, in its Allow header.
    const auto notAllowed = [&](const char* allow) {
        AdminRouted out{errorReply(http::status::method_not_allowed, version,
                                   "method not allowed: " + std::string(request.method_string())),
                        nullptr};
        out.response.set(http::field::allow, allow);
        return out;
    };
    const auto bad = [&](const std::string& why) {
        return AdminRouted{errorReply(http::status::bad_request, version, why), nullptr};
    };
    // Other calls never have their body read, so whatever is sent along with a GET, a DELETE or
    // /admin/end is ignored.
    const bool withBody = path == "/admin/kick" || (path == "/admin/bans" && method == http::verb::post);
    std::optional<json::object> body;
    std::string why;
    if (path == "/admin/kick" || path == "/admin/end") {
        if (method != http::verb::post) return notAllowed("POST");
    } else if (path == "/admin/bans") {
        if (method != http::verb::get && method != http::verb::post && method != http::verb::delete_) {
            return notAllowed("GET, POST, DELETE");
        }
    } else {
        return AdminRouted{errorReply(http::status::not_found, version, "no such admin call: " + std::string(path)),
                           nullptr};
    }
    if (withBody) {
        body = bodyObject(request, &why);
        if (!body) return bad(why);
    }
    if (path == "/admin/kick") {
        Fields fields(*body, {"id", "seconds", "scope"});
        auto command = commandOf(AdminCommand::Kind::Kick, caller);
        // 127 is the highest id a PlayerId (int8_t) can hold, so the loop can narrow the value
        // without changing it.
        command->id = static_cast<int>(fields.whole("id", 1, 127, std::nullopt));
        command->seconds = fields.whole("seconds", 0, MAX_BAN_SECONDS, 60);
        const std::string scope = fields.text("scope", 16, std::string("endpoint"));
        // One check covers all three reads, and the earliest problem is told: with id 200 and a
        // numeric scope, the id is reported. It must precede the scope's parsing, which would
        // otherwise judge the empty text left by a failed read.
        if (!fields.problem().empty()) return bad(fields.problem());
        if (!parseKickScope(scope, &command->scope, &why)) return bad("field 'scope': " + why);
        return AdminRouted{{}, std::move(command)};
    }
    if (path == "/admin/end") return AdminRouted{{}, commandOf(AdminCommand::Kind::End, caller)};
    // From here on the path can only be /admin/bans, and the method GET, POST or DELETE.
    if (method == http::verb::get) return AdminRouted{{}, commandOf(AdminCommand::Kind::ListBans, caller)};
    if (method == http::verb::post) {
        Fields fields(*body, {"address", "seconds", "reason"});
        auto command = commandOf(AdminCommand::Kind::Ban, caller);
        const std::string range = fields.text("address", 64, std::nullopt);
        // Absent means 0, a ban until lifted, where a kick without seconds gets 60.
        command->seconds = fields.whole("seconds", 0, MAX_BAN_SECONDS, 0);
        command->reason = fields.text("reason", MAX_BAN_REASON_BYTES, std::string());  // held to banReasonAcceptable's rules
        if (!fields.problem().empty()) return bad(fields.problem());
        if (!parseBanRange(range, &command->range, &why)) return bad("field 'address': " + why);
        return AdminRouted{{}, std::move(command)};
    }
    // What is left is DELETE, which names its range in the query. The value is percent-decoded, so
    // a slash may come as %2F.
    const std::string_view target(request.target().data(), request.target().size());
    const std::optional<std::string> address = queryParameter(target, "address");
    if (!address || address->empty()) return bad("parameter 'address' is missing");
    auto command = commandOf(AdminCommand::Kind::Unban, caller);
    if (!parseBanRange(*address, &command->range, &why)) return bad("parameter 'address': " + why);
    return AdminRouted{{}, std::move(command)};
}

}  // namespace

// The slash in the prefix keeps a path such as /administer out. "/admin" itself counts as an admin
// path though it names no call: it needs the token, then gets a 404.
bool isAdminPath(std::string_view path) { return path == "/admin" || path.starts_with("/admin/"); }

AdminRouted routeAdmin(const Request& request, AdminGate& gate, const AdminCaller& caller) {
    const unsigned version = request.version();
    int retryAfter = 0;
    // A locked-out host is turned away even with the right token. The refusal isn't recorded as a
    // failure, so asking again does not lengthen the lock.
    if (!gate.guard.mayTry(caller.host, caller.now, &retryAfter)) {
        // Relaxed order is enough for a bare count, as no other data is published through it.
        if (gate.queue != nullptr) gate.queue->throttled.fetch_add(1, std::memory_order_relaxed);
        AdminRouted out{errorReply(http::status::too_many_requests, version,
                                   "too many wrong tokens from this host: try again later"),
                        nullptr};
        out.response.set(http::field::retry_after, std::to_string(retryAfter));
        out.response.keep_alive(false);
        return out;
    }
    const std::string_view target(request.target().data(), request.target().size());
    const auto authorization = request.find(http::field::authorization);
    const std::string given =
        authorization == request.end()
            ? std::string()
            : bearerToken(std::string_view(authorization->value().data(), authorization->value().size()));
    // A token in the address would be kept in histories and logs along the way: never taken.
    const bool inQuery = queryParameter(target, "token").has_value();
    // A token in the query is refused even when the header holds the right one. A request with no
    // token at all counts as a failure as well: five are free, and the sixth locks the host for
    // one second. With no token configured, nothing matches and every request ends here.
    if (inQuery || !tokensEqual(gate.token, given)) {
        gate.guard.failed(caller.host, caller.now);
        if (gate.queue != nullptr) gate.queue->unauthorized.fetch_add(1, std::memory_order_relaxed);
        const char* why = inQuery        ? "the admin token goes in an Authorization: Bearer header, never in the address"
                          : given.empty() ? "an admin token is needed (Authorization: Bearer TOKEN)"
                                          : "wrong admin token";
        AdminRouted out{errorReply(http::status::unauthorized, version, why), nullptr};
        out.response.set(http::field::www_authenticate, "Bearer realm=\"skirmish admin\"");
        return out;
    }
    gate.guard.succeeded(caller.host, caller.now);
    // Without a '?' find gives npos, and substr then keeps the whole target. A 400, 404 or 405
    // from this call is not counted against the host, since the guard is not told of it.
    return routeCall(request, std::string_view(target).substr(0, target.find('?')), caller);
}

}  // namespace skirmish
