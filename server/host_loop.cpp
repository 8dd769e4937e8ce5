// The host: start-up, the receive-handle-send loop, and both ways out.
#include "server/host_loop.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "protocol/handlers.h"
#include "protocol/idle_timeout.h"
#include "protocol/rate_limit.h"
#include "status/status_endpoint.h"

namespace skirmish {

namespace {

// Datagrams taken from the socket per system call, and the socket buffer size
// asked for: a burst of reports waits in the kernel, not on the wire.
constexpr int BATCH_SIZE = 32;
constexpr int SOCKET_BUFFER_BYTES = 8 << 20;

Timestamp readPlatformClock(void*) { return clockRead(); }

constexpr const char* SERVER_VERSION = "0.1.0";

double wallClockSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Console lines go to a large stdout buffer; the loop flushes it before it
// blocks, so a watcher sees every line at once and a busy server does not
// write per line.
char consoleBuffer[1 << 16];

void writeConsole(Console& console) {
    if (console.text.empty()) return;
    std::fwrite(console.text.data(), 1, console.text.size(), stdout);
    console.text.clear();
}

// Sends the batch in order. A failure that concerns one destination prints its
// error line and the rest still go; any other failure returns false.
bool sendReplies(UdpSocket sock, const Datagram* batch, int count) {
    int at = 0;
    while (at < count) {
        at += udpSendBatch(sock, batch + at, count - at);
        if (at == count) break;
        const int code = lastSocketError();
        std::printf("Error: sendto, error code: %d\n", code);
        if (!isTransientSocketError(code)) return false;
        ++at;  // this datagram is lost; its sender will report again
    }
    return true;
}

int leave(Game& game, int status) {
    releaseGame(game);
    std::fflush(stdout);
    return status;
}

// The timers of the loop: the end of the Rejected-line window and the next
// idle-timeout check. Both are counter readings.
struct Timers {
    Timestamp ticksPerSecond = 1;
    Timestamp idleTicks = 0;  // 0: players never time out
    Timestamp windowEnd = 0;
    Timestamp idleCheckAt = UINT64_MAX;
};

void runTimers(Timers& timers, Game& game, Console& console) {
    const Timestamp now = clockNow(game.clock);
    if (now >= timers.windowEnd) {
        endRejectedWindow(console);
        timers.windowEnd = now + timers.ticksPerSecond;
    }
    if (timers.idleTicks != 0 && now >= timers.idleCheckAt) {
        expireIdlePlayers(game, now, timers.idleTicks, console);
        const Timestamp next = nextIdleDeadline(game.players, timers.idleTicks);
        timers.idleCheckAt = next == UINT64_MAX ? now + timers.idleTicks : next;
    }
}

// How long a blocking wait may last before a timer is due; -1 for no limit.
int waitLimitMs(const Timers& timers, const Console& console) {
    Timestamp due = timers.idleTicks != 0 ? timers.idleCheckAt : UINT64_MAX;
    if (console.rejectedLeftOut > 0 && timers.windowEnd < due) due = timers.windowEnd;
    if (due == UINT64_MAX) return -1;
    const Timestamp now = clockRead();
    if (due <= now) return 0;
    const Timestamp ms = (due - now) * 1000 / timers.ticksPerSecond + 1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int runServer(const ServerOptions& options) {
    std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);
    Game game;
    game.clock.source = readPlatformClock;

    if (const int code = netStartup(); code != 0) {
        std::printf("Error: startWinsock, error code: %ld\n", static_cast<long>(code));
        return leave(game, 1);
    }
    std::puts("Winsock started!");
    UdpSocket sock;
    if (!udpOpen(&sock)) {
        std::printf("Error: The socket could not be created, error code: %d\n", lastSocketError());
        return leave(game, 1);
    }
    std::puts("UDP socket is created!");
    if (!udpBind(sock, Address{options.bindIp, options.port})) {
        std::printf("Error: bind, error code: %d\n", lastSocketError());
        return leave(game, 1);
    }
    std::printf("Socket bound to port %u\n", static_cast<unsigned>(udpLocalPort(sock)));
    installStopHandler();
    udpSetBufferSizes(sock, SOCKET_BUFFER_BYTES);

    // --- status endpoint (--status): start, beat and publish each turn, stop. ---
    // The host's counters; the rules do not add to them yet, so they read 0.
    Counters counters;
    std::unique_ptr<StatusEndpoint> status;
    if (options.status) {
        char bindText[ADDRESS_TEXT_SIZE];
        formatAddress(Address{options.bindIp, 0}, bindText);
        StatusConfig config;
        config.listen = options.statusListen;
        config.token = options.statusToken;
        config.facts = ServerFacts{SERVER_VERSION, std::string(bindText, std::strchr(bindText, ':')),
                                   udpLocalPort(sock), options.quiet, options.idleTimeout, options.maxRate,
                                   wallClockSeconds()};
        status = std::make_unique<StatusEndpoint>();
        std::string error;
        if (!status->start(config, clockTicksPerSecond(), clockRead(), &error)) {
            std::fprintf(stderr, "skirmish-server: %s\n", error.c_str());
            udpClose(sock);
            return leave(game, 1);
        }
        std::fprintf(stderr, "skirmish-server: status on %s\n", status->url().c_str());
    }
    bool statusChanged = false;  // the last turn handled datagrams
    const auto statusWaitLimit = [&status](int ms) { return status ? status->waitLimitMs(ms, clockRead()) : ms; };
    // --- end of the status endpoint's start ---

    Console console;
    console.quiet = options.quiet;
    Timers timers;
    timers.ticksPerSecond = clockTicksPerSecond();
    timers.idleTicks = static_cast<Timestamp>(options.idleTimeout) * timers.ticksPerSecond;
    timers.windowEnd = clockRead() + timers.ticksPerSecond;
    if (timers.idleTicks != 0) timers.idleCheckAt = clockRead() + timers.idleTicks;
    static RateLimiter limiter;
    limiter.maxPerSecond = static_cast<int>(options.maxRate);
    limiter.ticksPerSecond = timers.ticksPerSecond;

    static uint8_t requests[BATCH_SIZE][RECV_BUFFER_SIZE];
    static Reply replies[BATCH_SIZE];
    Datagram received[BATCH_SIZE];
    Datagram outgoing[BATCH_SIZE];
    for (int i = 0; i < BATCH_SIZE; ++i) received[i].data = requests[i];

    bool drained = true;  // the last receive took all that was queued: wait for the next
    while (!stopRequested()) {
        if (status) {  // status endpoint: heartbeat, and a snapshot when due
            status->turn(game, counters, clockRead(), statusChanged);
            statusChanged = false;
        }
        int got = drained ? UDP_WOULD_BLOCK : udpReceiveBatch(sock, received, BATCH_SIZE, RECV_BUFFER_SIZE, 0);
        if (got == UDP_WOULD_BLOCK) {
            runTimers(timers, game, console);
            writeConsole(console);
            std::fflush(stdout);
            got = udpReceiveBatch(sock, received, BATCH_SIZE, RECV_BUFFER_SIZE,
                                  statusWaitLimit(waitLimitMs(timers, console)));
            if (got == UDP_WOULD_BLOCK) continue;
        }
        if (got < 0) {
            const int code = lastSocketError();
            std::printf("Error: recvfrom, error code: %d\n", code);
            if (isTransientSocketError(code)) continue;
            return leave(game, 1);
        }
        drained = got < BATCH_SIZE;
        // Strictly in arrival order; each reply goes back to its own sender.
        const Timestamp batchStart = status ? clockRead() : 0;  // status endpoint: handling time
        int pending = 0;
        for (int i = 0; i < got; ++i) {
            const Datagram& request = received[i];
            if (limiter.maxPerSecond > 0 &&
                !admitOrReject(limiter, request.data, request.length, request.peer, clockRead(), console)) {
                continue;
            }
            Reply& reply = replies[pending];
            handleRequest(game, request.data, request.length, request.peer, reply, console);
            if (reply.length == NO_REPLY) continue;
            outgoing[pending++] = Datagram{reply.bytes, reply.length, request.peer};
        }
        if (status) {  // status endpoint: the batch's handling time, and a change to publish
            status->recordBatch(clockRead() - batchStart);
            statusChanged = true;
        }
        if (!drained) runTimers(timers, game, console);  // busy: the wait above runs them otherwise
        writeConsole(console);
        if (!sendReplies(sock, outgoing, pending)) return leave(game, 1);
    }
    // Count the Rejected lines the last window held back before the final line.
    endRejectedWindow(console);
    writeConsole(console);
    if (status) status->stop();  // status endpoint
    releaseGame(game);
    std::puts("Server stopped");
    std::fflush(stdout);
    udpClose(sock);
    return 0;
}

}  // namespace skirmish
