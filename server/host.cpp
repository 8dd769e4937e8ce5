#include "server/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "protocol/idle_timeout.h"
#include "skirmish/version.h"

namespace skirmish {

namespace {

Timestamp readPlatformClock(void*) { return clockRead(); }

// RFC 3339 in UTC with milliseconds: "2026-12-18T21:40:00.123Z".
std::string utcNowText() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace

HostClock platformClock() { return HostClock{readPlatformClock, nullptr, clockTicksPerSecond()}; }

HostStreams HostStreams::standard() { return HostStreams{stdout, stderr, stdoutIsTerminal()}; }

Host::Host(const ServerOptions& options, DatagramPort& port, HostClock clock, HostStreams streams)
    : options_(options), port_(port), clock_(clock), streams_(streams) {
    match_.game.clock.source = clock.read;
    match_.game.clock.context = clock.context;
    match_.console.quiet = options.quiet;
    match_.console.escapeControlBytes = streams.consoleIsTerminal;
    match_.log.level = options.logLevel;
    match_.log.format = options.logFormat;
    timers_.ticksPerSecond = clock.ticksPerSecond;
    timers_.idleTicks = static_cast<Timestamp>(options.idleTimeout) * timers_.ticksPerSecond;
    limiter_.maxPerSecond = static_cast<int>(options.maxRate);
    limiter_.ticksPerSecond = timers_.ticksPerSecond;
}

Host::~Host() { close(); }

void Host::stampLog() {
    if (match_.log.level != LogLevel::Off) match_.log.stamp = utcNowText();
}

void Host::logSocketError(const char* call, int code) {
    if (!match_.log.wants(LogLevel::Error)) return;
    stampLog();
    logEvent(match_.log, LogLevel::Error, "socket_error",
             {{"call", call}, {"code", code}, {"text", socketErrorText(code)}, {"address", addressText(bindAddress())}});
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
        const auto since = [&](Refusal cause) {
            const int i = static_cast<int>(cause);
            return static_cast<int64_t>(counters.refusals[i] - refusalsSummarised_[i]);
        };
        logEvent(match_.log, LogLevel::Info, "refusals",
                 {{REFUSAL_NAMES[0], since(Refusal::Short)},
                  {REFUSAL_NAMES[1], since(Refusal::ForeignPlayer)},
                  {REFUSAL_NAMES[2], since(Refusal::IdOutOfRange)},
                  {REFUSAL_NAMES[3], since(Refusal::OverRate)},
                  {REFUSAL_NAMES[4], since(Refusal::ServerFull)},
                  {"busiest", busiest}});
    }
    refusalsSummarised_ = counters.refusals;
    tally = RefusalTally{};
}

// A wait's limit: the timers', shortened so that the heartbeat moves and the
// status endpoint's snapshots stay fresh. The window's end wakes the loop while
// it has lines to print or to summarise.
int Host::waitLimitMs(Timestamp now) const {
    const bool heldBack = match_.console.rejectedLeftOut > 0 ||
                          (match_.log.wants(LogLevel::Info) && match_.counters.refusals != refusalsSummarised_);
    int waitMs = skirmish::waitLimitMs(timers_, heldBack, now);
    if (heartbeatMs_ > 0 && (waitMs < 0 || waitMs > heartbeatMs_)) waitMs = heartbeatMs_;
    if (status_ != nullptr) waitMs = status_->waitLimitMs(waitMs, now);
    return waitMs;
}

void Host::open(uint16_t boundPort) {
    boundPort_ = boundPort;
    opened_ = true;
}

void Host::start() {
    if (match_.log.wants(LogLevel::Info)) {
        stampLog();
        std::string options;
        for (const auto& [name, value] : optionsInForce(options_)) options += (options.empty() ? "" : " ") + name + "=" + value;
        Address bound = bindAddress();
        bound.port = boundPort_;
        logEvent(match_.log, LogLevel::Info, "start",
                 {{"version", SKIRMISH_VERSION}, {"address", addressText(bound)}, {"port", boundPort_},
                  {"options", options}});
    }
    const Timestamp now = clock_.now();
    timers_.windowEnd = now + timers_.ticksPerSecond;
    if (timers_.idleTicks != 0) timers_.idleCheckAt = now + timers_.idleTicks;
    if (options_.matchSeconds != 0) timers_.matchEndAt = now + options_.matchSeconds * timers_.ticksPerSecond;
}

void Host::writeConsole() {
    std::string& text = match_.console.text;
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), streams_.console);
        text.clear();
    }
    std::string& events = match_.log.text;
    if (!events.empty()) {
        std::fwrite(events.data(), 1, events.size(), streams_.events);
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

// On the game clock: later than every stamp the rules took, so that no player
// heard during this turn looks silent.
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
    if (status_ != nullptr) status_->matchEnded(match_.game, match_.counters, clock_.now(), endReason_, results);
}

