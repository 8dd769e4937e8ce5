/*
 * Runs a whole swarm and sums it up: options are checked, the address resolved and the bots joined
 * (or opened unjoined for an echo target), then dealt to threads that each run one event loop.
 * While they play, the calling thread collects their counters once a second through a
 * mutex-guarded handover, adds them to a running total and reports progress. Roster, plan and bots
 * are set up before the first thread starts, and the bots' own records are read after the last one
 * has been joined. The closing steps build on each other's results, so their order matters.
 */
#include "swarm/swarm.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/address_text.h"
#include "swarm/swarm_join.h"
#include "swarm/swarm_loop.h"

namespace skirmish {

namespace {

constexpr auto PROGRESS_EVERY = std::chrono::seconds(1);
// The limits are also written out as numbers in the messages below, so a changed constant needs
// its message changed too.
constexpr int MAX_BOTS = 1000;
constexpr int MAX_WINDOW = 64;
constexpr int MAX_THREADS = 64;

// Gives the first complaint found, or an empty text when the options can be run.
std::string checkOptions(const SwarmOptions& o) {
    if (o.bots < 1 || o.bots > MAX_BOTS) return "bots " + std::to_string(o.bots) + " is outside 1 to 1000";
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(o.rateHz >= 0.0 && o.rateHz <= 1000.0)) return "rate " + std::to_string(o.rateHz) + " Hz is outside 0 to 1000";
    if (o.window < 1 || o.window > MAX_WINDOW) return "window " + std::to_string(o.window) + " is outside 1 to 64";
    if (!(o.durationSeconds >= 0.0 && o.durationSeconds <= 86400.0)) {
        return "duration " + std::to_string(o.durationSeconds) + " s is outside 0 to 86400";
    }
    if (o.durationSeconds == 0.0 && o.stop == nullptr) return "duration 0 (until stopped) needs a stop flag";
    if (!(o.shootEverySeconds >= 0.0 && o.shootEverySeconds <= 86400.0)) {
        return "shoot-every " + std::to_string(o.shootEverySeconds) + " s is outside 0 to 86400";
    }
    if (o.threads < 1 || o.threads > MAX_THREADS) return "threads " + std::to_string(o.threads) + " is outside 1 to 64";
    if (!(o.settleSeconds >= 0.0 && o.settleSeconds <= 3600.0)) {
        return "settle " + std::to_string(o.settleSeconds) + " s is outside 0 to 3600";
    }
    if (o.lossTimeoutMs < 1) return "loss timeout " + std::to_string(o.lossTimeoutMs) + " ms is below 1";
    if (o.cheat != CheatMode::None && (o.echoTarget || !o.checkAnswers)) {
        return std::string("cheat ") + cheatModeName(o.cheat) + " needs a server whose answers are checked";
    }
    return "";
}

// The cast cuts off what is finer than a clock tick: on a nanosecond clock 1/60 s becomes
// 16,666,666 ns.
SwarmClock::duration seconds(double value) {
    return std::chrono::duration_cast<SwarmClock::duration>(std::chrono::duration<double>(value));
}

double microseconds(uint64_t nanos) { return static_cast<double>(nanos) / 1000.0; }
double milliseconds(uint64_t nanos) { return static_cast<double>(nanos) / 1e6; }

// The progress of one piece of play `length` seconds long.
SwarmProgress progressOf(const SwarmCounters& piece, const SwarmCounters& total, double elapsed, double length) {
    // Rates and percentiles describe this piece alone, while losses, kills and violations run on
    // from the start of the swarm.
    SwarmProgress p;
    p.elapsedSeconds = elapsed;
    if (length > 0) {
        p.reportsPerSecond = static_cast<double>(piece.reportsSent) / length;
        p.repliesPerSecond = static_cast<double>(piece.replies) / length;
    }
    p.roundTripP50Us = microseconds(piece.roundTrips.percentile(0.50));
    p.roundTripP99Us = microseconds(piece.roundTrips.percentile(0.99));
    p.lost = total.lost;
    p.kills = total.kills;
    p.violations = total.violations.total();
    return p;
}

void fillResult(const SwarmCounters& total, SwarmResult& result) {
    result.reportsSent = total.reportsSent;
    result.replies = total.replies;
    result.lost = total.lost;
    if (total.reportsSent > 0) result.lostFraction = static_cast<double>(total.lost) / static_cast<double>(total.reportsSent);
    result.lateReplies = total.lateReplies;
    result.sendFailures = total.sendFailures;
    result.shots = total.shots;
    result.hits = total.hits;
    result.respawns = total.respawns;
    result.deaths = total.deaths;
    result.kills = total.kills;
    result.cheatDatagrams = total.cheatDatagrams;
    // Divides by the time really played, so runSwarm must shorten result.seconds after an early
    // stop before it calls this.
    if (result.seconds > 0) {
        result.reportsPerSecond = static_cast<double>(total.reportsSent) / result.seconds;
        result.repliesPerSecond = static_cast<double>(total.replies) / result.seconds;
    }
    result.roundTripP50Us = microseconds(total.roundTrips.percentile(0.50));
    result.roundTripP99Us = microseconds(total.roundTrips.percentile(0.99));
    result.roundTripMaxUs = microseconds(total.roundTrips.max());
    result.roundTripSamples = total.roundTrips.count();
    result.roundTripsLeftOut = total.roundTripsLeftOut;
    result.viewAgeP50Ms = milliseconds(total.viewAges.percentile(0.50));
    result.viewAgeP99Ms = milliseconds(total.viewAges.percentile(0.99));
    result.viewAgeMaxMs = milliseconds(total.viewAges.max());
    result.viewEntriesDated = total.viewAges.count();
    result.viewEntriesUndated = total.viewUndated;
    result.bulletDelayP50Ms = milliseconds(total.bulletDelays.percentile(0.50));
    result.bulletDelayP99Ms = milliseconds(total.bulletDelays.percentile(0.99));
    result.bulletDelaysTimed = total.bulletDelays.count();
    // This assignment replaces the whole list, so countMissingBullets, which adds to it, has to
    // run afterwards.
    result.violations = total.violations;
}

// Every bullet some bot received, against each other bot that was in the
// match from the shot to the end and lost no reply from the shot on: the
// server surely logged it, so that bot must have had it too.
void countMissingBullets(const std::vector<Bot>& bots, Instant start, SwarmResult& result) {
    result.bulletsChecked = true;
    for (const Bot& shooter : bots) {
        for (const ShotRecord& shot : shooter.sends().shots()) {
            // A shot nobody received proves nothing, since its datagram may have been lost before
            // the server had it.
            if (shot.receivedBy.none()) continue;
            ++result.bulletsSeen;
            for (const Bot& other : bots) {
                // A bot with a loss at or after the shot is passed over, because the lost reply
                // may have been the one that carried the bullet.
                if (other.id() == shooter.id() || other.lastLossAt() >= shot.sentAt) continue;
                if (shot.receivedBy.test(static_cast<size_t>(other.id()))) continue;
                ++result.bulletsMissing;
                char text[160];
                std::snprintf(text, sizeof text, "the bullet player %d fired %.3f s into play never reached player %d",
                              shooter.id(), std::chrono::duration<double>(shot.sentAt - start).count(), other.id());
                result.violations.add(Violation::BulletMissing, text);
            }
        }
    }
}

// The floor of the view's age and the worst bot's loss.
void fillViewFloorAndLoss(const SwarmOptions& options, const std::vector<Bot>& bots, SwarmResult& result) {
    // A bot is not told about itself, hence the minus one. The division rounds up: if a reply held
    // 10 entries, 25 others would take (25 + 9) / 10 = 3 replies, which at 60 Hz is 50 ms.
    // playersFoundAtStart must be filled in by now.
    const int others = result.joined + result.playersFoundAtStart - 1;
    result.viewFloorReplies = others > 0 ? (others + MAX_REPLY_ENTRIES - 1) / MAX_REPLY_ENTRIES : 0;
    if (options.rateHz > 0) result.viewFloorMs = 1000.0 * result.viewFloorReplies / options.rateHz;
    for (const Bot& bot : bots) {
        if (bot.reportsSent() == 0) continue;
        const double share = static_cast<double>(bot.lost()) / static_cast<double>(bot.reportsSent());
        // Id 0 stands for no bot chosen yet, so the first bot that sent a report is taken even
        // with no loss at all. On a tie the earlier bot stays.
        if (share > result.worstBotLostFraction || result.worstLossBotId == 0) {
            result.worstBotLostFraction = share;
            result.worstLossBotId = bot.id();
        }
    }
}

// Bots for an echo target: ids 1, 2, ... (wrapping after 127), no join, and
// the answers counted, never decoded.
bool openEchoBots(const SwarmOptions& options, const Address& server, SwarmRoster& roster, JoinOutcome* outcome, std::string* error) {
    ConnectionOptions countOnly;
    countOnly.decodeUpdates = false;
    for (int i = 0; i < options.bots; ++i) {
        Result<Connection> connection = Connection::open(server, countOnly);
        if (!connection) {
            *error = "bot " + std::to_string(i + 1) + " of " + std::to_string(options.bots) + ": " + connection.error();
            return false;
        }
        // Index 0 gets id 1, and index MAX_PLAYER_ID starts at 1 again, so in a large echo swarm
        // several bots share an id.
        const int id = i % MAX_PLAYER_ID + 1;
        roster.joined[static_cast<size_t>(id)] = true;
        connection->useId(id);
        // The generator depends on the index and not on the id, so bots that share an id still get
        // differently seeded ones. The connection is moved into the bot here and must have its id
        // by then.
        outcome->bots.emplace_back(*std::move(connection), botRandom(options.seed, i));
    }
    return true;
}

// Each bot's picture, and how long after the hold the last of them changed.
void fillPictures(const std::vector<Bot>& bots, SwarmResult& result) {
    for (const Bot& bot : bots) {
        BotPicture picture;
        picture.id = bot.id();
        for (int id = 0; id < static_cast<int>(ROSTER_SIZE); ++id) {
            const Sighting& seen = bot.picture()[static_cast<size_t>(id)];
            if (!seen.known) continue;
            picture.players.push_back(SeenPlayer{id, seen.alive, seen.position.x, seen.position.y, seen.position.z});
        }
        result.pictures.push_back(std::move(picture));
        // Instant::max() marks a bot that was never held; it has a picture but no settling time.
        if (bot.heldAt() == Instant::max()) continue;
        const double settled = std::chrono::duration<double>(bot.pictureChangedAt() - bot.heldAt()).count();
        // The slowest bot decides. A picture that last changed before the hold gives a negative
        // time, which counts as 0; a hold at 10.0 s and a last change at 10.4 s give 0.4.
        result.settleSeconds = std::max({result.settleSeconds, settled, 0.0});
    }
    std::sort(result.pictures.begin(), result.pictures.end(),
              [](const BotPicture& a, const BotPicture& b) { return a.id < b.id; });
}

}  // namespace

