#pragma once
// One HTTP request on a connection of its own, and its answer: how the tests
// and the bench call the status endpoint and the admin API.
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <string>

#include "testkit/child_process.h"

namespace skirmish {

struct HttpAnswer {
    int status = 0;      // 0: no answer came (error says why)
    std::string body;
    int retryAfter = 0;  // its Retry-After, when it has one
    std::string error;
};

// A body, when given, is sent as JSON. The whole call (connect, write, read)
// is bounded by timeoutMs.
HttpAnswer httpRequest(const std::string& host, uint16_t port, boost::beast::http::verb verb,
                       const std::string& target, const std::string& authorization = "",
                       const std::string& body = "", int timeoutMs = EVENT_WAIT_MS);

}  // namespace skirmish
