#pragma once
// The host: the match (game, console, counters), the hosts' budgets, the timers
// and the buffers every reply passes through, for the whole run. It takes its
// clock, its datagram port and its output streams from outside, so that a test
// steps it with a clock it sets: turn() is one pass of the loop at the time it
// is given, serve() turns until a stop is requested, the match ends or the port
// fails, waiting on the port between turns.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/loop_vitals.h"
#include "common/shown_value.h"
#include "log/log_writer.h"
#include "protocol/handlers.h"
#include "protocol/rate_limit.h"
#include "server/allocation.h"
#include "server/console_writer.h"
#include "server/datagram_port.h"
#include "server/moderation.h"
#include "server/options.h"
#include "server/timers.h"
#include "status/status_publisher.h"

namespace skirmish {

// A raw monotonic counter and its rate: the platform's, or one a test sets.
struct HostClock {
    Clock::Source read = nullptr;
    void* context = nullptr;
    Timestamp ticksPerSecond = 1;

    Timestamp now() const { return read(context); }
};
HostClock platformClock();

// Whole event-log lines on their way out; in the server the log writer's
// thread takes them, so that the loop never waits for standard error.
using EventSink = std::function<void(std::string_view lines)>;

// Console text on its way out, in order; true when the call had to wait for
// room (the console writer's buffer was full), which the loop counts.
using ConsoleSink = std::function<bool(std::string_view text)>;

// Where the console and the event log go.
struct HostStreams {
    ConsoleSink console;
    EventSink events;
    bool consoleIsTerminal = false;  // control bytes print as '?'

    // Each through its writer's thread (the writers must outlive the host).
    static HostStreams standard(ConsoleWriter& console, LogWriter& log);
};

class Host {
public:
    Host(const ServerOptions& options, DatagramPort& port, HostClock clock, HostStreams streams);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();

    // The port is bound to boundPort: from here on close() reports the stop.
    void open(uint16_t boundPort);
    // A socket (the game's or the status endpoint's) could not be opened: the
    // console's own Error line, then the OS's text and the address as a notice.
    void failOpen(const char* consoleLine, const char* call, int code, const std::string& text,
                  const std::string& address);
    // A notice for the operator, whatever the level: its plain line in text, its
    // event in JSON.
    void notice(LogLevel level, const char* event, std::initializer_list<LogField> fields, std::string_view plain);
    // The options in force as the start event and /status show them.
    const std::vector<NamedValue>& optionsShown() const { return inForce_; }
    // Shows an option's value as the server found it (the status endpoint's bound port).
    void showOption(const std::string& name, ShownValue value);
    // The start event; the timers count from now.
    void start();

    enum class Turn {
        Drained,  // took all that was queued: wait for more
        Busy,     // a full batch: more may be queued
        Ended,    // the match ended (endReason())
        Failed,   // the port failed for good
    };
    // One pass of the loop at `now`, a reading of the host's clock: receives
    // what is queued, handles it in arrival order, runs the timers that are
    // due, writes the console, sends the replies and publishes to the threads
    // beside the loop.
    Turn turn(Timestamp now);
    // How long the wait after a drained turn may last (ms, -1: no limit): until
    // the next timer, the next heartbeat or the next status publication.
    int waitLimitMs(Timestamp now) const;
    // Turns until a stop is requested or the match ends (exit status 0), or the
    // port fails on receive (exit status 1).
    int serve();
    // Prints what the last Rejected window held back and the stop event, and
    // releases the game state. Safe to call more than once.
    void close();

    const Counters& counters() const { return match_.counters; }
    Counters& counters() { return match_.counters; }  // the recording port adds its drops
    // The match as it stands (a replay's --until shows it).
    const Match& match() const { return match_; }
    // The address bound, with the port.
    Address boundAddress() const {
        Address bound = bindAddress();
        bound.port = boundPort_;
        return bound;
    }
    const HostClock& clock() const { return clock_; }
    uint16_t boundPort() const { return boundPort_; }
    // Read by the threads beside the loop (the Agones client, the status endpoint).
    const GameLoopVitals& vitals() const { return vitals_; }
    // The loop turns at least this often (a wait's limit) so that its heartbeat
    // moves on an idle server; 0 leaves idle waits unbounded.
    void setHeartbeatMs(int ms) { heartbeatMs_ = ms; }
    // The status endpoint's side in the loop: told about every turn and batch.
    void attachStatus(StatusPublisher* status) { status_ = status; }
    // Replaces the random key of the hosts' budgets, so that a test knows
    // which hosts share cells.
    void setBudgetKey(const std::array<uint64_t, 2>& key) { budgets_.key = key; }
    // The bans and the operator's commands (the status endpoint's admin API).
    Moderation& moderation() { return moderation_; }
    // Why the match ended ("time", "empty", "admin", "no_show"), or nullptr while it runs.
    const char* endReason() const { return endReason_; }
    // --agones: the match starts when the GameServer the watch hands over is
    // Allocated (its clock stopped until then), and until then no player
    // record is made unless --agones-open-before-allocation.
    void attachAllocation(GameServerHandover* handover);
    const Allocation& allocation() const { return allocation_; }
    // With --results-file, once the match has ended: the document to write.
    const std::string& resultsDocument() const { return resultsDocument_; }

private:
    void handleBatch(const Datagram* batch, int count, Timestamp now);
    void sendReplies(int count);
    void runTimers();
    void closeExpiredWindow(Timestamp now);
    void writeConsole();
    void publish();
    void logSocketError(const char* call, int code, const std::string& text, const std::string& address,
                        bool fatal);
    void logSocketError(const char* call, int code);
    void logRefusalSummary();
    void stampLog(bool notice = false);
    void checkMatchEnd(Timestamp now);
    void endMatch(const char* reason);
    // The match's own clock: its time limit, its start in UTC.
    void startMatch(Timestamp now, unsigned matchSeconds);
    // What the watch handed over since the last turn; the match starts at the allocation.
    void takeAllocation(Timestamp now);
    void allocate(const GameServerSeen& seen, Timestamp now);
    // True when the allocated match's no-show time is up with no player come.
    bool noShowDue(Timestamp now);
    Address bindAddress() const {
        Address local = options_.bind;
        local.port = options_.port;
        return local;
    }

    ServerOptions options_;
    std::vector<NamedValue> inForce_;  // the options in force, the status endpoint's with its bound port
    DatagramPort& port_;
    HostClock clock_;
    HostStreams streams_;
    uint16_t boundPort_ = 0;
    bool opened_ = false;
    bool closed_ = false;
    const char* endReason_ = nullptr;
    GameLoopVitals vitals_;
    StatusPublisher* status_ = nullptr;  // --status
    bool statusChanged_ = false;         // a batch was handled since the last publication
    int heartbeatMs_ = 0;
    Match match_;
    HostBudgets budgets_;
    Moderation moderation_;
    Allocation allocation_;
    std::string matchStartedUtc_;
    std::string resultsDocument_;
    Timers timers_;
    std::array<uint64_t, REFUSAL_COUNT> refusalsSummarised_{};
    Reply replies_[PORT_BATCH_SIZE];
    Datagram outgoing_[PORT_BATCH_SIZE];
};

}  // namespace skirmish
