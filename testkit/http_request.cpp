/*
 * Sends one HTTP request on a fresh connection and blocks its caller until the answer is read or a
 * step fails. Failures inside the exchange are thrown by the library calls and caught at the end,
 * so the caller tells them by status 0 and the text in error.
 */
#include "testkit/http_request.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>

namespace skirmish {

HttpAnswer httpRequest(const std::string& host, uint16_t port, boost::beast::http::verb verb,
                       const std::string& target, const std::string& authorization, const std::string& body,
                       int timeoutMs) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    HttpAnswer answer;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::milliseconds(timeoutMs));
        // make_address parses numeric addresses only; a host name throws here.
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), port));
        // 11 is HTTP/1.1.
        http::request<http::string_body> request{verb, target, 11};
        request.set(http::field::host, host);
        if (!authorization.empty()) request.set(http::field::authorization, authorization);
        if (!body.empty()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body;
        }
        // Sets Content-Length from the body, so it must come after the body is filled.
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        answer.status = static_cast<int>(response.result_int());
        answer.body = response.body();
        if (response.count(http::field::retry_after) != 0) {
            answer.retryAfter = std::stoi(std::string(response[http::field::retry_after]));
        }
    } catch (const std::exception& e) {
        // The status may already be stored when std::stoi throws on a Retry-After that is no
        // number.
        answer.status = 0;
        answer.error = e.what();
    }
    return answer;
}

}  // namespace skirmish
