#include "server/host.h"

#include <cstdio>

#include "protocol/idle_timeout.h"

namespace skirmish {

namespace {

// The socket buffer size asked for: a burst of reports waits in the kernel.
constexpr int SOCKET_BUFFER_BYTES = 8 << 20;

Timestamp readPlatformClock(void*) { return clockRead(); }

}  // namespace

Host::Host(const ServerOptions& options) : options_(options) {
    match_.game.clock.source = readPlatformClock;
    match_.console.quiet = options.quiet;
    match_.console.escapeControlBytes = stdoutIsTerminal();
    for (int i = 0; i < BATCH_SIZE; ++i) received_[i].data = requests_[i];
}

Host::~Host() { close(); }

void Host::reportSocketError(const char* call, int code) {
    char address[ADDRESS_TEXT_SIZE];
    formatAddress(bindAddress(), address);
    std::fprintf(stderr, "skirmish-server: cannot %s %s: %s\n", call, address, socketErrorText(code).c_str());
}

int Host::open() {
    if (const int code = netStartup(); code != 0) {
        std::printf("Error: startWinsock, error code: %ld\n", static_cast<long>(code));
        std::fflush(stdout);
        reportSocketError("start the network library for", code);
        return 1;
    }
    std::puts("Winsock started!");
    if (!udpOpen(&sock_)) {
        const int code = lastSocketError();
        std::printf("Error: The socket could not be created, error code: %d\n", code);
        std::fflush(stdout);
        reportSocketError("create a socket for", code);
        return 1;
    }
    std::puts("UDP socket is created!");
    if (!udpBind(sock_, bindAddress())) {
        const int code = lastSocketError();
        std::printf("Error: bind, error code: %d\n", code);
        std::fflush(stdout);
        reportSocketError("bind", code);
        return 1;
    }
    std::printf("Socket bound to port %u\n", static_cast<unsigned>(udpLocalPort(sock_)));
    opened_ = true;
    installStopHandler();
    udpSetBufferSizes(sock_, SOCKET_BUFFER_BYTES);

    timers_.ticksPerSecond = clockTicksPerSecond();
    timers_.idleTicks = static_cast<Timestamp>(options_.idleTimeout) * timers_.ticksPerSecond;
    const Timestamp now = clockRead();
    timers_.windowEnd = now + timers_.ticksPerSecond;
    if (timers_.idleTicks != 0) timers_.idleCheckAt = now + timers_.idleTicks;
    limiter_.maxPerSecond = static_cast<int>(options_.maxRate);
    limiter_.ticksPerSecond = timers_.ticksPerSecond;
    return 0;
}

void Host::writeConsole() {
    std::string& text = match_.console.text;
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    text.clear();
}

// A window that ended is closed before anything new is counted in it, however
// long the loop waited: a refusal after a quiet spell starts a window of its own.
void Host::closeExpiredWindow(Timestamp now) {
    if (now < timers_.windowEnd) return;
    endRejectedWindow(match_.console);
    timers_.windowEnd = now + timers_.ticksPerSecond;
}

void Host::runTimers() {
    const Timestamp now = clockNow(match_.game.clock);
    closeExpiredWindow(now);
    if (timers_.idleTicks != 0 && now >= timers_.idleCheckAt) {
        expireIdlePlayers(match_, now, timers_.idleTicks);
        const Timestamp next = nextIdleDeadline(match_.game.players, timers_.idleTicks);
        timers_.idleCheckAt = next == UINT64_MAX ? now + timers_.idleTicks : next;
    }
}

// Strictly in arrival order; each reply goes back to its own sender.
void Host::handleBatch(int count) {
    Counters& counters = match_.counters;
    closeExpiredWindow(clockRead());
    int pending = 0;
    for (int i = 0; i < count; ++i) {
        const Datagram& datagram = received_[i];
        ++counters.datagramsReceived;
        counters.bytesReceived += static_cast<uint64_t>(datagram.length);
        if (limiter_.maxPerSecond > 0 &&
            !admitOrReject(limiter_, match_, datagram.data, datagram.length, datagram.peer, clockRead())) {
            continue;
        }
        Reply& reply = replies_[pending];
        handleRequest(match_, Request{datagram.data, datagram.length, datagram.peer}, reply);
        if (reply.length == NO_REPLY) continue;
        outgoing_[pending++] = Datagram{reply.bytes, reply.length, datagram.peer};
    }
    if (count == BATCH_SIZE) runTimers();  // busy: the wait runs them otherwise
    writeConsole();
    sendReplies(pending);
}

// Sends the batch in order. A failure concerns one destination: its error line
// is printed, that reply is lost (its sender will report again) and the rest
// still go. A send never ends the server.
bool Host::sendReplies(int count) {
    Counters& counters = match_.counters;
    int at = 0;
    bool allSent = true;
    while (at < count) {
        const int sent = udpSendBatch(sock_, outgoing_ + at, count - at);
        for (int i = at; i < at + sent; ++i) {
            ++counters.repliesSent;
            counters.bytesSent += static_cast<uint64_t>(outgoing_[i].length);
        }
        at += sent;
        if (at == count) break;
        const int code = lastSocketError();
        ++counters.socketErrorsOf(SocketCall::Send);
        std::printf("Error: sendto, error code: %d\n", code);
        allSent = false;
        ++at;
    }
    return allSent;
}

int Host::serve() {
    bool drained = true;  // the last receive took all that was queued: wait for the next
    while (!stopRequested()) {
        int got = drained ? UDP_WOULD_BLOCK : udpReceiveBatch(sock_, received_, BATCH_SIZE, RECV_BUFFER_SIZE, 0);
        if (got == UDP_WOULD_BLOCK) {
            runTimers();
            writeConsole();
            std::fflush(stdout);
            const bool heldBack = match_.console.rejectedLeftOut > 0;
            got = udpReceiveBatch(sock_, received_, BATCH_SIZE, RECV_BUFFER_SIZE,
                                  waitLimitMs(timers_, heldBack, clockRead()));
            if (got == UDP_WOULD_BLOCK) {
                drained = true;
                continue;
            }
        }
        if (got < 0) {
            const int code = lastSocketError();
            ++match_.counters.socketErrorsOf(SocketCall::Receive);
            std::printf("Error: recvfrom, error code: %d\n", code);
            if (isTransientSocketError(code)) continue;
            std::fflush(stdout);
            return 1;
        }
        drained = got < BATCH_SIZE;
        handleBatch(got);
    }
    return 0;
}

void Host::close() {
    if (closed_) return;
    closed_ = true;
    if (opened_) {
        // Count the Rejected lines the last window held back before the final line.
        endRejectedWindow(match_.console);
        writeConsole();
        udpClose(sock_);
    }
    releaseGame(match_.game);
    std::fflush(stdout);
}

}  // namespace skirmish