// Strictly in arrival order; each reply goes back to its own sender.
void Host::handleBatch(const Datagram* batch, int count, Timestamp now) {
    Counters& counters = match_.counters;
    stampLog();
    closeExpiredWindow(now);
    const Timestamp handlingStart = status_ != nullptr ? clock_.now() : 0;
    int pending = 0;
    for (int i = 0; i < count; ++i) {
        const Datagram& datagram = batch[i];
        ++counters.datagramsReceived;
        counters.bytesReceived += static_cast<uint64_t>(datagram.length);
        if (limiter_.maxPerSecond > 0 &&
            !admitOrReject(limiter_, match_, datagram.data, datagram.length, datagram.peer, clock_.now())) {
            continue;
        }
        Reply& reply = replies_[pending];
        handleRequest(match_, Request{datagram.data, datagram.length, datagram.peer}, reply);
        if (reply.length == NO_REPLY) continue;
        outgoing_[pending++] = Datagram{reply.bytes, reply.length, datagram.peer};
    }
    if (status_ != nullptr) {
        status_->recordBatch(clock_.now() - handlingStart);
        statusChanged_ = true;
    }
    if (count == PORT_BATCH_SIZE) runTimers();  // busy: the drained turn runs them otherwise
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
        const int sent = port_.sendBatch(outgoing_ + at, count - at);
        for (int i = at; i < at + sent; ++i) {
            ++counters.repliesSent;
            counters.bytesSent += static_cast<uint64_t>(outgoing_[i].length);
        }
        at += sent;
        if (at == count) break;
        const int code = port_.lastError();
        ++counters.socketErrorsOf(SocketCall::Send);
        std::fprintf(streams_.console, "Error: sendto, error code: %d\n", code);
        logSocketError("send to", code);
        ++at;
    }
}

// What the threads beside the loop read: the heartbeat, the player count, the
// status snapshot.
void Host::publish() {
    vitals_.heartbeat.fetch_add(1, std::memory_order_relaxed);
    vitals_.players.store(playerCount(match_.game.players), std::memory_order_relaxed);
    if (status_ != nullptr) {
        status_->turn(match_.game, match_.counters, clock_.now(), statusChanged_);
        statusChanged_ = false;
    }
}

Host::Turn Host::turn(Timestamp now) {
    const Datagram* batch = nullptr;
    const int got = port_.receiveBatch(&batch);
    if (got > 0) {
        handleBatch(batch, got, now);
        if (options_.exitWhenEmpty >= 0 || options_.matchSeconds != 0) checkMatchEnd(clock_.now());
        if (endReason_ != nullptr) return Turn::Ended;
    } else if (got != UDP_WOULD_BLOCK) {
        const int code = port_.lastError();
        ++match_.counters.socketErrorsOf(SocketCall::Receive);
        std::fprintf(streams_.console, "Error: recvfrom, error code: %d\n", code);
        logSocketError("receive on", code);
        if (!isTransientSocketError(code)) return Turn::Failed;
    }
    const bool drained = got < PORT_BATCH_SIZE;
    if (drained) {
        // Before the wait: the timers, then everything printed so far.
        runTimers();
        writeConsole();
        std::fflush(streams_.console);
        if (endReason_ != nullptr) return Turn::Ended;
    }
    publish();
    return drained ? Turn::Drained : Turn::Busy;
}

int Host::serve() {
    while (!stopRequested() && endReason_ == nullptr) {
        const Turn turned = turn(clock_.now());
        if (turned == Turn::Failed) {
            std::fflush(streams_.console);
            return 1;
        }
        if (turned == Turn::Drained) port_.wait(waitLimitMs(clock_.now()));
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
    }
    releaseGame(match_.game);
    std::fflush(streams_.console);
    std::fflush(streams_.events);
}

}  // namespace skirmish
