#include "server/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "platform/address_text.h"
#include "protocol/idle_timeout.h"

namespace skirmish {

namespace {

// The socket buffer size asked for: a burst of reports waits in the kernel.
constexpr int SOCKET_BUFFER_BYTES = 8 << 20;

Timestamp readPlatformClock(void*) { return clockRead(); }

}  // namespace

Host::Host(const ServerOptions& options, LogWriter& log) : options_(options), logWriter_(log) {
    match_.game.clock.source = readPlatformClock;
    match_.console.quiet = options.quiet;
    match_.console.escapeControlBytes = stdoutIsTerminal();
    match_.log.level = options.logLevel;
    match_.log.format = options.logFormat;
    for (int i = 0; i < BATCH_SIZE; ++i) received_[i].data = requests_[i];
}

Host::~Host() { close(); }

// A notice is written whatever the level, so it needs the time even when the log is off.
void Host::stampLog(bool notice) {
    if (notice || match_.log.level != LogLevel::Off) match_.log.stamp = utcNowText();
}

// A socket that could not be opened ends the start-up: the console's own Error
// line, then the OS's text and the address on standard error, whichever socket
// it was.
void Host::failOpen(const char* consoleLine, const char* call, int code, const std::string& text,
                    const std::string& address) {
    std::printf("%s%d\n", consoleLine, code);
    std::fflush(stdout);
    logSocketError(call, code, text, address, true);
    writeConsole();
}

// A fatal error is also a notice ("skirmish-server: cannot bind ADDR: text"),
// shown whatever the level; in JSON that notice is the event itself.
void Host::logSocketError(const char* call, int code, const std::string& text, const std::string& address,
                          bool fatal) {
    if (!fatal && !match_.log.wants(LogLevel::Error)) return;
    stampLog(fatal);
    const std::initializer_list<LogField> fields = {
        {"call", call}, {"code", code}, {"text", text}, {"address", address}};
    if (fatal) {
        logNotice(match_.log, LogLevel::Error, "socket_error", fields,
                  "skirmish-server: cannot " + std::string(call) + " " + address + ": " + text);
    }
    if (!fatal || match_.log.format == LogFormat::Text) logEvent(match_.log, LogLevel::Error, "socket_error", fields);
}

void Host::logSocketError(const char* call, int code) {
    if (!match_.log.wants(LogLevel::Error)) return;
    logSocketError(call, code, socketErrorText(code), addressText(bindAddress()), false);
}

// Once a second while requests are refused: how many for each cause, and the
// addresses refused most.
void Host::logRefusalSummary() {
    const Counters& counters = match_.counters;
    if (counters.refusals == refusalsSummarised_) return;
    RefusalTally& tally = match_.refusedSenders;
    if (match_.log.wants(LogLevel::Info)) {
        std::array<int, RefusalTally::SLOTS> order{};
        for (int i = 0; i < tally.used; ++i) order[i] = i;
        std::sort(order.begin(), order.begin() + tally.used,
                  [&](int a, int b) { return tally.counts[a] > tally.counts[b]; });
        std::string busiest;
        for (int i = 0; i < std::min(tally.used, 3); ++i) {
            if (!busiest.empty()) busiest += ',';
            busiest += addressText(tally.senders[order[i]]) + "=" + std::to_string(tally.counts[order[i]]);
        }
        std::vector<LogField> fields;
        for (int i = 0; i < REFUSAL_COUNT; ++i) {
            fields.emplace_back(REFUSAL_NAMES[i], static_cast<int64_t>(counters.refusals[i] - refusalsSummarised_[i]));
        }
        fields.emplace_back("busiest", busiest);
        logEvent(match_.log, LogLevel::Info, "refusals", fields);
    }
    refusalsSummarised_ = counters.refusals;
    tally = RefusalTally{};
}

// The status endpoint serves from snapshots the loop publishes; it starts after
// the bind, so that its facts name the ports bound, its own included.
bool Host::startStatus(uint16_t boundPort) {
    status_ = std::make_unique<StatusEndpoint>();
    ListenFailure failure;
    if (!status_->start(StatusConfig{*options_.status, options_.statusToken, logWriter_.noticeSink()}, &failure)) {
        const std::string address = listenText(*options_.status);
        if (failure.step == ListenFailure::Step::CreateSocket) {
            failOpen("Error: The socket could not be created, error code: ",
                     "create a socket for the status endpoint on", failure.code, failure.text, address);
        } else {
            failOpen("Error: bind, error code: ", "bind the status endpoint to", failure.code, failure.text, address);
        }
        status_.reset();
        return false;
    }
    const std::string url = status_->url();
    for (NamedValue& option : inForce_) {
        if (option.name == "status") option.value = url;  // the port bound, not 0
    }
    const double startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    status_->describe(ServerFacts{SKIRMISH_VERSION, hostText(options_.bind), boundPort, startedAt, inForce_},
                      clockTicksPerSecond(), clockRead(), &logWriter_.dropped());
    stampLog(true);
    logNotice(match_.log, LogLevel::Info, "status_listen",
              {{"url", url}, {"address", listenText(status_->bound())}, {"port", status_->bound().port}},
              "skirmish-server: status on " + url);
    writeConsole();
    return true;
}

// A wait's limit: the timers', shortened so that the heartbeat moves and the
// status endpoint's snapshots stay fresh.
int Host::limitWait(int waitMs) const {
    if (heartbeatMs_ > 0 && (waitMs < 0 || waitMs > heartbeatMs_)) waitMs = heartbeatMs_;
    if (status_) waitMs = status_->waitLimitMs(waitMs, clockRead());
    return waitMs;
}

int Host::open() {
    const std::string address = addressText(bindAddress());
    if (const int code = netStartup(); code != 0) {
        failOpen("Error: startWinsock, error code: ", "start the network library for", code, socketErrorText(code),
                 address);
        return 1;
    }
    std::puts("Winsock started!");
    if (!udpOpen(&sock_, options_.bind.family)) {
        const int code = lastSocketError();
        failOpen("Error: The socket could not be created, error code: ", "create a socket for", code,
                 socketErrorText(code), address);
        return 1;
    }
    std::puts("UDP socket is created!");
    if (!udpBind(sock_, bindAddress())) {
        const int code = lastSocketError();
        failOpen("Error: bind, error code: ", "bind", code, socketErrorText(code), address);
        return 1;
    }
    const uint16_t boundPort = udpLocalPort(sock_);
    std::printf("Socket bound to port %u\n", static_cast<unsigned>(boundPort));
    opened_ = true;
    inForce_ = optionsInForce(options_);
    if (options_.status && !startStatus(boundPort)) return 1;
    if (match_.log.wants(LogLevel::Info)) {
        stampLog();
        Address bound = bindAddress();
        bound.port = boundPort;
        // The address bound (with the port the OS picked), then each option
        // under its own name and type, as /status shows them.
        const std::string address = addressText(bound);
        std::vector<LogField> fields = {{"version", SKIRMISH_VERSION}, {"address", address}};
        for (const NamedValue& option : inForce_) {
            std::visit([&](const auto& value) { fields.emplace_back(option.name.c_str(), value); }, option.value);
        }
        logEvent(match_.log, LogLevel::Info, "start", fields);
    }
    installStopHandler();
    udpSetBufferSizes(sock_, SOCKET_BUFFER_BYTES);

    timers_.ticksPerSecond = clockTicksPerSecond();
    timers_.idleTicks = static_cast<Timestamp>(options_.idleTimeout) * timers_.ticksPerSecond;
    const Timestamp now = clockRead();
    timers_.windowEnd = now + timers_.ticksPerSecond;
    if (timers_.idleTicks != 0) timers_.idleCheckAt = now + timers_.idleTicks;
    if (options_.matchSeconds != 0) timers_.matchEndAt = now + options_.matchSeconds * timers_.ticksPerSecond;
    limiter_.maxPerSecond = static_cast<int>(options_.maxRate);
    limiter_.ticksPerSecond = timers_.ticksPerSecond;
    return 0;
}

void Host::writeConsole() {
    std::string& text = match_.console.text;
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        text.clear();
    }
    // The event log never waits for standard error: the writer's thread does.
    std::string& events = match_.log.text;
    if (!events.empty()) {
        logWriter_.post(events);
        events.clear();
    }
}

