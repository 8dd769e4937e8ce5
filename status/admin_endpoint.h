#pragma once
// The admin API as the server wires it (--admin): a listener of its own, with
// its own places and its own lock-out, that serves /admin and nothing else,
// and the queue its commands take to the game loop. Started beside the status
// endpoint (or without one), stopped on the way out.
#include <string>

#include "status/admin_queue.h"
#include "status/http_server.h"

namespace skirmish {

class AdminEndpoint {
public:
    // Binds and starts serving. False, with what failed, otherwise.
    bool start(const ListenAddress& listen, const std::string& token, const NoticeSink& notices,
               ListenFailure* failure);
    // The address bound: "127.0.0.1:41235", and as a URL "http://127.0.0.1:41235/".
    const ListenAddress& bound() const { return server_.bound(); }
    std::string url() const { return listenUrl(server_.bound()); }
    // The commands for the loop to take.
    AdminQueue& queue() { return queue_; }
    void stop() { server_.stop(); }

private:
    AdminQueue queue_;  // before the server, which pushes to it: it goes after
    StatusHttpServer server_;
};

}  // namespace skirmish
