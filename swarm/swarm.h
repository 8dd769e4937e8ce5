#pragma once
// A swarm of simulated players against one server, from one process: each bot
// has a socket of its own (the server binds ids to address and port), and a
// few event loops drive them all.
//
// Each bot joins (bots answered 127 are counted as refused and sit out),
// respawns, walks a seeded path reporting its position, shoots now and then,
// reports hits on bots it sees as their shooter, and respawns when it dies.
// Every answer is checked (see reply_checks.h); a run with any violation has
// found a fault in the server, as long as the swarm is alone on it but for the
// players it found in the match at its start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/address.h"
#include "protocol/wire.h"
#include "swarm/cheat.h"
#include "swarm/violations.h"

namespace skirmish {

struct SwarmOptions {
    std::string serverHost = "127.0.0.1";  // an IPv4 or IPv6 literal, or a name to resolve
    uint16_t serverPort = SERVER_PORT;
    int bots = 10;
    double rateHz = 10.0;  // reports per second per bot; 0: flat out, closed loop
    int window = 1;        // reports each bot keeps in flight when rateHz is 0
    double durationSeconds = 5.0;  // 0: until `stop` reads true
    uint64_t seed = 1;
    double shootEverySeconds = 2.0;  // per bot on average; 0: no shots and no hits
    bool quitAtEnd = true;  // every bot quits once play ends, so the next run finds its ids free
    int threads = 1;  // event loops the bots are spread over
    int lossTimeoutMs = 1000;  // a report with no answer by then counts as lost
    // The target sends every datagram back (a benchmark's floor): bots take ids
    // 1, 2, ... without joining, never shoot, and count any answer unchecked.
    bool echoTarget = false;
    // Off for benchmarks: answers are counted but not decoded or checked, so
    // the load costs the same against the server as against an echo.
    bool checkAnswers = true;
    // Play ends early, within a tenth of a second, once this reads true.
    const std::atomic<bool>* stop = nullptr;
    // False when other clients hold players on the same server: entries for ids
    // no bot joined as are theirs, so they are not counted as violations. (The
    // players already in the match at the start never are.)
    bool aloneOnServer = true;
    // Other swarms play the same match: as with aloneOnServer false their ids
    // are no violation, even those that join after the start, and besides
    // their bots may hit ours and ours theirs, so the health checks keep only
    // what holds whoever hits (reply_checks.h).
    bool sharedMatch = false;
    // After the duration (or the stop) the bots stop shooting and keep
    // reporting, standing still, this long, so that backlogs drain before the
    // bullets that never arrived are counted; 0 leaves that count out.
    double settleSeconds = 0;
    // Once this reads true the bots stand still and keep reporting where they
    // are, with no more shots or respawns, so every picture of the match settles.
    const std::atomic<bool>* hold = nullptr;
    // The swarm's first bot (the lowest id it joined as) cheats so (cheat.h);
    // its own health checks then allow for its heals. Needs checked answers
    // (a cheat waits for its bot to be alive) and a server, not an echo.
    CheatMode cheat = CheatMode::None;
};

// One other player as a bot last saw it.
struct SeenPlayer {
    int id = 0;
    bool alive = false;
    float x = 0, y = 0, z = 0;
};

// A bot's picture of the match at the end of the run.
struct BotPicture {
    int id = 0;
    std::vector<SeenPlayer> players;  // ascending id, every id it ever had an entry for
};

// Figures of one second of play (or of a shorter last piece).
struct SwarmProgress {
    double elapsedSeconds = 0;  // since play started
    double reportsPerSecond = 0;
    double repliesPerSecond = 0;
    double roundTripP50Us = 0;
    double roundTripP99Us = 0;
    uint64_t lost = 0;   // so far
    uint64_t kills = 0;  // so far
    uint64_t violations = 0;  // so far
};

struct SwarmResult {
    // Why the swarm could not play, or stopped: nothing listening at the
    // server's address (at the start, or once it went away), a socket that
    // failed; empty when it played to the end.
    std::string error;
    int bots = 0;
    int joined = 0;
    int refused = 0;       // answered 127: the server was full
    int joinTimeouts = 0;  // no answer to any try
    double seconds = 0;    // length of play
    uint64_t reportsSent = 0;
    uint64_t replies = 0;
    uint64_t lost = 0;        // reports with no answer within the loss timeout
    double lostFraction = 0;  // lost / reportsSent
    uint64_t lateReplies = 0;
    uint64_t sendFailures = 0;
    uint64_t shots = 0, hits = 0, respawns = 0, deaths = 0, kills = 0;
    // The cheat played, by which bot (0: none), and the datagrams that cheated:
    // hits of 127, heals, reports off the path, or shots.
    CheatMode cheat = CheatMode::None;
    int cheaterId = 0;
    uint64_t cheatDatagrams = 0;
    double reportsPerSecond = 0;
    double repliesPerSecond = 0;
    double roundTripP50Us = 0, roundTripP99Us = 0, roundTripMaxUs = 0;
    uint64_t roundTripSamples = 0;
    // Replies counted but not timed: which report they answered was ambiguous
    // (see report_matcher.h).
    uint64_t roundTripsLeftOut = 0;
    // Off when some join went unanswered (the server may hold an id the swarm
    // never learnt) or when the swarm was told it is not alone on the server.
    bool unknownPlayerCheck = true;
    Violations violations;
    // Players the bots found in the match when they joined (no bot's ids): no
    // violation, and the bots leave them alone unless the match is shared.
    int playersFoundAtStart = 0;
    std::vector<BotPicture> pictures;  // one per bot that joined, ascending id
    // From the hold to the last change of any bot's picture; -1 when play was
    // never held.
    double settleSeconds = -1;
    // What the players saw (ms): how old the news of each player entry was
    // when it came, and how long after its shot each bullet came.
    double viewAgeP50Ms = 0, viewAgeP99Ms = 0, viewAgeMaxMs = 0;
    uint64_t viewEntriesDated = 0;
    uint64_t viewEntriesUndated = 0;  // no report of the owner bot had that position
    double bulletDelayP50Ms = 0, bulletDelayP99Ms = 0;
    uint64_t bulletDelaysTimed = 0;
    // Bullets some bot received, checked against every other bot in the
    // match that lost no reply from the shot on (only with a settle period).
    bool bulletsChecked = false;
    uint64_t bulletsSeen = 0;
    uint64_t bulletsMissing = 0;  // (bullet, bot) pairs that never arrived
    // The floor of the view's age: with N other players moving, a full round
    // of their entries takes ceil(N / 21) replies; in ms at the report rate
    // (0 flat out).
    int viewFloorReplies = 0;
    double viewFloorMs = 0;
    // The bot that lost the largest share of its replies, and that share.
    int worstLossBotId = 0;
    double worstBotLostFraction = 0;
};

using SwarmProgressCallback = std::function<void(const SwarmProgress&)>;

// Runs the swarm: joins, plays for durationSeconds, waits up to the loss timeout
// for the last answers, quits when asked. Calls `progress` about once a second
// from the calling thread.
SwarmResult runSwarm(const SwarmOptions& options, const SwarmProgressCallback& progress = {});

}  // namespace skirmish
