/*
 * Carries out operators' commands and fair-play kicks against the match, and keeps the table of
 * bans in force. The host's turn drives it: queued commands run first, then a reload signal is
 * passed on, a finished reload is taken in, and about once a second bans that have run out are
 * cleared. A change takes effect in memory at once; with a ban store it is also queued for the
 * file, and the requester's answer travels with it. Changes the store has numbered stay in kept_
 * until a reload can no longer miss them.
 */
#include "server/moderation.h"

#include <chrono>

#include "common/count_text.h"
#include "platform/address_text.h"
#include "platform/persist.h"
#include "protocol/handlers.h"

namespace skirmish {

namespace {

// What a command that changes anything answers when it did.
bool changed(AdminOutcome::Kind kind) {
    // Refusals, listings and a second end of the match fall outside this set, so turn() does not
    // report them as operator actions.
    return kind == AdminOutcome::Kind::Kicked || kind == AdminOutcome::Kind::Banned ||
           kind == AdminOutcome::Kind::Unbanned || kind == AdminOutcome::Kind::Ended;
}

// The audit line, whatever the level: what was done to what, by whom (the
// request's address; the token is never written).
void audit(Match& match, const AdminCommand& command, const char* action, const std::string& target,
           const std::string& detail) {
    match.log.stamp = utcNowText();
    logEventAlways(match.log, LogLevel::Info, "admin",
                   {{"action", action}, {"target", target}, {"requester", command.requester}, {"detail", detail}});
}

const char* actionName(AdminCommand::Kind kind) {
    switch (kind) {
        case AdminCommand::Kind::Kick: return "kick";
        case AdminCommand::Kind::Ban: return "ban";
        case AdminCommand::Kind::Unban: return "unban";
        case AdminCommand::Kind::End: return "end";
        case AdminCommand::Kind::ListBans: break;
    }
    return "list";
}

std::string lasting(int64_t seconds) {
    return seconds == 0 ? std::string("until lifted") : "for " + std::to_string(seconds) + " s";
}

}  // namespace

// Gives the end in host ticks, the unit removeExpired() and listBans() compare with; 0 seconds
// means a ban without end.
Timestamp Moderation::endOf(int64_t seconds, Timestamp now) const {
    return seconds == 0 ? BAN_FOREVER : now + static_cast<Timestamp>(seconds) * ticksPerSecond;
}

// Stored bans end at wall-clock seconds while the table counts host ticks, so both clocks are
// handed over as a pair.
void Moderation::load(const std::vector<StoredBan>& stored, Timestamp now) {
    loadBans(stored, ClockPair{now, wallMillis(), ticksPerSecond}, &bans);
}

// Returns true when the store has taken the change. The command's answer has then been moved into
// it, so the caller must return nullopt and leave the answering to the store. On false nothing was
// moved and the caller answers itself.
bool Moderation::keep(BanChange::Kind kind, const Ban& ban, int64_t seconds, AdminCommand* command, AdminOutcome saved) {
    if (store_ == nullptr) return false;
    BanChange change;
    change.kind = kind;
    // The end in whole seconds on the wall clock, rounded up: after a restart
    // the ban ends no earlier than it was given.
    const int64_t endsAt = seconds == 0 ? 0 : (wallMillis() + seconds * 1000 + 999) / 1000;
    // With the wall clock at 10,500 ms, a 60 s ban gives (10,500 + 60,000 + 999) / 1000 = 71, not
    // 70. An end of 0 marks a ban without end.
    change.ban = StoredBan{ban.range, endsAt, ban.reason};
    // A fair-play kick passes no command, since nobody waits for its answer.
    if (command != nullptr) {
        change.answer = std::move(command->answer);
        change.saved = std::move(saved);
    }
    const uint64_t number = store_->change(std::move(change));
    // The end in this copy is in host ticks, so a reload can put the ban back without converting
    // it.
    kept_.push_back(Kept{number, kind, ban});
    return true;
}

// A reload signal asks the store to read the file again; the bans it built
// come back on a later turn and become those in force (the old ones go back
// to its thread to be freed there: a million of them would stall the loop),
// with the changes made since applied again.
void Moderation::takeReload(Match& match) {
    uint64_t taken = 0;
    std::optional<BanStore::Reloaded> reloaded = store_->takeReloaded(&taken);
    if (reloaded) {
        // After the swap, reloaded->bans holds the old table, which the next line gives away.
        std::swap(bans, *reloaded->bans);
        store_->dispose(std::move(reloaded->bans));
        while (!kept_.empty() && kept_.front().number <= reloaded->through) kept_.pop_front();
        // What is left was made after the file was read: with through at 7, changes 8 and 9 are
        // applied again. They go in their original order, so a ban followed by an unban of the
        // same range ends up lifted.
        for (const Kept& change : kept_) {
            if (change.kind == BanChange::Kind::Add) {
                bans.add(change.ban);
            } else {
                bans.remove(change.ban.range);
            }
        }
        if (onOperatorAction) onOperatorAction("reload");
        match.log.stamp = utcNowText();
        logNotice(match.log, LogLevel::Info, "ban_file_read",
                  {{"path", store_->path()}, {"bans", static_cast<int64_t>(bans.size())}},
                  "skirmish-server: ban file '" + store_->path() + "' read again: " +
                      countText(bans.size(), "ban", "bans") + " in force");
    }
    // Any later result holds what the thread has taken.
    while (!kept_.empty() && kept_.front().number <= taken) kept_.pop_front();
}

void Moderation::noteReloadSignal(Match& match, Timestamp now) {
    if (store_ != nullptr) {
        store_->reload(ClockPair{now, wallMillis(), ticksPerSecond});
        return;
    }
    match.log.stamp = utcNowText();
    logNotice(match.log, LogLevel::Info, "reload_nothing", {},
              "skirmish-server: SIGHUP: nothing to reload (no --ban-file); the server goes on");
}

Moderation::Outcome Moderation::turn(Match& match, Timestamp now) {
    bool end = false;
    if (queue_ != nullptr) {
        for (const std::unique_ptr<AdminCommand>& command : queue_->take()) {
            // An empty result means keep() moved the answer into the store, so it must not be set
            // here as well.
            std::optional<AdminOutcome> given = run(match, *command, now, &end);
            // A change answered later (once the ban file is written) is in force already.
            if (onOperatorAction && (!given || changed(given->kind))) {
                onOperatorAction(actionName(command->kind));
            }
            if (given) command->answer.set_value(std::move(*given));
        }
        // The queue holds running totals, so they replace the counters instead of adding to them.
        match.counters.adminUnauthorized = queue_->unauthorized.load(std::memory_order_relaxed);
        match.counters.adminThrottled = queue_->throttled.load(std::memory_order_relaxed);
    }
    if (reloadRequested()) noteReloadSignal(match, now);
    if (store_ != nullptr) {
        takeReload(match);
        match.counters.banFileErrors = store_->errors();
    }
    if (now >= nextExpiryCheck_) {
        // Counted from this turn, not from the missed deadline, so a late turn is not followed by
        // a run of catch-up checks.
        nextExpiryCheck_ = now + ticksPerSecond;
        std::vector<BanRange> over;
        // The ranges are collected only when there is a store to tell; otherwise the list stays
        // empty and the loop does nothing.
        if (bans.removeExpired(now, store_ != nullptr ? &over : nullptr) > 0) {
            for (const BanRange& range : over) {
                BanChange change;
                change.kind = BanChange::Kind::Expire;
                // Expiries go straight to the store without entering kept_, so a reload does not
                // apply them again.
                change.ban.range = range;
                store_->change(std::move(change));
            }
        }
    }
    return end ? Outcome::End : Outcome::Play;
}

std::optional<AdminOutcome> Moderation::run(Match& match, AdminCommand& command, Timestamp now, bool* end) {
    switch (command.kind) {
        case AdminCommand::Kind::Kick: return kick(match, command, now);
        case AdminCommand::Kind::Ban: return ban(match, command, now);
        case AdminCommand::Kind::Unban: return unban(match, command, now);
        case AdminCommand::Kind::ListBans: return listBans(now);
        case AdminCommand::Kind::End:
            // Only the first end command sets *end. A second one, even in the same turn, gets
            // AlreadyEnded and leaves the flag as it was.
            if (ended_) return AdminOutcome(AdminOutcome::Kind::AlreadyEnded);
            ended_ = true;
            *end = true;
            audit(match, command, "end", "match", "ended the match");
            return AdminOutcome(AdminOutcome::Kind::Ended);
    }
    return AdminOutcome(AdminOutcome::Kind::Unknown);
}

// Returns false when there was no such player to kick. A kick can succeed without an owner
// address; then no ban is made, and callers must check kicked->owner before using the range.
bool Moderation::kickPlayerAndBan(Match& match, PlayerId id, const KickScope& scope, int64_t seconds,
                                  const std::string& reason, Timestamp now, Kicked* kicked) {
    if (!kickPlayer(match, id, &kicked->owner)) return false;
    if (kicked->owner) {
        kicked->range = rangeOfKick(*kicked->owner, scope);
        // Callers build the same Ban again for keep() from the same now, so the end in the table
        // and the end in kept_ agree.
        bans.add(Ban{kicked->range, endOf(seconds, now), reason});
    }
    return true;
}

std::optional<AdminOutcome> Moderation::kick(Match& match, AdminCommand& command, Timestamp now) {
    Kicked kicked;
    const auto id = static_cast<PlayerId>(command.id);
    const std::string reason = "kicked as player " + std::to_string(command.id);
    // Starts as the refusal and becomes Kicked only once the player is gone, so the early return
    // needs no outcome of its own.
    AdminOutcome done(AdminOutcome::Kind::NoSuchPlayer);
    done.id = command.id;
    if (!kickPlayerAndBan(match, id, command.scope, command.seconds, reason, now, &kicked)) return done;
    done.kind = AdminOutcome::Kind::Kicked;
    std::string plain = "kicked player " + std::to_string(command.id);
    std::string target = std::to_string(command.id);
    if (kicked.owner) {
        // Range, scope and length are filled in only when a ban was made, so an answer without
        // them tells the operator the kick banned nobody.
        done.range = banRangeText(kicked.range);
        done.scope = kickScopeText(command.scope);
        done.seconds = command.seconds;
        const std::string from = addressText(*kicked.owner);
        plain.append(" of ").append(from).append(", banned ").append(*done.range).append(" ");
        plain.append(lasting(command.seconds));
        target.append(" ").append(from);
    }
    audit(match, command, "kick", target, plain);
    // keep() gets a copy of done, which leaves this one whole for the return below when there is
    // no store.
    if (kicked.owner && keep(BanChange::Kind::Add, Ban{kicked.range, endOf(command.seconds, now), reason},
                             command.seconds, &command, done)) {
        return std::nullopt;
    }
    return done;
}

std::optional<Moderation::Kicked> Moderation::kickForFairPlay(Match& match, PlayerId id, Timestamp now) {
    Kicked kicked;
    const std::string reason = "kicked by fair play as player " + std::to_string(id);
    if (!kickPlayerAndBan(match, id, fairPlayKickScope, DEFAULT_KICK_BAN_SECONDS, reason, now, &kicked)) {
        return std::nullopt;
    }
    if (kicked.owner) {
        // The result can be ignored: no command was passed, so there is no answer to hand over or
        // to give.
        keep(BanChange::Kind::Add, Ban{kicked.range, endOf(DEFAULT_KICK_BAN_SECONDS, now), reason},
             DEFAULT_KICK_BAN_SECONDS, nullptr, {});
    }
    return kicked;
}

std::optional<AdminOutcome> Moderation::ban(Match& match, AdminCommand& command, Timestamp now) {
    const BanRange& range = command.range;
    const Ban added{range, endOf(command.seconds, now), command.reason};
    // In force before the file is written; with a store, only the answer waits.
    bans.add(added);
    const std::string shown = banRangeText(range);
    audit(match, command, "ban", shown, "banned " + shown + " " + lasting(command.seconds) +
                                            (command.reason.empty() ? "" : " (" + command.reason + ")"));
    AdminOutcome done(AdminOutcome::Kind::Banned);
    done.range = shown;
    done.seconds = command.seconds;
    done.reason = command.reason;
    // Only the answer is moved out of the command, so the range reference above stays valid.
    if (keep(BanChange::Kind::Add, added, command.seconds, &command, done)) return std::nullopt;
    return done;
}

std::optional<AdminOutcome> Moderation::unban(Match& match, AdminCommand& command, Timestamp) {
    const BanRange& range = command.range;
    AdminOutcome done(AdminOutcome::Kind::NoSuchBan);
    done.range = banRangeText(range);
    // Lifting a ban that is not in the table ends here, with no audit line and no change sent to
    // the store.
    if (!bans.remove(range)) return done;
    done.kind = AdminOutcome::Kind::Unbanned;
    audit(match, command, "unban", *done.range, "lifted the ban on " + *done.range);
    // When a reload applies a removal again it reads only the range, so the end and the empty
    // reason have no effect there.
    if (keep(BanChange::Kind::Remove, Ban{range, BAN_FOREVER, {}}, 0, &command, done)) return std::nullopt;
    return done;
}

AdminOutcome Moderation::listBans(Timestamp now) const {
    AdminOutcome listed(AdminOutcome::Kind::BansListed);
    for (const Ban& ban : bans.all()) {
        // This also keeps the unsigned subtraction below from wrapping round.
        if (ban.until != BAN_FOREVER && now >= ban.until) continue;  // over, not yet cleared
        AdminOutcome::Listed entry{banRangeText(ban.range), ban.reason, std::nullopt};
        if (ban.until != BAN_FOREVER) {
            // Rounded up, so a ban still in force never shows 0: at 1000 ticks per second, 1 tick
            // left gives 1 and 1500 give 2. A ban without end leaves secondsLeft empty.
            entry.secondsLeft = static_cast<int64_t>((ban.until - now + ticksPerSecond - 1) / ticksPerSecond);
        }
        listed.bans.push_back(std::move(entry));
    }
    return listed;
}

}  // namespace skirmish
