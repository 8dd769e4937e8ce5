#pragma once
// The status endpoint's HTTP/1.1 server, on a thread of its own. It reads only
// the snapshot box, so a slow, stuck or hostile client costs the game loop
// nothing; every connection is bounded in number, head size and idle time.
#include <memory>
#include <string>

#include "log/event_log.h"
#include "status/listen_address.h"
#include "status/snapshot_box.h"

namespace skirmish {

constexpr int MAX_STATUS_CONNECTIONS = 32;
constexpr int IDLE_CONNECTION_SECONDS = 10;
constexpr int EVENT_INTERVAL_MS = 100;

struct HttpServerConfig {
    ListenAddress listen;
    std::string token;    // the operator's; empty: addresses are never shown
    std::string page;     // served at /
    NoticeSink notices;   // told of a handler that failed; empty: standard error
};

// Why the endpoint could not listen: the step that failed and the OS's error.
struct ListenFailure {
    enum class Step : uint8_t { CreateSocket, Bind } step = Step::Bind;
    int code = 0;      // the OS's error code
    std::string text;  // the OS's text for it
};

class StatusHttpServer {
public:
    StatusHttpServer();
    ~StatusHttpServer();
    StatusHttpServer(const StatusHttpServer&) = delete;
    StatusHttpServer& operator=(const StatusHttpServer&) = delete;

    // Binds and starts the thread. False, with what failed, when the address
    // cannot be bound. bound() then gives the address with its port.
    bool start(const HttpServerConfig& config, const SnapshotBox* box, ListenFailure* failure);
    const ListenAddress& bound() const;
    // Closes every connection and joins the thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace skirmish
