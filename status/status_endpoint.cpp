/*
 * Builds the snapshot publisher and starts an HTTP server on its box, so the publisher must exist
 * first; the loop then feeds the one while the server reads the other.
 */
#include "status/status_endpoint.h"

#include "status/spectator_page.h"

namespace skirmish {

bool StatusEndpoint::start(const StatusConfig& config, Timestamp ticksPerSecond, Timestamp now,
                           const std::atomic<uint64_t>* logDropped, ListenFailure* failure) {
    // The server facts start out empty here, and describe() can fill them in later.
    publisher_ = std::make_unique<StatusPublisher>(ServerFacts{}, ticksPerSecond, now, logDropped);
    HttpServerConfig http;
    http.listen = config.listen;
    http.token = config.token;
    http.page = std::string(SPECTATOR_PAGE);
    http.notices = config.notices;
    return server_.start(http, &publisher_->box(), failure);
}

std::string StatusEndpoint::url() const { return listenUrl(server_.bound()); }

}  // namespace skirmish
