/*
 * Turns one parsed operator command into one HTTP exchange and prints the outcome. runAdmin checks
 * the token file and the status address before it touches the network, has callOf pick verb,
 * target and body, then sends the request and reads the answer. A 2xx answer that is a JSON object
 * goes to describe, which words it by the kind of request. describe may throw on an unexpected
 * shape, and runAdmin relies on that to fall back to the raw body.
 */
#include "tools/cli/cli_admin.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "status/access_token.h"
#include "status/listen_address.h"

namespace skirmish {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

constexpr int DONE = 0, REFUSED = 1, BAD_USAGE = 2;

// Percent-encodes a range for the query ("2001:db8::/32" has ':' and '/').
std::string queryValue(const std::string& text) {
    // Works byte by byte: letters, digits, '.', '-' and '_' stay, the rest become '%' and two hex
    // digits. ':' is 0x3A, so its halves 3 and 10 give "%3A"; '/' gives "%2F".
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // std::isalnum is undefined for negative values, and the shifts below need 0 to 255 to
        // index HEX.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '.' || c == '-' || c == '_') {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

struct Call {
    http::verb verb = http::verb::get;
    std::string target;
    std::string body;
};

Call callOf(const CliCommand& command) {
    json::object body;
    switch (command.request) {
        case CliRequest::Kick:
            body["id"] = command.id;
            // A negative number means that no time was given: the field is left out and the server
            // applies its own default, while 0 is sent as it stands.
            if (command.seconds >= 0) body["seconds"] = command.seconds;
            return Call{http::verb::post, "/admin/kick", json::serialize(body)};
        case CliRequest::Ban:
            body["address"] = command.range;
            if (command.seconds >= 0) body["seconds"] = command.seconds;
            if (!command.reason.empty()) body["reason"] = command.reason;
            return Call{http::verb::post, "/admin/bans", json::serialize(body)};
        case CliRequest::Unban: return Call{http::verb::delete_, "/admin/bans?address=" + queryValue(command.range), ""};
        case CliRequest::End: return Call{http::verb::post, "/admin/end", ""};
        default: return Call{http::verb::get, "/admin/bans", ""};
    }
}

// Zero and anything that is not a signed integer, null included, read as a ban without an end.
std::string lasting(const json::value& seconds) {
    if (!seconds.is_int64() || seconds.as_int64() == 0) return "until lifted";
    return "for " + std::to_string(seconds.as_int64()) + " s";
}

std::string text(const json::object& object, const char* key) {
    const json::value* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// The server's answer, for a person.
void describe(const CliCommand& command, const json::object& answer) {
    switch (command.request) {
        case CliRequest::Kick: {
            const std::string address = text(answer, "address");
            // at() throws when "seconds" is missing; the text is built before printf, so nothing
            // has been printed by then.
            const std::string banned = address.empty() ? std::string(" (it had no address to ban)")
                                                       : ", " + address + " banned " + lasting(answer.at("seconds"));
            std::printf("kicked player %d%s\n", command.id, banned.c_str());
            return;
        }
        case CliRequest::Ban:
            std::printf("banned %s %s\n", text(answer, "banned").c_str(), lasting(answer.at("seconds")).c_str());
            return;
        case CliRequest::Unban: std::printf("lifted the ban on %s\n", text(answer, "unbanned").c_str()); return;
        case CliRequest::End: std::printf("the match has ended\n"); return;
        default: break;
    }
    const json::array& bans = answer.at("bans").as_array();
    if (bans.empty()) std::printf("no bans\n");
    for (const json::value& entry : bans) {
        const json::object& ban = entry.as_object();
        const json::value& left = ban.at("seconds_left");
        const std::string ends = left.is_int64() ? std::to_string(left.as_int64()) + " s left" : "until lifted";
        std::printf("%-40s %-16s %s\n", text(ban, "address").c_str(), ends.c_str(), text(ban, "reason").c_str());
    }
}

}  // namespace

int runAdmin(const CliCommand& command) {
    std::string token, error;
    if (!readTokenFile(command.adminTokenFile, &token, &error, "admin token file")) {
        std::fprintf(stderr, "skirmish-cli: %s\n", error.c_str());
        return BAD_USAGE;
    }
    ListenAddress status;
    if (!parseListenAddress(command.status, &status, &error) || status.port == 0) {
        std::fprintf(stderr, "skirmish-cli: bad status address '%s': expected ADDR:PORT such as 127.0.0.1:8080\n",
                     command.status.c_str());
        return BAD_USAGE;
    }
    const Call call = callOf(command);
    http::response<http::string_body> response;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::milliseconds(command.timeoutMs));
        // make_address takes numeric addresses, not host names, and throws on others; the catch
        // below reports that like a failed connection.
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address(status.host), status.port));
        http::request<http::string_body> request{call.verb, call.target, 11};
        request.set(http::field::host, listenText(status));
        request.set(http::field::authorization, "Bearer " + token);
        if (!call.body.empty()) {
            request.set(http::field::content_type, "application/json");
            request.body() = call.body;
        }
        // Sets Content-Length from the body, so it has to come after the body is in place.
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::read(stream, buffer, response);
    } catch (const std::exception& e) {
        std::printf("no answer from %s: %s\n", listenText(status).c_str(), e.what());
        return REFUSED;
    }
    // Given an error code, parse reports bad JSON without throwing. A body that is not a JSON
    // object counts as refused even under a 2xx status.
    boost::system::error_code ec;
    const json::value body = json::parse(response.body(), ec);
    if (ec || !body.is_object()) {
        std::printf("answer %u: %s", response.result_int(), response.body().c_str());
        return REFUSED;
    }
    // Integer division keeps the class of the status: 201 / 100 is 2, 403 / 100 is 4.
    if (response.result_int() / 100 != 2) {
        std::printf("refused (%u): %s\n", response.result_int(), text(body.as_object(), "error").c_str());
        return REFUSED;
    }
    try {
        describe(command, body.as_object());
    } catch (const std::exception& e) {  // a field missing or of another type: the answer as it came
        std::printf("answer: %s", response.body().c_str());
    }
    // The status was 2xx, so the request succeeded even if its answer could not be worded.
    return DONE;
}

}  // namespace skirmish
