/*
 * Starts the optional helpers beside the game loop, connects them to the host and stops them
 * again. An option left unset keeps its helper's pointer null, and stop() skips it. Bans take two
 * steps: readBans() loads the list into bans_ and opens the store, then startBans() hands both to
 * the host. startStatus() needs a host that is already bound, because the facts it publishes
 * include the bound port.
 */
#include "server/side_threads.h"

#include <chrono>

#include "platform/address_text.h"
#include "platform/persist.h"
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

void SideThreads::failListen(Host& host, const ListenFailure& failure, const char* listener,
                             const ListenAddress& address) {
    const std::string text = listenText(address);
    // For the listener "admin API" this gives "admin API to", so a failed bind passes "bind the
    // admin API to" as the call, with the address as a separate argument.
    const std::string of = std::string(listener) + " to";
    switch (failure.step) {
        case ListenFailure::Step::Resolve:
            host.failOpen("Error: bind, error code: ", ("look up the address to bind the " + of).c_str(),
                          failure.code, failure.text, text);
            return;
        case ListenFailure::Step::CreateSocket:
            host.failOpen("Error: The socket could not be created, error code: ",
                          ("create a socket for the " + std::string(listener) + " on").c_str(), failure.code,
                          failure.text, text);
            return;
        case ListenFailure::Step::Bind:
            host.failOpen("Error: bind, error code: ", ("bind the " + of).c_str(), failure.code, failure.text, text);
            return;
    }
}

// The endpoint's facts name the ports bound, its own included, so it starts
// after the bind and is described once it listens; the admin API's address
// is among those facts, so it listens first.
bool SideThreads::startStatus(Host& host) {
    ListenFailure failure;
    if (options_.admin) {
        admin_ = std::make_unique<AdminEndpoint>();
        if (!admin_->start(*options_.admin, options_.adminToken, log_.noticeSink(), &failure)) {
            failListen(host, failure, "admin API", *options_.admin);
            // Dropped so that stop() does not reach an endpoint that never listened.
            admin_.reset();
            return false;
        }
        const std::string url = admin_->url();
        host.showOption("admin", url);  // the port bound, not 0
        host.notice(LogLevel::Info, "admin_listen",
                    {{"url", url}, {"address", listenText(admin_->bound())}, {"port", admin_->bound().port}},
                    "skirmish-server: admin API on " + url);
        host.moderation().attach(&admin_->queue());
    }
    if (!options_.status) return true;
    status_ = std::make_unique<StatusEndpoint>();
    const StatusConfig config{*options_.status, options_.statusToken, log_.noticeSink()};
    if (!status_->start(config, host.clock().ticksPerSecond, host.clock().now(), &log_.dropped(), &failure)) {
        failListen(host, failure, "status endpoint", *options_.status);
        // Only the status endpoint is dropped here; an admin API started above stays up and
        // attached until stop().
        status_.reset();
        return false;
    }
    const std::string url = status_->url();
    // Has to precede describe(), which takes host.optionsShown() and so picks up this address and
    // the admin one.
    host.showOption("status", url);  // the port bound, not 0
    // Wall-clock seconds since 1970 as a fraction, unlike the counter reading given to start()
    // above.
    const double startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    status_->publisher().describe(
        ServerFacts{SKIRMISH_VERSION, hostText(options_.bind), host.boundPort(), startedAt, host.optionsShown()});
    host.notice(LogLevel::Info, "status_listen",
                {{"url", url}, {"address", listenText(status_->bound())}, {"port", status_->bound().port}},
                "skirmish-server: status on " + url);
    // Attached last, so the host gets the publisher only after the facts have been described.
    host.attachStatus(&status_->publisher());
    return true;
}

bool SideThreads::readBans(std::string* error) {
    if (options_.banFile.empty()) return true;
    // An unreadable file returns before the store is made, so banStore_ stays null.
    if (!readBanFile(options_.banFile, &bans_, error)) return false;
    banStore_ = std::make_unique<BanStore>(options_.banFile, log_.noticeSink());
    return banStore_->open(bans_, error);
}

void SideThreads::startBans(Host& host) {
    if (banStore_ == nullptr) return;
    banStore_->start();
    host.moderation().attachStore(banStore_.get());
    host.moderation().load(bans_, host.clock().now());
    // The list was kept only to carry it from readBans() to this point.
    bans_.clear();
}

void SideThreads::startAgones(Host& host) {
    if (!options_.agones) return;
    std::string why;
    // The qualification is needed: inside the class, the plain name finds this method and not the
    // free function.
    agones_ = skirmish::startAgones(host.vitals(), log_.noticeSink(), &why);
    // Not fatal, unlike a listener that cannot start: the reason is logged, the server goes on
    // without the client, and the heartbeat setting is left alone.
    if (agones_ == nullptr) {
        log_.notice(LogLevel::Error, "agones_off", {{"error", why}}, "skirmish-server: no Agones SDK calls: " + why);
        return;
    }
    host.setHeartbeatMs(AGONES_HEARTBEAT_MS);
}

// The null checks let this run after a start-up that got only part of the way. The pointers are
// kept, so the destructor's call reaches each helper's stop() again after an explicit one.
void SideThreads::stop() {
    if (status_ != nullptr) status_->stop();
    if (admin_ != nullptr) admin_->stop();
    if (agones_ != nullptr) agones_->stop();
    if (banStore_ != nullptr) banStore_->stop();
}

}  // namespace skirmish
