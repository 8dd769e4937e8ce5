/*
 * Plays one simulated client: it sends reports, shots, hits and respawns when they fall due, and
 * matches and checks the answers. The event loop calls tick at the time nextDeadline gives and
 * receive for each answer; both may send more reports in closed loop. Deadlines are Instants in
 * which Instant::max() means not scheduled, and health notices handled by apply switch between the
 * shot and respawn timers. What is sent goes into ledgers that the other bots, through the roster,
 * use to date and check what they receive.
 */
#include "swarm/bot.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/address_text.h"

namespace skirmish {

namespace {

constexpr uint8_t WALKING = 'w';         // the state character the bots report
constexpr float SIGHT_RANGE = 40.0f;     // a bot can hit players this close
constexpr double HIT_CHANCE = 0.6;       // of a shot at a player in sight
constexpr int MIN_DAMAGE = 10, DAMAGE_SPREAD = 25;  // always positive: the swarm never heals
constexpr auto RESPAWN_RETRY = std::chrono::seconds(1);  // a respawn gets no answer and may be lost
constexpr auto SEND_RETRY = std::chrono::milliseconds(1);
// Only players with an entry this recent are shot at: a hit creates its victim's
// record, so a hit on a player that has since left would bring back a stray one.
constexpr auto SIGHT_MEMORY = std::chrono::seconds(1);

}  // namespace

Bot::Bot(Connection connection, BotRandom random) : connection_(std::move(connection)), random_(random) {
    // The path is drawn from the bot's own copy of the generator, so it and the later random
    // choices form one sequence.
    path_ = BotPath::random(random_);
    // Read from the member, since the parameter has been moved from.
    ledger_.id = connection_.id();
}

Position Bot::positionAt(Instant now, const PlayRules& rules) const {
    if (held()) return heldPosition_;
    return path_.at(std::chrono::duration<double>(now - rules.start).count());
}

// A rate cheat shoots at a fixed interval. Otherwise the gap varies evenly between half and one
// and a half times shootEvery: with 2 s, the next shot comes 1 to 3 s later, which keeps the bots
// from firing in step. With shootEvery zero no shot is ever scheduled.
Instant Bot::nextShotAfter(Instant now, const PlayRules& rules) {
    if (cheat_ == CheatMode::Rate) return now + std::chrono::microseconds(1000000 / CHEAT_SHOTS_PER_SECOND);
    if (rules.shootEvery.count() == 0) return Instant::max();
    const double factor = uniformRandom(random_, 0.5, 1.5);
    return now + std::chrono::duration_cast<SwarmClock::duration>(rules.shootEvery * factor);
}

void Bot::plan(const PlayRules& rules) {
    matcher_ = ReportMatcher(rules.reportPeriod, rules.lossTimeout);
    // The new matcher knows nothing yet, so it must be primed after it is replaced.
    matcher_.prime(joinRoundTrip_);
    if (!rules.closedLoop()) {
        // A random part of one period spreads the bots' first reports out instead of sending them
        // all at rules.start.
        nextReport_ = rules.start + std::chrono::duration_cast<SwarmClock::duration>(rules.reportPeriod *
                                                                                     unitRandom(random_));
    }
    nextShot_ = nextShotAfter(rules.start, rules);
}

void Bot::respawn(Instant now, SwarmCounters& counters) {
    ++ledger_.respawnsSent;  // before sending: the notice it causes must find it counted
    if (connection_.respawn(0)) {
        ++counters.respawns;
    } else {
        ++counters.sendFailures;
    }
    // Set whether or not the send worked, so tick tries again after a second until apply sees
    // positive health and clears the timer.
    respawnAt_ = now + RESPAWN_RETRY;
}

void Bot::hold(Instant now, const PlayRules& rules) {
    if (held()) return;
    // Must come before heldAt_ is set: from then on held() is true and positionAt returns
    // heldPosition_, which would still be unset.
    heldPosition_ = positionAt(now, rules);
    heldAt_ = now;
    nextShot_ = Instant::max();
    respawnAt_ = Instant::max();
}

void Bot::heal(SwarmRoster& roster, SwarmCounters& counters) {
    // Counted before sending, as every hit: the notice it causes must find it counted.
    roster.hitsOn[static_cast<size_t>(ledger_.id)].fetch_add(1);
    ++ledger_.hitsSent;
    ++ledger_.healsSent;
    if (connection_.hit(ledger_.id, CHEAT_HEAL)) {
        ++counters.cheatDatagrams;
    } else {
        ++counters.sendFailures;
    }
}

void Bot::sendReport(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters) {
    // A heal goes just before the report, so that the report's answer shows it.
    if (cheat_ == CheatMode::Heal && alive_ && !held() && health_ < CHEAT_HEAL_CEILING) heal(roster, counters);
    Position at = positionAt(now, rules);
    // Leaps alternate with reports on the path, beginning on the path. The flag flips only after a
    // successful send, so a failed leap is tried again as a leap.
    const bool leap = cheat_ == CheatMode::Speed && !held() && leapNext_;
    if (leap) at.x += CHEAT_LEAP;
    // Entered before sending, so that another bot that gets this position back can already find
    // when it was reported.
    sends_->reported(now, WALKING, at);
    if (!connection_.report(WALKING, at.x, at.y, at.z)) {
        ++counters.sendFailures;
        // Closed loop waits for this time before trying again; a paced bot ignores it and sends
        // its next report on schedule.
        retrySendAt_ = now + SEND_RETRY;
        return;
    }
    ++counters.reportsSent;
    ++reportsSent_;
    if (leap) ++counters.cheatDatagrams;
    if (cheat_ == CheatMode::Speed) leapNext_ = !leapNext_;
    // Reached only by a report that went out, so a failed send takes no place in the window.
    matcher_.sent(now);
}

void Bot::fillWindow(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters) {
    retrySendAt_ = Instant::max();
    // A failed send sets retrySendAt_ and so ends the loop; without that test it would spin on a
    // socket that refuses to send.
    while (matcher_.inFlight() < rules.window && retrySendAt_ == Instant::max() && matcher_.maySend(now)) {
        sendReport(now, rules, roster, counters);
    }
}

void Bot::countLost(uint64_t lost, Instant now, SwarmCounters& counters) {
    // Returning early on zero keeps lastLossAt_ at the last real loss.
    if (lost == 0) return;
    counters.lost += lost;
    lost_ += lost;
    lastLossAt_ = now;
}

void Bot::tick(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters) {
    // Overdue answers are written off first, which frees places in the window for this same tick.
    // It also runs after stop(), as answers are still awaited then.
    countLost(matcher_.expire(now), now, counters);
    if (!playing_) return;
    if (rules.closedLoop()) {
        const bool mayRetry = retrySendAt_ == Instant::max() || now >= retrySendAt_;
        if (matcher_.inFlight() < rules.window && mayRetry) fillWindow(now, rules, roster, counters);
    } else if (now >= nextReport_) {
        sendReport(now, rules, roster, counters);
        nextReport_ += rules.reportPeriod;
        // With a 50 ms period and a report due at 100 ms, a tick at 120 ms sets the next to 150. A
        // tick at 170 ms would find 150 already past, so it sets 220.
        if (nextReport_ <= now) nextReport_ = now + rules.reportPeriod;  // fell behind: no burst to catch up
    }
    // A held bot has sent its report by now; it goes on reporting but does nothing else.
    if (held()) return;
    if (!alive_ && now >= respawnAt_) respawn(now, counters);
    if (alive_ && now >= nextShot_) {
        shoot(now, rules, roster, counters);
        nextShot_ = nextShotAfter(now, rules);
    }
}

void Bot::shoot(Instant now, const PlayRules& rules, SwarmRoster& roster, SwarmCounters& counters) {
    const Position me = positionAt(now, rules);
    // The shot is entered before it is sent, so a bot that receives the bullet can date it, and is
    // taken back below if the send fails.
    sends_->shot(now, me);
    if (connection_.shoot(me.x, me.y, me.z)) {
        ++counters.shots;
        if (cheat_ == CheatMode::Rate) ++counters.cheatDatagrams;
    } else {
        sends_->shotNotSent(me);
        ++counters.sendFailures;
    }
    if (cheat_ == CheatMode::Rate) return;  // the cheat is the rate alone: its shots hit nothing
    std::vector<int> inSight;
    for (int id = 0; id < static_cast<int>(ROSTER_SIZE); ++id) {
        const Sighting& other = seen_[static_cast<size_t>(id)];
        // Sharing the match, the bots hit other swarms' players as well.
        const bool target = roster.isBot(id) || (roster.othersHit && isPlayerId(id));
        const bool recent = now - other.seenAt <= SIGHT_MEMORY;
        // An id never seen has alive false in its Sighting, so it cannot be picked.
        if (id != ledger_.id && other.alive && target && recent && distanceBetween(me, other.position) <= SIGHT_RANGE) {
            inSight.push_back(id);
        }
    }
    if (inSight.empty()) return;
    // A damage cheat never misses.
    const bool cheating = cheat_ == CheatMode::Damage;
    if (!cheating && unitRandom(random_) >= HIT_CHANCE) return;
    // The modulus is never zero, as an empty list has returned above.
    const int victim = inSight[random_() % inSight.size()];
    // An honest hit does 10 to 34 damage: the remainder is 0 to 24.
    const int damage = cheating ? CHEAT_DAMAGE : MIN_DAMAGE + static_cast<int>(random_() % DAMAGE_SPREAD);
    // Counted before sending: the victim's notice must find its cause counted.
    roster.hitsOn[static_cast<size_t>(victim)].fetch_add(1);
    ++ledger_.hitsSent;
    if (connection_.hit(victim, damage)) {
        ++counters.hits;
        if (cheating) ++counters.cheatDatagrams;
    } else {
        ++counters.sendFailures;
    }
}

void Bot::receive(const ClientEvent& event, Instant now, const PlayRules& rules, SwarmRoster& roster,
                  SwarmCounters& counters) {
    // The connection drops a one-byte datagram while no join or ping waits (a
    // late answer to a repeated join): what comes here answers a report.
    const ReportMatcher::Match match = matcher_.answered(now);
    // An answer that matches no awaited report is counted as late but still checked and applied
    // below, since what it says about the match holds all the same.
    if (!match.matched) {
        ++counters.lateReplies;
    } else {
        ++counters.replies;
        // An answer can match without giving a usable round trip; it counts as a reply but stays
        // out of the timings.
        if (match.sampled) {
            counters.roundTrips.record(static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(match.roundTrip).count()));
        } else {
            ++counters.roundTripsLeftOut;
        }
    }
    if (!rules.checkAnswers) {
        // An answer frees a place in the window, so the next report goes out at once instead of
        // waiting for a tick.
        if (playing_ && rules.closedLoop()) fillWindow(now, rules, roster, counters);
        return;
    }
    if (event.kind != EventKind::Update) {
        counters.violations.add(Violation::Undecodable, "player " + std::to_string(ledger_.id) + ": " + event.text);
    } else {
        const Update update = toUpdate(event.update);
        checkUpdate(update, ledger_, roster, counters.violations);
        date(update, now, roster, counters);
        apply(update, now, rules, counters);
    }
    // Refilled only after apply, so that a heal cheat decides by the health this answer brought.
    if (playing_ && rules.closedLoop()) fillWindow(now, rules, roster, counters);
}