SwarmResult runSwarm(const SwarmOptions& options, const SwarmProgressCallback& progress) {
    SwarmResult result;
    result.bots = options.bots;
    if (std::string bad = checkOptions(options); !bad.empty()) {
        result.error = bad;
        return result;
    }

    // Resolved once: every bot plays against the same address.
    Address server;
    if (!resolveAddress(options.serverHost, options.serverPort, &server, &result.error)) return result;

    SwarmRoster roster;
    roster.alone = options.aloneOnServer && !options.sharedMatch;
    roster.othersHit = options.sharedMatch;
    SwarmCounters total;
    JoinOutcome joined;
    if (options.echoTarget) {
        if (!openEchoBots(options, server, roster, &joined, &result.error)) return result;
    } else if (!joinSwarm(options, server, roster, total, &joined, &result.error)) {
        return result;
    }
    result.joined = static_cast<int>(joined.bots.size());
    result.refused = joined.refused;
    result.joinTimeouts = joined.timedOut;
    result.unknownPlayerCheck = roster.checksUnknownIds();
    // The code below needs at least one bot, as the search for the lowest id dereferences what it
    // finds. The counters joinSwarm was given are still passed on in the result.
    if (joined.bots.empty()) {
        result.error = "no bot joined " + addressText(server) + ": " + std::to_string(joined.refused) +
                       " answered 127 (server full), " + std::to_string(joined.timedOut) + " got no answer";
        fillResult(total, result);
        return result;
    }

    LoopPlan plan;
    // A period of zero means flat out, where the window and not a timer limits the sending.
    plan.rules.reportPeriod = options.rateHz > 0 ? seconds(1.0 / options.rateHz) : SwarmClock::duration{0};
    plan.rules.window = static_cast<size_t>(options.window);
    plan.rules.shootEvery = seconds(options.shootEverySeconds);
    plan.rules.lossTimeout = std::chrono::milliseconds(options.lossTimeoutMs);
    // Flat out, a dead bot comes back at once; on a timer it waits a little, as a player would.
    plan.rules.respawnDelay = options.rateHz > 0 ? std::chrono::milliseconds(500) : SwarmClock::duration{0};
    // Taken after the joins, so the time they took is not counted as play.
    plan.rules.start = SwarmClock::now();
    plan.rules.checkAnswers = options.checkAnswers && !options.echoTarget;
    if (options.echoTarget) plan.rules.shootEvery = SwarmClock::duration{0};
    const bool untilStopped = options.durationSeconds == 0.0;
    plan.end = untilStopped ? Instant::max() : plan.rules.start + seconds(options.durationSeconds);
    plan.settle = seconds(options.settleSeconds);
    // Adding to Instant::max() would overflow, so an open-ended run repeats it. Otherwise, with 60
    // s of play, 2 s of settling and a loss timeout of 1000 ms, play ends at 60 s and draining at
    // 63 s.
    plan.drainEnd = untilStopped ? Instant::max() : plan.end + plan.settle + plan.rules.lossTimeout;
    plan.quitAtEnd = options.quitAtEnd;
    plan.stop = options.stop;
    plan.hold = options.hold;
    if (options.cheat != CheatMode::None) {
        // The bots need not be stored in order of id, so the lowest is searched for.
        Bot& first = *std::min_element(joined.bots.begin(), joined.bots.end(),
                                       [](const Bot& a, const Bot& b) { return a.id() < b.id(); });
        first.cheat(options.cheat);
        result.cheat = options.cheat;
        result.cheaterId = first.id();
    }
    for (Bot& bot : joined.bots) {
        bot.plan(plan.rules);
        // The roster keeps a pointer into the bot, as the shares below do, so joined.bots must not
        // grow or be reordered from here on. Echo bots are left out: there is one slot per id, and
        // they may share ids.
        if (!options.echoTarget) roster.ledgers[static_cast<size_t>(bot.id())] = &bot.sends();
    }
    result.seconds = options.durationSeconds + options.settleSeconds;  // the settle period's reports count too

    // Bots dealt round-robin to the loops.
    const int loops = std::min(options.threads, result.joined);
    // There are never more loops than bots, so none is idle: 3 bots with 8 threads make 3 loops,
    // and 5 bots with 2 threads are split into bots 0, 2, 4 and bots 1, 3.
    std::vector<std::vector<Bot*>> shares(static_cast<size_t>(loops));
    for (size_t i = 0; i < joined.bots.size(); ++i) shares[i % shares.size()].push_back(&joined.bots[i]);
    LoopHandover handover;
    std::vector<std::thread> threads;
    for (const auto& share : shares) {
        // The lambda refers to the element of shares itself, so shares must stay unchanged until
        // the threads are joined.
        threads.emplace_back([&share, &plan, &roster, &handover] { runBotLoop(share, plan, roster, handover); });
    }

    // A status line for each whole second of play, taken once the loops have
    // handed over everything up to that second.
    const auto grace = HANDOVER_EVERY / 4;
    SwarmCounters piece;
    bool allFinished = false;
    for (int second = 1; !allFinished; ++second) {
        // Counted from the start and not from the last wake-up, so that delays do not add up.
        const Instant tick = plan.rules.start + second * PROGRESS_EVERY;
        {
            std::unique_lock<std::mutex> lock(handover.mutex);
            // Gives the predicate's value, so it is true once all loops have finished and false
            // when the second merely ran out.
            allFinished = handover.changed.wait_until(lock, tick + grace, [&] { return handover.finished == loops; });
            // Takes the collected counters and leaves the empty piece in their place, which keeps
            // the lock short; merging and the progress callback happen outside it.
            std::swap(piece, handover.counters);
        }
        total.merge(piece);
        // The wait can end early when the loops finish, and a second cut short gets no line.
        // Neither does one that reaches past the end of play: 2.5 s of play give lines for seconds
        // 1 and 2 only.
        if (progress && tick <= plan.end && SwarmClock::now() >= tick) {
            progress(progressOf(piece, total, static_cast<double>(second), 1.0));
        }
        // The next swap hands this piece back to the loops, so counts left in it would be added to
        // the total twice.
        piece.clear();
    }
    for (std::thread& thread : threads) thread.join();
    {
        std::lock_guard<std::mutex> lock(handover.mutex);
        // Picks up whatever was handed over after the last swap; if nothing was, this adds
        // nothing.
        total.merge(handover.counters);
        result.error = handover.error;
    }
    if ((options.stop != nullptr && options.stop->load()) || !result.error.empty()) {
        // Stopped early (a stop, or the server gone): the play lasted until
        // then, not the whole duration.
        const double played = std::chrono::duration<double>(SwarmClock::now() - plan.rules.start).count();
        // A stop while the loops drain can come later than the planned time, so the smaller value
        // counts: with 62 s planned, a stop at 20.5 s gives 20.5 and one at 62.8 s gives 62. An
        // open-ended run planned only its settling time, so there the measured time is used.
        result.seconds = untilStopped ? played : std::min(result.seconds, played);
    }
    fillResult(total, result);
    fillPictures(joined.bots, result);
    for (int id = 0; id < static_cast<int>(ROSTER_SIZE); ++id) {
        // Adds one for each player that was in the match beforehand and is not one of the swarm's
        // bots. The view floor below relies on this count.
        result.playersFoundAtStart += roster.wasThere(id) && !roster.isBot(id);
    }
    // Without a settle period the bullets of the last moments are still owed.
    if (plan.settle.count() > 0 && plan.rules.checkAnswers && result.error.empty()) countMissingBullets(joined.bots, plan.rules.start, result);
    fillViewFloorAndLoss(options, joined.bots, result);
    return result;
}

}  // namespace skirmish
