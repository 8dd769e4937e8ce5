#pragma once
// The host: the one endpoint and everything that lives for the whole run — the
// socket, the match (game, console, counters), the rate limiter, the timers and
// the buffers every request and reply passes through. open() starts the
// endpoint and prints the start-up lines, serve() runs the loop until a stop is
// requested or the socket itself fails, close() releases everything. Its event
// log lines and notices go to the log writer it is given, never straight to
// standard error.
#include <array>
#include <cstdint>
#include <memory>

#include "common/loop_vitals.h"
#include "log/log_writer.h"
#include "platform/platform.h"
#include "protocol/handlers.h"
#include "protocol/rate_limit.h"
#include "server/options.h"
#include "server/timers.h"
#include "status/status_endpoint.h"

namespace skirmish {

class Host {
public:
    // The writer must outlive the host.
    Host(const ServerOptions& options, LogWriter& log);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();

    // Starts the network library and binds the socket, printing the start-up
    // lines (or the error line). 0 on success, else the exit status.
    int open();
    // Serves until a stop is requested (exit status 0) or the socket fails on
    // receive (exit status 1).
    int serve();
    // Prints what the last Rejected window held back, releases the game state and
    // closes the socket. Safe to call more than once.
    void close();

    const Counters& counters() const { return match_.counters; }
    // Read by the threads beside the loop (the Agones client, the status endpoint).
    const GameLoopVitals& vitals() const { return vitals_; }
    // The loop turns at least this often (a wait's limit) so that its heartbeat
    // moves on an idle server; 0 leaves idle waits unbounded.
    void setHeartbeatMs(int ms) { heartbeatMs_ = ms; }
    // Why the match ended ("time", "empty"), or nullptr while it runs.
    const char* endReason() const { return endReason_; }

private:
    // Datagrams taken from the socket per system call: a burst of reports waits
    // in the kernel, not on the wire.
    static constexpr int BATCH_SIZE = 32;

    void handleBatch(int count);
    void sendReplies(int count);
    void runTimers();
    void closeExpiredWindow(Timestamp now);
    void writeConsole();
    void failOpen(const char* consoleLine, const char* call, int code, const std::string& text,
                  const std::string& address);
    void logSocketError(const char* call, int code, const std::string& text, const std::string& address,
                        bool fatal);
    void logSocketError(const char* call, int code);
    void logRefusalSummary();
    void stampLog(bool notice = false);
    void checkMatchEnd(Timestamp now);
    bool startStatus(uint16_t boundPort);
    int limitWait(int waitMs) const;
    Address bindAddress() const {
        Address local = options_.bind;
        local.port = options_.port;
        return local;
    }

    ServerOptions options_;
    LogWriter& logWriter_;
    std::vector<NamedValue> inForce_;  // the options in force, the status endpoint's with its bound port
    UdpSocket sock_;
    bool opened_ = false;
    bool closed_ = false;
    const char* endReason_ = nullptr;
    GameLoopVitals vitals_;
    std::unique_ptr<StatusEndpoint> status_;  // --status: HTTP on a thread of its own
    bool statusChanged_ = false;              // a batch was handled since the last turn
    int heartbeatMs_ = 0;
    Match match_;
    RateLimiter limiter_;
    Timers timers_;
    std::array<uint64_t, REFUSAL_COUNT> refusalsSummarised_{};
    uint8_t requests_[BATCH_SIZE][RECV_BUFFER_SIZE] = {};
    Reply replies_[BATCH_SIZE];
    Datagram received_[BATCH_SIZE];
    Datagram outgoing_[BATCH_SIZE];
};

}  // namespace skirmish