// Takes over what the answer says of the bot itself and of the others. Health and score are
// optional and leave the old values when absent.
void Bot::apply(const Update& update, Instant now, const PlayRules& rules, SwarmCounters& counters) {
    if (update.health) {
        const bool alive = *update.health > 0;
        // Only a change between alive and dead moves the timers, so repeated notices of the same
        // state do not put off a respawn or a shot. A held bot gets neither timer, or it would
        // start to act again.
        if (alive_ && !alive) {
            ++counters.deaths;
            if (!held()) respawnAt_ = now + rules.respawnDelay;
        } else if (!alive_ && alive) {
            respawnAt_ = Instant::max();
            if (!held()) nextShot_ = nextShotAfter(now, rules);
        }
        alive_ = alive;
        health_ = *update.health;
    }
    // Only a rise counts: going from 3 to 5 adds two kills, and a lower or repeated score changes
    // nothing.
    if (update.score && *update.score > score_) {
        counters.kills += static_cast<uint64_t>(*update.score - score_);
        score_ = *update.score;
    }
    for (const PlayerEntry& entry : update.players) {
        Sighting& seen = seen_[static_cast<size_t>(entry.id)];
        const Sighting now_seen{true, entry.state != DEAD_STATE, Position{entry.x, entry.y, entry.z}, now};
        const bool same = seen.known && seen.alive == now_seen.alive && seen.position.x == now_seen.position.x &&
                          seen.position.y == now_seen.position.y && seen.position.z == now_seen.position.z;
        // The sighting is refreshed in either case, because shoot needs a recent seenAt, but the
        // time of change moves only when the player is new, moved, died or came back. That lets a
        // caller tell when the picture has settled.
        if (!same) pictureChangedAt_ = now;
        seen = now_seen;
    }
}

