#pragma once
// One simulated player of the swarm, driven by an event loop: it walks its
// path and reports where it is (on a timer, or closed loop with a window of
// reports in flight), shoots now and then, reports hits on bots it sees, comes
// back when it dies, and checks every answer it gets. One bot of a swarm may
// cheat (cheat.h).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/connection.h"
#include "swarm/bot_path.h"
#include "swarm/cheat.h"
#include "swarm/bot_random.h"
#include "swarm/reply_checks.h"
#include "swarm/report_matcher.h"
#include "swarm/send_ledger.h"
#include "swarm/swarm_counters.h"
#include "swarm/swarm_roster.h"

namespace skirmish {

// How every bot of a swarm plays.
struct PlayRules {
    SwarmClock::duration reportPeriod{0};  // zero: closed loop with `window` reports in flight
    size_t window = 1;
    SwarmClock::duration shootEvery{0};  // on average; zero: never shoots (nor hits)
    SwarmClock::duration lossTimeout = std::chrono::seconds(1);
    SwarmClock::duration respawnDelay = std::chrono::milliseconds(500);
    Instant start;  // paths and the first reports are timed from here
    bool checkAnswers = true;  // off against an echo target: any answer counts, none is decoded

    bool closedLoop() const { return reportPeriod.count() == 0; }
};

// What a bot last saw of another player.
struct Sighting {
    bool known = false;  // some entry for the id has come
    bool alive = false;
    Position position;
    Instant seenAt{};  // when its last entry came
};
using Picture = std::array<Sighting, ROSTER_SIZE>;

class Bot {
public:
    // A bot whose connection has joined (or acts for an id it was given).
    Bot(Connection connection, BotRandom random);

    // Sends the first respawn (right after joining, before play starts).
    void respawn(Instant now, SwarmCounters& counters);
    // Sets the first report and shot times of a play starting at rules.start.
    void plan(const PlayRules& rules);
    // The bot cheats so from now on (before plan(), which times its first shot).
    void cheat(CheatMode mode) { cheat_ = mode; }
    // The round trip of its join, when one try was answered: paced matching starts from it.
    void setJoinRoundTrip(SwarmClock::duration roundTrip) { joinRoundTrip_ = roundTrip; }
    // Sends whatever is due at `now` and writes off overdue answers as lost.
    void tick(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters);
    // Handles one answer its connection's poll gave: an Update or a Malformed
    // event (the other kinds end play, see receiveFailure).
    void receive(const ClientEvent& event, Instant now, const PlayRules& rules, SwarmRoster& roster,
                 SwarmCounters& counters);
    // When tick next has something to do.
    Instant nextDeadline(const PlayRules& rules) const;

    // Play is over: no more reports, shots or respawns; answers still count.
    void stop() { playing_ = false; }
    // The bot stands still from `now`: it reports where it is, and no longer
    // walks, shoots or respawns, so that the pictures of the match settle.
    void hold(Instant now, const PlayRules& rules);
    bool awaitingAnswers() const { return matcher_.inFlight() > 0; }
    // Whether tick at `now` would write off an answer: the caller reads what is
    // queued for the bot first, so an answer that has arrived is never lost.
    bool writeOffDue(Instant now) const { return matcher_.deadline() <= now; }
    // Writes off every answer still awaited as lost.
    void giveUp(SwarmCounters& counters);

    // Why a poll that gave `event` (NothingListening or SocketError) ends
    // play: the server went away, or the socket failed.
    std::string receiveFailure(const ClientEvent& event, Instant start) const;

    Connection& connection() { return connection_; }
    int id() const { return ledger_.id; }
    // The other players as the bot last saw them, and when that last changed.
    const Picture& picture() const { return seen_; }
    Instant pictureChangedAt() const { return pictureChangedAt_; }
    Instant heldAt() const { return heldAt_; }  // Instant::max() unless held
    // What it sent, for the other bots to date what they receive.
    SendLedger& sends() { return *sends_; }
    const SendLedger& sends() const { return *sends_; }
    uint64_t reportsSent() const { return reportsSent_; }
    uint64_t lost() const { return lost_; }
    // When it last wrote an answer off as lost; Instant::min() when never.
    Instant lastLossAt() const { return lastLossAt_; }

private:
    void sendReport(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters);
    void fillWindow(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters);
    void shoot(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters);
    void heal(SwarmRoster& roster, SwarmCounters& counters);
    void apply(const Update& update, Instant now, const PlayRules& rules, SwarmCounters& counters);
    void date(const Update& update, Instant now, const SwarmRoster& roster, SwarmCounters& counters);
    void countLost(uint64_t lost, Instant now, SwarmCounters& counters);
    bool held() const { return heldAt_ != Instant::max(); }
    Instant nextShotAfter(Instant now, const PlayRules& rules);
    Position positionAt(Instant now, const PlayRules& rules) const;

    Connection connection_;
    BotRandom random_;
    BotPath path_;
    BotLedger ledger_;
    bool playing_ = true;
    bool alive_ = false;  // until a health notice says otherwise: a new record starts dead
    int score_ = 0;
    int health_ = 0;  // as the last health notice said
    CheatMode cheat_ = CheatMode::None;
    bool leapNext_ = false;  // a speed cheat's next report is off its path
    Instant nextReport_{};
    Instant nextShot_ = Instant::max();
    Instant respawnAt_ = Instant::max();
    Instant retrySendAt_ = Instant::max();  // after a failed send in closed loop
    ReportMatcher matcher_{SwarmClock::duration{0}, std::chrono::seconds(1)};  // replaced by plan()
    SwarmClock::duration joinRoundTrip_{0};
    Picture seen_{};
    Instant pictureChangedAt_{};
    Instant heldAt_ = Instant::max();
    Position heldPosition_;
    std::unique_ptr<SendLedger> sends_ = std::make_unique<SendLedger>();
    uint64_t reportsSent_ = 0;
    uint64_t lost_ = 0;
    Instant lastLossAt_ = Instant::min();
};

}  // namespace skirmish