// A window that ended is closed before anything new is counted in it, however
// long the loop waited: a refusal after a quiet spell starts a window of its own.
void Host::closeExpiredWindow(Timestamp now) {
    if (now < timers_.windowEnd) return;
    endRejectedWindow(match_.console);
    logRefusalSummary();
    timers_.windowEnd = now + timers_.ticksPerSecond;
}

void Host::runTimers() {
    stampLog();
    const Timestamp now = clockNow(match_.game.clock);
    closeExpiredWindow(now);
    if (timers_.idleTicks != 0 && now >= timers_.idleCheckAt) {
        expireIdlePlayers(match_, now, timers_.idleTicks);
        const Timestamp next = nextIdleDeadline(match_.game.players, timers_.idleTicks);
        timers_.idleCheckAt = next == UINT64_MAX ? now + timers_.idleTicks : next;
    }
    checkMatchEnd(now);
}

// The match ends at its time limit, or once everyone has gone (after someone
// joined) for the time allowed. Its results go to the event log.
void Host::checkMatchEnd(Timestamp now) {
    if (endReason_ != nullptr) return;
    if (options_.exitWhenEmpty >= 0) {
        const bool empty = playerCount(match_.game.players) == 0 && match_.counters.joins > 0;
        if (!empty) {
            timers_.emptyEndAt = UINT64_MAX;
        } else if (timers_.emptyEndAt == UINT64_MAX) {
            timers_.emptyEndAt = now + static_cast<Timestamp>(options_.exitWhenEmpty) * timers_.ticksPerSecond;
        }
    }
    if (now >= timers_.matchEndAt) {
        endReason_ = "time";
    } else if (now >= timers_.emptyEndAt) {
        endReason_ = "empty";
    } else {
        return;
    }
    const std::vector<PlayerResult> results = matchResults(match_);
    logEventJson(match_.log, LogLevel::Info, "match_end", resultsJsonMembers(results, endReason_));
    if (status_) status_->matchEnded(match_.game, match_.counters, clockRead(), endReason_, results);
}

