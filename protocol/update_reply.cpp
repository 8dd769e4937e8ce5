#include "protocol/update_reply.h"

namespace skirmish {

namespace {

void writeNotice(Reply& reply, uint8_t tag, int16_t value) {
    reply.bytes[reply.length] = tag;
    writeI16(reply.bytes + reply.length + 1, value);
    reply.length += NOTICE_SIZE;
}

// The oldest due entries, at most MAX_REPLY_ENTRIES: players in change order
// and bullets in log order are both sorted by stamp, so the oldest are a merge
// of the two suffixes after the watermark, and the reply costs what it carries.
struct Selection {
    PlayerId players[MAX_REPLY_ENTRIES];
    size_t bullets[MAX_REPLY_ENTRIES];  // log indices, ascending
    int playerCount = 0, bulletCount = 0;
    size_t bulletsWalked = 0;  // log index where the next reply starts
    Timestamp cutoff = ALL_SENT;
};

Selection selectDue(const Game& game, PlayerId receiver, const Player& player) {
    Selection s;
    const PlayerTable& table = game.players;
    const auto& bullets = game.bullets.records;
    int p = firstChangedAfter(table, player.watermark);
    size_t b = nextBulletIndex(game.bullets, player);
    Timestamp newest = 0;
    for (int taken = 0;; ++taken) {
        if (p < table.count && table.byChange[p] == receiver) ++p;
        while (b < bullets.size() && bullets[b].owner == receiver) ++b;  // own bullets are never sent back
        const bool playerLeft = p < table.count, bulletLeft = b < bullets.size();
        if (!playerLeft && !bulletLeft) break;
        if (taken == MAX_REPLY_ENTRIES) {
            s.cutoff = newest;
            break;
        }
        const Timestamp playerStamp = playerLeft ? recordOf(table, table.byChange[p]).lastUpdate : ALL_SENT;
        if (!bulletLeft || playerStamp < bullets[b].created) {
            newest = playerStamp;
            s.players[s.playerCount++] = table.byChange[p++];
        } else {
            newest = bullets[b].created;
            s.bullets[s.bulletCount++] = b++;
        }
    }
    s.bulletsWalked = b;
    // Players go out in ascending id order: a few, so an insertion sort.
    for (int i = 1; i < s.playerCount; ++i) {
        const PlayerId id = s.players[i];
        int at = i;
        for (; at > 0 && s.players[at - 1] > id; --at) s.players[at] = s.players[at - 1];
        s.players[at] = id;
    }
    return s;
}

}  // namespace

Timestamp writeUpdateReply(Game& game, PlayerId id, Player& player, Reply& reply, Console& console) {
    reply.length = 0;
    if (player.healthChanged) {
        writeNotice(reply, TAG_HEALTH, player.health);
        player.healthChanged = false;
    }
    if (player.scoreChanged) {
        writeNotice(reply, TAG_SCORE, player.score);
        player.scoreChanged = false;
    }

    const Selection due = selectDue(game, id, player);
    for (int i = 0; i < due.playerCount; ++i) {
        const PlayerId other = due.players[i];
        const Player& record = recordOf(game.players, other);
        writeEntry(reply.bytes + reply.length,
                   Entry{static_cast<uint8_t>(other), static_cast<uint8_t>(record.state), record.x, record.y, record.z});
        reply.length += ENTRY_SIZE;
        printPlayerEntry(console, other, record.state, record.x, record.y, record.z);
    }
    for (int i = 0; i < due.bulletCount; ++i) {
        const Bullet& bullet = game.bullets.records[due.bullets[i]];
        writeEntry(reply.bytes + reply.length,
                   Entry{TAG_BULLET, static_cast<uint8_t>(bullet.owner), bullet.x, bullet.y, bullet.z});
        reply.length += ENTRY_SIZE;
        printBulletSent(console, bullet.owner, bullet.x, bullet.y, bullet.z);
    }
    player.nextBullet = game.bullets.released + due.bulletsWalked;
    return due.cutoff;
}

}  // namespace skirmish
