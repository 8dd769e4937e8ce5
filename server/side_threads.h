#pragma once
// The threads beside the game loop: the status endpoint (--status), the admin
// API (--admin) and the Agones client (--agones). They read only what the loop
// publishes (its status snapshots, its vitals) and hand the admin commands to
// its queue, so none can stall it. Each starts at its point of the start-up
// (the HTTP listeners after the bind, the Agones client after the start event)
// and all stop once the host has closed.
#include <memory>
#include <string>

#include "log/log_writer.h"
#include "server/agones_side.h"
#include "server/ban_file.h"
#include "server/ban_store.h"
#include "server/host.h"
#include "server/options.h"
#include "status/admin_endpoint.h"
#include "status/status_endpoint.h"

namespace skirmish {

class SideThreads {
public:
    // Their notices go through the writer, which must outlive them.
    SideThreads(const ServerOptions& options, LogWriter& log) : options_(options), log_(log) {}
    SideThreads(const SideThreads&) = delete;
    SideThreads& operator=(const SideThreads&) = delete;
    ~SideThreads() { stop(); }

    // False, with the error line's text, when an option asks for a thread this
    // build does not have.
    bool available(std::string* error) const;
    // With --status: the endpoint, attached to the host; with --admin: the
    // admin API, its queue attached to the host's moderation. Each one's bound
    // address shown in the options and told as a notice. False, its error line
    // printed, when one cannot listen.
    bool startStatus(Host& host);
    // With --ban-file: the file read, locked against a second server and
    // written, before anything starts. False, with the error naming the file
    // (and the line, or the OS's reason), when it cannot be used.
    bool readBans(std::string* error);
    // The bans read in force in the host, and the file's thread that keeps them.
    void startBans(Host& host);
    // With --agones: the client on the host's vitals, and a heartbeat that
    // moves on an idle server.
    void startAgones(Host& host);
    // The endpoint, then the Agones client (POST /shutdown), then the ban
    // file's last write. Once the host has closed.
    void stop();

private:
    ServerOptions options_;
    LogWriter& log_;
    // The listener's console line, the call and the address when it cannot listen.
    void failListen(Host& host, const ListenFailure& failure, const char* listener, const ListenAddress& address);

    std::unique_ptr<StatusEndpoint> status_;
    std::unique_ptr<AdminEndpoint> admin_;
    std::unique_ptr<AgonesThread> agones_;
    std::vector<StoredBan> bans_;  // as read at start-up
    std::unique_ptr<BanStore> banStore_;
};

}  // namespace skirmish