// Strictly in arrival order; each reply goes back to its own sender.
void Host::handleBatch(int count) {
    Counters& counters = match_.counters;
    stampLog();
    const Timestamp batchStart = clockRead();
    closeExpiredWindow(batchStart);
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
    if (status_) {
        status_->recordBatch(clockRead() - batchStart);
        statusChanged_ = true;
    }
    if (count == BATCH_SIZE) runTimers();  // busy: the wait runs them otherwise
    writeConsole();
    sendReplies(pending);
}

// Sends the batch in order. A failure concerns one destination: its error line
// is printed, that reply is lost (its sender will report again) and the rest
// still go. A send never ends the server.
void Host::sendReplies(int count) {
    Counters& counters = match_.counters;
    int at = 0;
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
        logSocketError("send to", code);
        ++at;
    }
}

int Host::serve() {
    bool drained = true;  // the last receive took all that was queued: wait for the next
    while (!stopRequested() && endReason_ == nullptr) {
        vitals_.heartbeat.fetch_add(1, std::memory_order_relaxed);
        vitals_.players.store(playerCount(match_.game.players), std::memory_order_relaxed);
        if (status_) {
            status_->turn(match_.game, match_.counters, clockRead(), statusChanged_);
            statusChanged_ = false;
        }
        int got = drained ? UDP_WOULD_BLOCK : udpReceiveBatch(sock_, received_, BATCH_SIZE, RECV_BUFFER_SIZE, 0);
        if (got == UDP_WOULD_BLOCK) {
            runTimers();
            writeConsole();
            std::fflush(stdout);
            // The window's end wakes the loop while it has lines to print or to summarise.
            const bool heldBack = match_.console.rejectedLeftOut > 0 ||
                                  (match_.log.wants(LogLevel::Info) && match_.counters.refusals != refusalsSummarised_);
            got = udpReceiveBatch(sock_, received_, BATCH_SIZE, RECV_BUFFER_SIZE,
                                  limitWait(waitLimitMs(timers_, heldBack, clockRead())));
            if (got == UDP_WOULD_BLOCK) {
                drained = true;
                continue;
            }
        }
        if (got < 0) {
            const int code = lastSocketError();
            ++match_.counters.socketErrorsOf(SocketCall::Receive);
            std::printf("Error: recvfrom, error code: %d\n", code);
            logSocketError("receive on", code);
            if (isTransientSocketError(code)) continue;
            std::fflush(stdout);
            return 1;
        }
        drained = got < BATCH_SIZE;
        handleBatch(got);
        if (options_.exitWhenEmpty >= 0 || options_.matchSeconds != 0) checkMatchEnd(clockRead());
    }
    return 0;
}

void Host::close() {
    if (closed_) return;
    closed_ = true;
    if (opened_) {
        // Count the Rejected lines the last window held back before the final line.
        endRejectedWindow(match_.console);
        stampLog();
        logRefusalSummary();
        logEvent(match_.log, LogLevel::Info, "stop", {{"players", playerCount(match_.game.players)}});
        writeConsole();
        if (status_) status_->stop();
        udpClose(sock_);
    }
    releaseGame(match_.game);
    std::fflush(stdout);
}

}  // namespace skirmish
