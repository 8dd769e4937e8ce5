#include "server/side_threads.h"

#include <chrono>
#include <cstdio>

#include "skirmish/version.h"

namespace skirmish {

namespace {

// The Agones client's health pings need the heartbeat to move while the match
// is idle: the loop turns at least this often.
constexpr int AGONES_HEARTBEAT_MS = 500;

}  // namespace

bool SideThreads::available(std::string* error) const {
    if (options_.agones && !agonesInThisBuild()) {
        *error = "--agones is not available in this build";
        return false;
    }
    return true;
}

// The endpoint's facts name the port bound, so it starts after the bind.
bool SideThreads::startStatus(Host& host) {
    if (!options_.status) return true;
    std::string address = addressText(options_.bind);
    address.resize(address.rfind(':'));
    StatusConfig config;
    config.listen = options_.statusListen;
    config.token = options_.statusToken;
    config.facts = ServerFacts{SKIRMISH_VERSION, address, host.boundPort(), options_.quiet, options_.idleTimeout,
                               options_.maxRate,
                               std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
                               optionsInForce(options_)};
    status_ = std::make_unique<StatusEndpoint>();
    std::string error;
    if (!status_->start(config, host.clock().ticksPerSecond, host.clock().now(), &error)) {
        std::fprintf(stderr, "skirmish-server: %s\n", error.c_str());
        status_.reset();
        return false;
    }
    std::fprintf(stderr, "skirmish-server: status on %s\n", status_->url().c_str());
    host.attachStatus(&status_->publisher());
    return true;
}

void SideThreads::startAgones(Host& host) {
    if (!options_.agones) return;
    std::string why;
    agones_ = skirmish::startAgones(host.vitals(), &why);
    if (agones_ == nullptr) {
        std::fprintf(stderr, "skirmish-server: no Agones SDK calls: %s\n", why.c_str());
        return;
    }
    host.setHeartbeatMs(AGONES_HEARTBEAT_MS);
}

void SideThreads::stop() {
    if (status_ != nullptr) status_->stop();
    if (agones_ != nullptr) agones_->stop();
}

}  // namespace skirmish