// Measures how old the received news is, by looking up when the bot concerned sent it. Only other
// bots of this swarm can be dated, since no ledger exists for anyone else.
void Bot::date(const Update& update, Instant now, const SwarmRoster& roster, SwarmCounters& counters) {
    const auto nanosSince = [now](Instant then) {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count());
    };
    for (const PlayerEntry& entry : update.players) {
        const SendLedger* owner = roster.isBot(entry.id) ? roster.ledgers[static_cast<size_t>(entry.id)] : nullptr;
        if (owner == nullptr || entry.id == ledger_.id) continue;
        // A dead player's reports are not applied, but each one sends the same
        // entry (dead where it fell) out again: its latest report counts.
        std::optional<Position> position;
        if (entry.state != DEAD_STATE) position = Position{entry.x, entry.y, entry.z};
        // A dead player's entry is looked up with no position, by its state alone. An entry that
        // matches no report is counted as undated.
        if (const auto sent = owner->lastReported(now, position, entry.state)) {
            counters.viewAges.record(nanosSince(*sent));
        } else {
            ++counters.viewUndated;
        }
    }
    for (const BulletEntry& bullet : update.bullets) {
        SendLedger* shooter = roster.isBot(bullet.shooter) ? roster.ledgers[static_cast<size_t>(bullet.shooter)] : nullptr;
        if (shooter == nullptr || bullet.shooter == ledger_.id) continue;
        // Passing this bot's id tells the shooter's ledger who received the bullet; when it gives
        // no time back, no delay is recorded.
        if (const auto fired = shooter->bulletReceived(Position{bullet.x, bullet.y, bullet.z}, ledger_.id)) {
            counters.bulletDelays.record(nanosSince(*fired));
        }
    }
}

