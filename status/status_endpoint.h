#pragma once
// The status endpoint as the server wires it: the loop's publisher and the
// HTTP server that reads its box, on a thread of its own. Started after the
// bind, stopped on the way out.
#include <memory>
#include <string>

#include "status/http_server.h"
#include "status/status_publisher.h"

namespace skirmish {

struct StatusConfig {
    ListenAddress listen;
    std::string token;
    ServerFacts facts;
};

class StatusEndpoint {
public:
    // Binds and starts serving. False, with what failed in error, otherwise.
    bool start(const StatusConfig& config, Timestamp ticksPerSecond, Timestamp now, std::string* error);
    // "http://127.0.0.1:41234/"
    std::string url() const;
    // What the loop tells about its turns; valid once start() succeeded.
    StatusPublisher& publisher() { return *publisher_; }
    void stop() { server_.stop(); }

private:
    std::unique_ptr<StatusPublisher> publisher_;
    StatusHttpServer server_;
};

}  // namespace skirmish
