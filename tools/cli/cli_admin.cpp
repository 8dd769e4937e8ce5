/*
 * Carries out one operator's request over HTTP and turns the outcome into an exit status. runAdmin
 * reads the token, has callOf translate the command into verb, target and body, and passes that to
 * exchange, which does the whole round trip on a connection of its own. exchange reports only
 * whether an answer came; runAdmin judges its status, and describe puts a success into words. A
 * success whose fields do not fit what describe expects is printed raw.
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

namespace skirmish {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

constexpr int DONE = 0, REFUSED = 1, BAD_USAGE = 2;

// Percent-encodes a range for the query ("2001:db8::/32" has ':' and '/').
std::string queryValue(const std::string& text) {
    // ':' is 0x3A, so its high half picks '3' and its low half 'A': "2001:db8::/32" becomes
    // 2001%3Adb8%3A%3A%2F32. The unsigned byte matters, as a negative char would index before the
    // table and is not allowed in isalnum.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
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
            // A negative value means that no time was given, so the key is left out; 0 is sent, as
            // it asks for a ban until lifted.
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

std::string lasting(const json::value& seconds) {
    // A value that is not an integer, such as null, reads the same as 0: the ban has no end. 60
    // gives "for 60 s".
    if (!seconds.is_int64() || seconds.as_int64() == 0) return "until lifted";
    return "for " + std::to_string(seconds.as_int64()) + " s";
}

std::string text(const json::object& object, const char* key) {
    // A key that is missing or not a string gives an empty text, so callers can test for empty.
    // at(), used for other fields, throws instead.
    const json::value* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// The server's answer, for a person.
void describe(const CliCommand& command, const json::object& answer) {
    switch (command.request) {
        case CliRequest::Kick: {
            const std::string address = text(answer, "address");
            // seconds is looked up only when an address was banned, so an answer without an
            // address need not have it.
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

// The answer to one call, or what failed on the way, where and the OS's text.
bool exchange(const CliCommand& command, const Call& call, const std::string& token,
              http::response<http::string_body>* response, std::string* failure) {
    const std::string where = "the admin API at " + listenText(command.admin);
    const auto failed = [&](const char* step, const beast::error_code& ec) {
        *failure = ec == beast::error::timeout ? std::string("no answer from ") + where + " within " +
                                                     std::to_string(command.timeoutMs) + " ms (" + step + ")"
                                               : std::string("cannot ") + step + " " + where + ": " + ec.message();
        return false;
    };
    asio::io_context io;
    beast::error_code ec;
    asio::ip::tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(command.admin.host, std::to_string(command.admin.port),
                                            asio::ip::tcp::resolver::numeric_service, ec);
    if (ec) return failed("look up", ec);
    // Each step asynchronous, run to its end: only so does the stream's deadline hold.
    const auto await = [&io](auto start) {
        // would_block only holds the place until the handler writes the real result. restart() is
        // needed because an io_context that has run out of work stays stopped: without it the next
        // run() would return at once and the placeholder would be taken for the step's error. The
        // handler's second argument, an endpoint or a byte count, is dropped.
        beast::error_code result = asio::error::would_block;
        start([&result](beast::error_code e, auto&&...) { result = e; });
        io.restart();
        io.run();
        return result;
    };
    beast::tcp_stream stream(io);
    // Set once, so connecting, sending and reading share this one time limit, counted from after
    // the lookup.
    stream.expires_after(std::chrono::milliseconds(command.timeoutMs));
    // Each address the name gives, in turn.
    ec = await([&](auto done) { stream.async_connect(endpoints, done); });
    if (ec) return failed("connect to", ec);
    http::request<http::string_body> request{call.verb, call.target, 11};
    request.set(http::field::host, listenText(command.admin));
    request.set(http::field::authorization, "Bearer " + token);
    if (!call.body.empty()) {
        request.set(http::field::content_type, "application/json");
        request.body() = call.body;
    }
    // Must follow the body, as it sets Content-Length from the body's size.
    request.prepare_payload();
    ec = await([&](auto done) { http::async_write(stream, request, done); });
    if (ec) return failed("send the request to", ec);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    ec = await([&](auto done) { http::async_read(stream, buffer, parser, done); });
    if (ec) return failed("read the answer of", ec);
    *response = parser.release();
    return true;
}

}  // namespace

int runAdmin(const CliCommand& command) {
    std::string token, error;
    // Not a usage error: no hint to read --help, but the same status.
    if (!readTokenFile(command.adminTokenFile, &token, &error, "admin token file")) {
        std::fprintf(stderr, "skirmish-cli: %s\n", error.c_str());
        return BAD_USAGE;
    }
    http::response<http::string_body> response;
    if (!exchange(command, callOf(command), token, &response, &error)) {
        std::printf("%s\n", error.c_str());
        return REFUSED;
    }
    boost::system::error_code ec;
    const json::value body = json::parse(response.body(), ec);
    // This check comes before the one on the status because the code below calls as_object(). A
    // body that is not a JSON object counts as refused whatever the status, and is shown as it
    // came.
    if (ec || !body.is_object()) {
        std::printf("answer %u: %s", response.result_int(), response.body().c_str());
        return REFUSED;
    }
    // Integer division keeps the first digit: 200 to 299 give 2, 403 gives 4.
    if (response.result_int() / 100 != 2) {
        std::printf("refused (%u): %s\n", response.result_int(), text(body.as_object(), "error").c_str());
        return REFUSED;
    }
    try {
        describe(command, body.as_object());
    } catch (const std::exception& e) {  // a field missing or of another type: the answer as it came
        std::printf("answer: %s", response.body().c_str());
    }
    // Also reached when describe threw: the server had answered with success, so the status stays
    // 0 even though the answer could not be worded.
    return DONE;
}

}  // namespace skirmish
