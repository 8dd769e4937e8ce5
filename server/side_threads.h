#pragma once
// The threads beside the game loop: the status endpoint (--status) and the
// Agones client (--agones). They read only what the loop publishes (its status
// snapshots, its vitals), so neither can stall it. Each starts at its point of
// the start-up (the status endpoint after the bind, the Agones client after the
// start event) and both stop once the host has closed.
#include <memory>
#include <string>

#include "log/log_writer.h"
#include "server/agones_side.h"
#include "server/ban_file.h"
#include "server/ban_store.h"
#include "server/host.h"
#include "server/options.h"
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
    // With --status: the endpoint, attached to the host, its bound address shown
    // in the options and told as a notice. False, its error line printed, when
    // it cannot listen.
    bool startStatus(Host& host);
    // With --ban-file: the file read, before anything starts. False, with the
    // error naming the file (and the line), when it cannot be used.
    bool readBans(std::string* error);
    // The bans read in force in the host, and the file's thread that keeps
    // them, with the reload signal on.
    void startBans(Host& host);
    // With --agones: the client on the host's vitals, a heartbeat that moves
    // on an idle server, and the GameServer's watch, whose allocation starts
    // the match.
    void startAgones(Host& host);
    // The endpoint, then the Agones client (POST /shutdown), then the ban
    // file's last write. Once the host has closed.
    void stop();

private:
    ServerOptions options_;
    LogWriter& log_;
    std::unique_ptr<StatusEndpoint> status_;
    std::unique_ptr<AgonesThread> agones_;
    GameServerHandover gameServerSeen_;  // from the Agones watch to the loop
    std::vector<StoredBan> bans_;  // as read at start-up
    std::unique_ptr<BanStore> banStore_;
};

}  // namespace skirmish
