#include "status/status_endpoint.h"

#include "status/spectator_page.h"

namespace skirmish {

bool StatusEndpoint::start(const StatusConfig& config, Timestamp ticksPerSecond, Timestamp now, std::string* error) {
    publisher_ = std::make_unique<StatusPublisher>(config.facts, ticksPerSecond, now);
    HttpServerConfig http;
    http.listen = config.listen;
    http.token = config.token;
    http.page = std::string(SPECTATOR_PAGE);
    return server_.start(http, &publisher_->box(), error);
}

std::string StatusEndpoint::url() const { return listenUrl(server_.bound()); }

}  // namespace skirmish
