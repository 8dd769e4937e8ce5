/*
 * Carries out one HTTP request on a fresh connection under a single deadline, and escapes foreign
 * text for the log. httpExchange prepares the request, then chains connect, write and read as
 * nested handlers that share ec, step and outcome by reference. io.run() drives them on the
 * calling thread and returns once the chain has ended, so those locals outlive every handler.
 */
#include "agones/sdk_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

namespace skirmish {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpOutcome httpExchange(const std::string& host, uint16_t port, const std::string& method,
                         const std::string& target, const std::string& body, std::chrono::milliseconds timeout) {
    HttpOutcome outcome;
    boost::system::error_code ec;
    // Only a numeric address parses; a name such as "localhost" is refused here, as nothing
    // resolves it.
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        outcome.error = "bad SDK server address '" + host + "': " + ec.message();
        return outcome;
    }
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, host + ":" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Derives Content-Length from the body, so it must come after the body is set.
    request.prepare_payload();

    // Asynchronous calls on a private context, so that one deadline covers the
    // whole exchange: when it passes, the stream closes and every step ends.
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(MAX_ANSWER_BODY_BYTES);
    const char* step = "connect";
    // Set once and not renewed between steps: with 1000 ms, a connect that takes 300 leaves 700
    // for the send and the read.
    stream.expires_after(timeout);
    stream.async_connect(tcp::endpoint(address, port), [&](boost::system::error_code e) {
        if (e) { ec = e; return; }
        // Moved on before each operation starts, so that an error message names the step that was
        // under way.
        step = "send";
        http::async_write(stream, request, [&](boost::system::error_code e2, std::size_t) {
            if (e2) { ec = e2; return; }
            step = "read the answer";
            http::async_read(stream, buffer, parser, [&](boost::system::error_code e3, std::size_t) {
                if (e3) { ec = e3; return; }
                outcome.answered = true;
            });
        });
    });
    io.run();
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    // Tested before the general failure because the header has been parsed by now, so the status
    // can still be reported although answered is false.
    if (ec == http::error::body_limit) {
        outcome.error = "answered " + std::to_string(parser.get().result_int()) + " with a body over " +
                        std::to_string(MAX_ANSWER_BODY_BYTES) + " bytes";
        return outcome;
    }
    if (!outcome.answered) {
        const bool late = ec == beast::error::timeout;
        outcome.error = std::string(step) + (late ? " timed out after " + std::to_string(timeout.count()) + " ms"
                                                  : " failed: " + ec.message());
        return outcome;
    }
    outcome.status = static_cast<int>(parser.get().result_int());
    outcome.body = std::move(parser.get().body());
    return outcome;
}

std::string printableText(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit) + 3);
    // The limit counts input bytes: 200 of them can become 800 characters, since an escaped byte
    // takes four.
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and index HEX out of range
        // below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static const char HEX[] = "0123456789abcdef";
            out += "\\x";
            // The high half comes first: byte 0x1b is written as \x1b.
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace skirmish
