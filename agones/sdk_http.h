#pragma once
// One HTTP/1.1 exchange with the SDK server, bounded in time: connect, send,
// read the answer. Blocking, so it runs only on the Agones client's thread.
#include <chrono>
#include <cstdint>
#include <string>

namespace skirmish {

struct HttpOutcome {
    bool answered = false;  // a whole HTTP answer came back
    int status = 0;         // its status code
    std::string body;
    std::string error;      // what failed when not answered
    bool ok() const { return answered && status >= 200 && status < 300; }
};

// `method` is "GET", "POST" or "PUT"; a body is sent as application/json.
HttpOutcome httpExchange(const std::string& host, uint16_t port, const std::string& method,
                         const std::string& target, const std::string& body, std::chrono::milliseconds timeout);

}  // namespace skirmish
