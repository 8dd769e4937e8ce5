#include "protocol/update_reply.h"

#include <algorithm>

namespace skirmish {

namespace {

bool isDue(PlayerId other, const Player& record, PlayerId receiver, Timestamp mark) {
    return other != receiver && record.lastUpdate > mark;
}

// The stamp of the MAX_REPLY_ENTRIES-th oldest due entry, or ALL_SENT when
// every due entry fits. Stamps are unique, so exactly that many are at or
// below it. Only the oldest MAX_REPLY_ENTRIES due bullets can be among them;
// one more tells whether they all fit.
Timestamp findCutoff(Game& game, PlayerId receiver, Timestamp mark, size_t firstBullet) {
    Timestamp stamps[PLAYER_SLOTS + MAX_REPLY_ENTRIES + 1];
    int due = 0;
    forEachPlayer(game.players, [&](PlayerId other, const Player& record) {
        if (isDue(other, record, receiver, mark)) stamps[due++] = record.lastUpdate;
    });
    const auto& bullets = game.bullets.records;
    int dueBullets = 0;
    for (size_t i = firstBullet; i < bullets.size() && dueBullets <= MAX_REPLY_ENTRIES; ++i) {
        if (bullets[i].owner == receiver) continue;
        stamps[due++] = bullets[i].created;
        ++dueBullets;
    }
    if (due <= MAX_REPLY_ENTRIES) return ALL_SENT;
    std::nth_element(stamps, stamps + (MAX_REPLY_ENTRIES - 1), stamps + due);
    return stamps[MAX_REPLY_ENTRIES - 1];
}

void writeNotice(Reply& reply, uint8_t tag, int16_t value) {
    reply.bytes[reply.length] = tag;
    writeI16(reply.bytes + reply.length + 1, value);
    reply.length += NOTICE_SIZE;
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

    const Timestamp mark = player.watermark;
    const size_t firstBullet = nextBulletIndex(game.bullets, player);
    const Timestamp cutoff = findCutoff(game, id, mark, firstBullet);

    forEachPlayer(game.players, [&](PlayerId other, const Player& record) {
        if (!isDue(other, record, id, mark) || record.lastUpdate > cutoff) return;
        writeEntry(reply.bytes + reply.length,
                   Entry{static_cast<uint8_t>(other), static_cast<uint8_t>(record.state), record.x, record.y, record.z});
        reply.length += ENTRY_SIZE;
        printPlayerEntry(console, other, record.state, record.x, record.y, record.z);
    });
    const auto& bullets = game.bullets.records;
    size_t i = firstBullet;
    for (; i < bullets.size() && bullets[i].created <= cutoff; ++i) {
        const Bullet& bullet = bullets[i];
        if (bullet.owner == id) continue;
        writeEntry(reply.bytes + reply.length,
                   Entry{TAG_BULLET, static_cast<uint8_t>(bullet.owner), bullet.x, bullet.y, bullet.z});
        reply.length += ENTRY_SIZE;
        printBulletSent(console, bullet.owner, bullet.x, bullet.y, bullet.z);
    }
    // Where the next reply starts in the log: past everything walked.
    player.nextBullet = game.bullets.released + i;
    return cutoff;
}

}  // namespace skirmish