// Mirrors the conditions in tick, so a timer added there must be added here too or the loop may
// sleep past it. After stop() only the awaited answers count.
Instant Bot::nextDeadline(const PlayRules& rules) const {
    Instant next = matcher_.deadline();
    if (!playing_) return next;
    if (rules.closedLoop()) {
        // With a full window nothing can be sent, so a retry time would wake the loop for no
        // reason.
        if (matcher_.inFlight() < rules.window) next = std::min(next, retrySendAt_);
    } else {
        next = std::min(next, nextReport_);
    }
    // Just one of the two timers applies at a time; for a held bot both are Instant::max().
    next = std::min(next, alive_ ? nextShot_ : respawnAt_);
    return next;
}

std::string Bot::receiveFailure(const ClientEvent& event, Instant start) const {
    if (event.kind == EventKind::NothingListening) {
        char played[32];
        std::snprintf(played, sizeof played, "%.1f", std::chrono::duration<double>(SwarmClock::now() - start).count());
        return "the server went away after " + std::string(played) + " s of play: nothing is listening on " +
               addressText(connection_.server()) + " any more";
    }
    return "receiving for player " + std::to_string(ledger_.id) + " failed, error code " +
           std::to_string(event.errorCode);
}

void Bot::giveUp(SwarmCounters& counters) {
    // Goes through countLost so that the bot's own total and the swarm's stay in step.
    countLost(matcher_.giveUp(), SwarmClock::now(), counters);
}

}  // namespace skirmish
