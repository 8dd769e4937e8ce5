#include "server/moderation.h"

#include <boost/json.hpp>
#include <chrono>

#include "platform/address_text.h"
#include "platform/persist.h"
#include "protocol/handlers.h"

namespace skirmish {

namespace {

namespace json = boost::json;

AdminAnswer answer(unsigned status, const json::object& body) { return AdminAnswer{status, json::serialize(body)}; }

AdminAnswer failure(unsigned status, const std::string& why) { return answer(status, json::object{{"error", why}}); }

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

Timestamp Moderation::endOf(int64_t seconds, Timestamp now) const {
    return seconds == 0 ? BAN_FOREVER : now + static_cast<Timestamp>(seconds) * ticksPerSecond;
}

int64_t Moderation::systemWallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Moderation::load(const std::vector<StoredBan>& stored, Timestamp now) {
    const int64_t wall = wallSeconds();
    bans.clear();
    bool over = false;
    for (const StoredBan& ban : stored) {
        if (ban.endsAt != 0 && ban.endsAt <= wall) {
            over = true;
            continue;
        }
        const Timestamp until =
            ban.endsAt == 0 ? BAN_FOREVER : now + static_cast<Timestamp>(ban.endsAt - wall) * ticksPerSecond;
        bans.add(Ban{ban.range, until, ban.reason});
    }
    if (over) persist(now);
}

// The file as the bans now are, each end on the wall clock (rounded up to
// the second, so that no ban ends earlier after a restart).
void Moderation::persist(Timestamp now) {
    if (store_ == nullptr) return;
    const int64_t wall = wallSeconds();
    std::vector<StoredBan> stored;
    for (const Ban& ban : bans.all()) {
        if (ban.until != BAN_FOREVER && ban.until <= now) continue;
        const int64_t endsAt =
            ban.until == BAN_FOREVER
                ? 0
                : wall + static_cast<int64_t>((ban.until - now + ticksPerSecond - 1) / ticksPerSecond);
        stored.push_back(StoredBan{ban.range, endsAt, ban.reason});
    }
    store_->save(banFileText(stored));
}

// A reload signal asks the store to read the file again; what it read comes
// back on a later turn and becomes the bans in force.
void Moderation::takeReload(Match& match, Timestamp now) {
    if (reloadRequested()) store_->reload();
    std::optional<std::vector<StoredBan>> reloaded = store_->takeReloaded();
    if (!reloaded) return;
    load(*reloaded, now);
    if (onOperatorAction) onOperatorAction("reload");
    match.log.stamp = utcNowText();
    logNotice(match.log, LogLevel::Info, "ban_file_read",
              {{"path", store_->path()}, {"bans", static_cast<int64_t>(bans.size())}},
              "skirmish-server: ban file '" + store_->path() + "' read again: " + std::to_string(bans.size()) +
                  " bans in force");
}

Moderation::Outcome Moderation::turn(Match& match, Timestamp now) {
    bool end = false;
    if (queue_ != nullptr) {
        for (const std::unique_ptr<AdminCommand>& command : queue_->take()) {
            AdminAnswer answered = run(match, *command, now, &end);
            if (onOperatorAction && answered.status < 300 && command->kind != AdminCommand::Kind::ListBans) {
                onOperatorAction(actionName(command->kind));
            }
            command->answer.set_value(std::move(answered));
        }
        match.counters.adminUnauthorized = queue_->unauthorized.load(std::memory_order_relaxed);
        match.counters.adminThrottled = queue_->throttled.load(std::memory_order_relaxed);
    }
    if (store_ != nullptr) takeReload(match, now);
    if (now >= nextExpiryCheck_) {
        nextExpiryCheck_ = now + ticksPerSecond;
        if (bans.removeExpired(now) > 0) persist(now);
    }
    return end ? Outcome::End : Outcome::Play;
}

AdminAnswer Moderation::run(Match& match, AdminCommand& command, Timestamp now, bool* end) {
    switch (command.kind) {
        case AdminCommand::Kind::Kick: return kick(match, command, now);
        case AdminCommand::Kind::Ban: return ban(match, command, now);
        case AdminCommand::Kind::Unban: return unban(match, command, now);
        case AdminCommand::Kind::ListBans: return listBans(now);
        case AdminCommand::Kind::End:
            if (ended_) return failure(409, "the match has already ended");
            ended_ = true;
            *end = true;
            audit(match, command, "end", "match", "ended the match");
            return answer(200, json::object{{"ended", true}});
    }
    return failure(500, "unknown command");
}

bool Moderation::kickAndBan(Match& match, PlayerId id, int64_t seconds, const std::string& reason, Timestamp now,
                            Kicked* kicked) {
    if (!kickPlayer(match, id, &kicked->owner)) return false;
    if (kicked->owner) {
        kicked->range = rangeOfAddress(*kicked->owner);
        bans.add(Ban{kicked->range, endOf(seconds, now), reason});
        persist(now);
    }
    return true;
}

AdminAnswer Moderation::kick(Match& match, const AdminCommand& command, Timestamp now) {
    Kicked kicked;
    const auto id = static_cast<PlayerId>(command.id);
    if (!kickAndBan(match, id, command.seconds, "kicked as player " + std::to_string(command.id), now, &kicked)) {
        return failure(404, "no player " + std::to_string(command.id));
    }
    json::object body{{"kicked", command.id}};
    std::string plain = "kicked player " + std::to_string(command.id);
    std::string target = std::to_string(command.id);
    if (kicked.owner) {
        body["address"] = banRangeText(kicked.range);
        body["seconds"] = command.seconds;
        const std::string from = addressText(*kicked.owner);
        plain.append(" of ").append(from).append(", banned ").append(banRangeText(kicked.range)).append(" ");
        plain.append(lasting(command.seconds));
        target.append(" ").append(from);
    } else {
        body["address"] = nullptr;
    }
    audit(match, command, "kick", target, plain);
    return answer(200, body);
}

void Moderation::kickUnfair(Match& match, Timestamp now) {
    std::vector<PlayerId>& due = match.fairPlayLedger.kicksDue;
    for (const PlayerId id : due) {
        const Player* player = findPlayer(match.game.players, id);
        if (player == nullptr) continue;  // marked twice, or gone already
        const auto refused = static_cast<int64_t>(player->fairPlay.refused);
        Kicked kicked;
        if (!kickAndBan(match, id, DEFAULT_KICK_BAN_SECONDS, "kicked by fair play as player " + std::to_string(id), now,
                        &kicked)) {
            continue;
        }
        match.log.stamp = utcNowText();
        logEventAlways(match.log, LogLevel::Info, "fair_play_kick",
                       {{"id", id},
                        {"address", kicked.owner ? addressText(*kicked.owner) : std::string()},
                        {"banned", kicked.owner ? banRangeText(kicked.range) : std::string()},
                        {"seconds", static_cast<int64_t>(DEFAULT_KICK_BAN_SECONDS)},
                        {"refused_in_all", refused}});
    }
    due.clear();
}

AdminAnswer Moderation::ban(Match& match, const AdminCommand& command, Timestamp now) {
    BanRange range;
    std::string error;
    if (!parseBanRange(command.range, &range, &error)) return failure(400, "field 'address': " + error);
    bans.add(Ban{range, endOf(command.seconds, now), command.reason});
    persist(now);
    const std::string shown = banRangeText(range);
    audit(match, command, "ban", shown, "banned " + shown + " " + lasting(command.seconds) +
                                            (command.reason.empty() ? "" : " (" + command.reason + ")"));
    return answer(200, json::object{{"banned", shown}, {"seconds", command.seconds}, {"reason", command.reason}});
}

AdminAnswer Moderation::unban(Match& match, const AdminCommand& command, Timestamp now) {
    BanRange range;
    std::string error;
    if (!parseBanRange(command.range, &range, &error)) return failure(400, "parameter 'address': " + error);
    const std::string shown = banRangeText(range);
    if (!bans.remove(range)) return failure(404, "no ban on " + shown);
    persist(now);
    audit(match, command, "unban", shown, "lifted the ban on " + shown);
    return answer(200, json::object{{"unbanned", shown}});
}

AdminAnswer Moderation::listBans(Timestamp now) const {
    json::array list;
    for (const Ban& ban : bans.all()) {
        if (ban.until != BAN_FOREVER && now >= ban.until) continue;  // over, not yet cleared
        json::object entry{{"address", banRangeText(ban.range)}, {"reason", ban.reason}};
        if (ban.until == BAN_FOREVER) {
            entry["seconds_left"] = nullptr;
        } else {
            entry["seconds_left"] = static_cast<int64_t>((ban.until - now + ticksPerSecond - 1) / ticksPerSecond);
        }
        list.push_back(std::move(entry));
    }
    return answer(200, json::object{{"bans", std::move(list)}});
}

}  // namespace skirmish
