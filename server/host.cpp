#include "server/host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>

#include "platform/address_text.h"
#include "protocol/idle_timeout.h"
#include "skirmish/version.h"

namespace skirmish {

namespace {

Timestamp readPlatformClock(void*) { return clockRead(); }

// With an idle time-out, how long past its last play pings alone keep a player.
constexpr Timestamp PING_KEEPS_ALIVE_SECONDS = 60;

// "Error: sendto, error code: N": the call's line, the code, the line break.
void printErrorLine(Console& console, const char* line, int code) {
    console.text += line;
    console.text += std::to_string(code);
    console.text += '\n';
}

}  // namespace

HostClock platformClock() { return HostClock{readPlatformClock, nullptr, clockTicksPerSecond()}; }

HostStreams HostStreams::standard(ConsoleWriter& console, LogWriter& log) {
    return HostStreams{[&console](std::string_view text) { return console.post(text); },
                       [&log](std::string_view lines) { log.post(lines); }, stdoutIsTerminal()};
}

Host::Host(const ServerOptions& options, DatagramPort& port, HostClock clock, HostStreams streams)
    : options_(options), inForce_(optionsInForce(options)), port_(port), clock_(clock), streams_(std::move(streams)) {
    match_.game.clock.source = clock.read;
    match_.game.clock.context = clock.context;
    match_.console.quiet = options.quiet;
    match_.console.escapeControlBytes = streams_.consoleIsTerminal;
    match_.log.level = options.logLevel;
    match_.log.format = options.logFormat;
    timers_.ticksPerSecond = clock.ticksPerSecond;
    timers_.idleTicks = static_cast<Timestamp>(options.idleTimeout) * timers_.ticksPerSecond;
    setUpBudgets(budgets_, options.maxRate, options.maxReplyBytes, timers_.ticksPerSecond);
    PlayerLimits& limits = match_.limits;
    limits.maxPlayersPerHost = static_cast<int>(options.maxPlayersPerHost);
    limits.maxShotsPerSecond = static_cast<int>(options.maxShotsPerSecond);
    limits.ticksPerSecond = timers_.ticksPerSecond;
    if (options.idleTimeout != 0) limits.pingKeepsAliveTicks = PING_KEEPS_ALIVE_SECONDS * timers_.ticksPerSecond;
    moderation_.ticksPerSecond = timers_.ticksPerSecond;
    moderation_.fairPlayKickScope = options.fairPlayKickScope;
    FairPlayRules& fair = match_.fairPlay;
    fair.on = options.fairPlay;
    fair.maxDamage = static_cast<int>(options.maxDamage);
    fair.hitWindowTicks = static_cast<Timestamp>(std::llround(options.hitWindow * static_cast<double>(timers_.ticksPerSecond)));
    fair.maxShots = static_cast<int>(options.maxShots);
    fair.maxSpeed = options.maxSpeed;
    fair.kickAfter = static_cast<int>(options.fairPlayKick);
    fair.ticksPerSecond = timers_.ticksPerSecond;
}

Host::~Host() { close(); }

// A notice is written whatever the level, so it needs the time even when the log is off.
void Host::stampLog(bool notice) {
    if (notice || match_.log.level != LogLevel::Off) match_.log.stamp = utcNowText();
}

void Host::failOpen(const char* consoleLine, const char* call, int code, const std::string& text,
                    const std::string& address) {
    printErrorLine(match_.console, consoleLine, code);
    logSocketError(call, code, text, address, true);
    writeConsole();
}

void Host::notice(LogLevel level, const char* event, std::initializer_list<LogField> fields, std::string_view plain) {
    stampLog(true);
    logNotice(match_.log, level, event, fields, plain);
    writeConsole();
}

void Host::showOption(const std::string& name, ShownValue value) {
    for (NamedValue& option : inForce_) {
        if (option.name != name) continue;
        option.value = std::move(value);
        return;
    }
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

// A wait's limit: the timers', shortened so that the heartbeat moves and the
// status endpoint's snapshots stay fresh. The window's end wakes the loop while
// it has lines to print or to summarise.
int Host::waitLimitMs(Timestamp now) const {
    const bool heldBack = match_.console.rejectedLeftOut > 0 ||
                          (match_.log.wants(LogLevel::Info) && match_.counters.refusals != refusalsSummarised_);
    int waitMs = skirmish::waitLimitMs(timers_, heldBack, now);
    if (heartbeatMs_ > 0 && (waitMs < 0 || waitMs > heartbeatMs_)) waitMs = heartbeatMs_;
    if (status_ != nullptr) waitMs = status_->waitLimitMs(waitMs, now);
    return moderation_.waitLimitMs(waitMs);
}

void Host::open(uint16_t boundPort) {
    boundPort_ = boundPort;
    opened_ = true;
}

void Host::start() {
    if (match_.log.wants(LogLevel::Info)) {
        stampLog();
        Address bound = bindAddress();
        bound.port = boundPort_;
        // The address bound (with the port the OS picked), then each option
        // under its own name and type, as /status shows them.
        const std::string address = addressText(bound);
        std::vector<LogField> fields = {{"version", SKIRMISH_VERSION}, {"address", address}};
        for (const NamedValue& option : inForce_) {
            std::visit([&](const auto& value) { fields.emplace_back(option.name.c_str(), value); }, option.value);
        }
        logEvent(match_.log, LogLevel::Info, "start", fields);
    }
    const Timestamp now = clock_.now();
    timers_.windowEnd = now + timers_.ticksPerSecond;
    if (timers_.idleTicks != 0) timers_.idleCheckAt = now + timers_.idleTicks;
    if (options_.matchSeconds != 0) timers_.matchEndAt = now + options_.matchSeconds * timers_.ticksPerSecond;
}

// Only the writers' threads wait for the outputs. But the console never drops
// a byte: while its writer's buffer is full the loop waits for room, and
// counts the wait.
void Host::writeConsole() {
    std::string& text = match_.console.text;
    if (!text.empty()) {
        if (streams_.console && streams_.console(text)) ++match_.counters.consoleWaits;
        text.clear();
    }
    std::string& events = match_.log.text;
    if (!events.empty()) {
        if (streams_.events) streams_.events(events);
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
    endMatch(endReason_);
}

void Host::endMatch(const char* reason) {
    endReason_ = reason;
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
        if (moderation_.drop(match_, datagram.peer, now)) continue;
        BudgetCharge charge;
        if (budgetsOn(budgets_) &&
            !admitOrReject(budgets_, match_, datagram.data, datagram.length, datagram.peer, clock_.now(), &charge)) {
            continue;
        }
        Reply& reply = replies_[pending];
        handleRequest(match_, Request{datagram.data, datagram.length, datagram.peer}, reply);
        // At once, so that the rest of the batch from that address is dropped.
        if (!match_.fairPlayLedger.kicksDue.empty()) moderation_.kickUnfair(match_, now);
        if (reply.length == NO_REPLY) continue;
        chargeReply(budgets_, charge, reply.length);
        outgoing_[pending++] = Datagram{reply.bytes, reply.length, datagram.peer};
    }
    if (status_ != nullptr) {
        status_->recordBatch(clock_.now() - handlingStart);
        statusChanged_ = true;
    }
    if (count == PORT_BATCH_SIZE) runTimers();  // busy: the drained turn runs them otherwise
    // The replies first: a wait for room in the console's buffer holds back
    // the next receive, never a reply already made.
    sendReplies(pending);
    writeConsole();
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
        printErrorLine(match_.console, "Error: sendto, error code: ", code);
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
        printErrorLine(match_.console, "Error: recvfrom, error code: ", code);
        logSocketError("receive on", code);
        if (!isTransientSocketError(code)) {
            writeConsole();
            return Turn::Failed;
        }
    }
    // The operator's commands, on busy turns too: a flood never holds them back.
    if (moderation_.turn(match_, clock_.now()) == Moderation::Outcome::End && endReason_ == nullptr) {
        endMatch("admin");
    }
    if (endReason_ != nullptr) {
        writeConsole();
        return Turn::Ended;
    }
    const bool drained = got < PORT_BATCH_SIZE;
    if (drained) {
        // Before the wait: the timers, then everything printed so far.
        runTimers();
        writeConsole();
        if (endReason_ != nullptr) return Turn::Ended;
    }
    publish();
    return drained ? Turn::Drained : Turn::Busy;
}

int Host::serve() {
    while (!stopRequested() && endReason_ == nullptr) {
        const Turn turned = turn(clock_.now());
        if (turned == Turn::Failed) return 1;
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
}

}  // namespace skirmish
