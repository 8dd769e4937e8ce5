#include "server/host.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include "platform/address_text.h"
#include "protocol/departures.h"
#include "protocol/idle_timeout.h"
#include "server/match_rules.h"
#include "skirmish/version.h"

namespace skirmish {

namespace {

Timestamp readPlatformClock(void*) { return clockRead(); }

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
    // The rules read the turn's time (each reading a tick past the last).
    match_.game.clock.source = [](void* host) { return static_cast<const Host*>(host)->turnAt_; };
    match_.game.clock.context = this;
    match_.console.quiet = options.quiet;
    match_.console.escapeControlBytes = streams_.consoleIsTerminal;
    match_.log.level = options.logLevel;
    match_.log.format = options.logFormat;
    timers_.ticksPerSecond = clock.ticksPerSecond;
    const MatchRules rules = rulesFrom(options, clock.ticksPerSecond);
    timers_.idleTicks = rules.idleTicks;
    setUpBudgets(budgets_, rules.budgets, timers_.ticksPerSecond);
    match_.limits = rules.limits;
    match_.fairPlay = rules.fairPlay;
    moderation_.ticksPerSecond = timers_.ticksPerSecond;
    moderation_.fairPlayKickScope = options.fairPlayKickScope;
}

Host::~Host() { close(); }

// A notice is written whatever the level, so it needs the time even when the log is off.
void Host::stampLog(bool notice) {
    if (notice || match_.log.level != LogLevel::Off) stampNow(match_.log);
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

// A wait's limit: the earliest of the timers, the heartbeat (so that it moves
// on an idle server), the status endpoint's next snapshot and the operator's
// next command. The window's end wakes the loop while it has lines to print or
// to summarise.
int Host::waitLimitMs(Timestamp now) const {
    const bool heldBack = match_.console.rejectedLeftOut > 0 ||
                          (match_.log.wants(LogLevel::Info) && match_.counters.refusals != refusalsSummarised_);
    WaitLimit wait;
    wait.atMost(msUntilDue(timers_, heldBack, now));
    if (heartbeatMs_ > 0) wait.atMost(heartbeatMs_);
    if (status_ != nullptr) wait.atMost(status_->msUntilDue(now));
    wait.atMost(moderation_.msUntilDue());
    return wait.ms;
}

void Host::markBound(uint16_t boundPort) {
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
    turnAt_ = now;
    timers_.windowEnd = now + timers_.ticksPerSecond;
    if (timers_.idleTicks != 0) timers_.idleCheckAt = now + timers_.idleTicks;
    startMatch(now, options_.matchSeconds);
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
    } else if (noShowDue(now)) {
        endReason_ = "no_show";
    } else {
        return;
    }
    endMatch(endReason_);
}

void Host::endMatch(const char* reason) {
    endReason_ = reason;
    const std::vector<PlayerResult> results = matchResults(match_);
    const std::string& matchId = allocation_.facts.matchId;
    logEventJson(match_.log, LogLevel::Info, "match_end", resultsJsonMembers(results, endReason_, matchId));
    if (!options_.resultsFile.empty()) {
        resultsDocument_ = skirmish::resultsDocument({matchId, endReason_, matchStartedUtc_, utcNowText(), results});
    }
    if (status_ != nullptr) status_->matchEnded(match_.game, match_.counters, turnAt_, endReason_, results);
}

// Strictly in arrival order; each reply goes back to its own sender, from the
// address the request reached.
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
        Reply& reply = replies_[pending];
        const Request request{datagram.data, datagram.length, datagram.peer};
        if (admission_.admit(match_, request, now, reply)) handleRequest(match_, request, reply);
        for (PlayerId kicked = 0; AdmissionPath::takeKick(match_, &kicked);) kickUnfair(kicked, now);
        if (reply.length == NO_REPLY) continue;
        admission_.charge(reply);
        outgoing_[pending++] = Datagram{reply.bytes, reply.length, datagram.peer, datagram.local};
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

// A fair-play kick verdict: the player kicked and its sender banned, and the
// kick written to the event log whatever the level.
void Host::kickUnfair(PlayerId id, Timestamp now) {
    const Player* player = findPlayer(match_.game.players, id);
    if (player == nullptr) return;  // marked twice, or gone already
    const auto refused = static_cast<int64_t>(player->fairPlay.refused);
    const std::optional<Moderation::Kicked> kicked = moderation_.kickForFairPlay(match_, id, now);
    if (!kicked) return;
    match_.log.stamp = utcNowText();
    logEventAlways(match_.log, LogLevel::Info, "fair_play_kick",
                   {{"id", id},
                    {"address", kicked->owner ? addressText(*kicked->owner) : std::string()},
                    {"banned", kicked->owner ? banRangeText(kicked->range) : std::string()},
                    {"seconds", static_cast<int64_t>(DEFAULT_KICK_BAN_SECONDS)},
                    {"refused_in_all", refused}});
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
        status_->turn(match_.game, match_.counters, turnAt_, statusChanged_);
        statusChanged_ = false;
    }
}

Host::Turn Host::turn(Timestamp now) {
    turnAt_ = now;
    port_.startTurn(now);
    if (allocation_.handover != nullptr) takeAllocation(now);
    const Datagram* batch = nullptr;
    const int got = port_.receiveBatch(&batch);
    if (got > 0) {
        handleBatch(batch, got, now);
        if (options_.exitWhenEmpty >= 0 || options_.matchSeconds != 0) checkMatchEnd(now);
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
    if (moderation_.turn(match_, now) == Moderation::Outcome::End && endReason_ == nullptr) {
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
