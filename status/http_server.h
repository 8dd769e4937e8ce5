#pragma once
// An HTTP/1.1 listener on a thread of its own: the status endpoint's, or the
// admin API's. It reads only the snapshot box (the admin API hands its
// commands to the loop's queue), so a slow, stuck or hostile client costs the
// game loop nothing; every connection is bounded in number, head size and
// idle time, and each listener has places of its own, so that the viewers of
// one never keep the operator out of the other.
#include <chrono>
#include <memory>
#include <string>

#include "log/event_log.h"
#include "status/admin_queue.h"
#include "status/listen_address.h"
#include "status/snapshot_box.h"

namespace skirmish {

constexpr int EVENT_INTERVAL_MS = 100;

// How many connections the endpoint holds, and for how long. A host (an IPv4
// address, or an IPv6 /64, what one host is given) holds only a few of the
// places for any page; a connection past them, or past all of them, gets one
// of the places kept for /healthz and /metrics, where its request must come at
// once and is answered only on those two paths. When those are taken too, the
// one that has waited longest for its request gives its place up. So however
// many streams, idle connections and half-sent heads fill the server, the
// probes and scrapes that watch it still get their answer.
struct StatusLimits {
    int connections = 32;      // places for any page, every host together
    int perHost = 8;           // of those, one host's
    int eventStreams = 16;     // of those, /events streams
    std::chrono::seconds streamLifetime{600};  // then the stream ends: the page opens a new one
    std::chrono::seconds idle{10};             // a connection that sends nothing is closed
    int probeConnections = 8;                  // the places kept for /healthz and /metrics
    std::chrono::milliseconds probeRequest{2000};  // the request on one of those arrives within this
};

// The admin API's listener: a few operators, no streams and no probes; a
// connection past its places gets 503 at once.
constexpr StatusLimits ADMIN_LIMITS{16, 4, 0, std::chrono::seconds(600), std::chrono::seconds(10), 0,
                                    std::chrono::milliseconds(2000)};

// A listener with an admin token is the admin API's: it serves /admin and
// nothing else. One without serves the status pages and never /admin.
struct HttpServerConfig {
    ListenAddress listen;
    std::string token;    // the status token; empty: addresses are never shown
    std::string page;     // served at /
    NoticeSink notices;   // told of a handler that failed; empty: standard error
    StatusLimits limits;
    std::string adminToken;            // the admin API's listener: its token
    AdminQueue* adminQueue = nullptr;  // where admin commands go to the loop
};

// How long an admin call waits for the game loop's answer before a 503.
constexpr std::chrono::milliseconds ADMIN_ANSWER_DEADLINE{3000};

// Why the listener could not listen: the step that failed and the OS's error.
struct ListenFailure {
    enum class Step : uint8_t { Resolve, CreateSocket, Bind } step = Step::Bind;
    int code = 0;      // the OS's error code
    std::string text;  // the OS's text for it
};

class StatusHttpServer {
public:
    StatusHttpServer();
    ~StatusHttpServer();
    StatusHttpServer(const StatusHttpServer&) = delete;
    StatusHttpServer& operator=(const StatusHttpServer&) = delete;

    // Binds and starts the thread (a host name is looked up, and the first
    // address it gives that can be bound is). False, with what failed, when
    // the address cannot be bound. bound() then gives the address with its
    // port. The admin API's listener takes no box.
    bool start(const HttpServerConfig& config, const SnapshotBox* box, ListenFailure* failure);
    const ListenAddress& bound() const;
    // Closes every connection and joins the thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace skirmish
