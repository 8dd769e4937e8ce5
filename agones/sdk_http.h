#pragma once
// One HTTP/1.1 exchange with the SDK server, bounded in time: connect, send,
// read the answer. Blocking, so it runs only on the Agones client's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skirmish {

struct HttpOutcome {
    bool answered = false;  // a whole HTTP answer came back
    int status = 0;         // its status code
    std::string body;
    std::string error;      // what failed when not answered
    bool ok() const { return answered && status >= 200 && status < 300; }
};

// An answer's body is read up to this size; a longer one (or an endless one)
// ends the exchange as a failure, so that no answer can fill the memory.
constexpr size_t MAX_ANSWER_BODY_BYTES = 64 * 1024;

// `method` is "GET", "POST" or "PUT"; a body is sent as application/json.
HttpOutcome httpExchange(const std::string& host, uint16_t port, const std::string& method,
                         const std::string& target, const std::string& body, std::chrono::milliseconds timeout);

// Text from the SDK server as a log line may show it: at most `limit` bytes
// of it ("..." after), every byte but printable ASCII as \xNN (and a
// backslash as \\), so that it can neither send a terminal escape codes nor
// start a line of its own that passes for the client's.
std::string printableText(std::string_view text, size_t limit);

}  // namespace skirmish
