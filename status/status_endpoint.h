#pragma once
// The status endpoint as the server wires it: the loop's publisher and the
// HTTP server that reads its box, on a thread of its own. Started after the
// game socket's bind; the facts that name the ports bound follow once it
// listens (the pages answer 503 until the first snapshot). Stopped on the way out.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "status/http_server.h"
#include "status/status_publisher.h"

namespace skirmish {

struct StatusConfig {
    ListenAddress listen;
    std::string token;
    NoticeSink notices;  // where the HTTP thread's failures go
};

class StatusEndpoint {
public:
    // Binds and starts serving. logDropped, when given, is the event log's
    // count of dropped lines, read into every snapshot. False, with what
    // failed, otherwise.
    bool start(const StatusConfig& config, Timestamp ticksPerSecond, Timestamp now,
               const std::atomic<uint64_t>* logDropped, ListenFailure* failure);
    // The address bound: "127.0.0.1:41234", and as a URL "http://127.0.0.1:41234/".
    const ListenAddress& bound() const { return server_.bound(); }
    std::string url() const;
    // What the loop tells about its turns; valid once start() succeeded.
    StatusPublisher& publisher() { return *publisher_; }
    void stop() { server_.stop(); }

private:
    std::unique_ptr<StatusPublisher> publisher_;
    StatusHttpServer server_;
};

}  // namespace skirmish
