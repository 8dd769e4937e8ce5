#include "protocol/update_reply.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace skirmish {

namespace {

void writeNotice(Reply& reply, uint8_t tag, int16_t value) {
    reply.bytes[reply.length] = tag;
    writeI16(reply.bytes + reply.length + 1, value);
    reply.length += NOTICE_SIZE;
}

// The due entries that fit, at most MAX_REPLY_ENTRIES: the players changed
// after the watermark, oldest change first, each once in its newest state,
// and the bullets after the player's log position, oldest first, each kind
// within its share when both do not fit. Both are suffixes of stamp-sorted
// sequences, so the reply costs what it carries.
struct Selection {
    uint64_t playerSlots[PLAYER_SLOTS / 64] = {};  // a bit per slot: ascending slots are ascending ids
    size_t bullets[MAX_REPLY_ENTRIES];             // log indices, ascending
    int bulletCount = 0;
    size_t bulletsWalked = 0;  // log index where the next reply starts
    Timestamp playerCutoff = ALL_SENT;  // the newest player taken, when some had to wait
};

// How many bullets a reply takes of those due: all when everything fits,
// else at least its share, and more when fewer players than theirs are due.
int bulletsTaken(int playersDue, int bulletsDue) {
    return std::min(bulletsDue, std::max(BULLET_SHARE, MAX_REPLY_ENTRIES - playersDue));
}

Selection selectDue(const Game& game, PlayerId receiver, const Player& player) {
    Selection s;
    const auto& bullets = game.bullets.records;
    // Up to a reply's worth of the bullets due; own bullets are never sent back.
    size_t b = nextBulletIndex(game.bullets, player);
    for (; b < bullets.size() && s.bulletCount < MAX_REPLY_ENTRIES; ++b) {
        if (bullets[b].owner != receiver) s.bullets[s.bulletCount++] = b;
    }
    s.bulletsWalked = b;

    const PlayerTable& table = game.players;
    int p = firstChangedAfter(table, player.watermark);
    const bool receiverDue = player.lastUpdate > player.watermark;
    const int playersDue = table.count - p - (receiverDue ? 1 : 0);
    const int bulletCount = bulletsTaken(playersDue, s.bulletCount);
    if (bulletCount < s.bulletCount) {
        s.bulletsWalked = s.bullets[bulletCount - 1] + 1;  // the rest wait, own ones among them walked again
        s.bulletCount = bulletCount;
    }
    const int playerCount = std::min(playersDue, MAX_REPLY_ENTRIES - s.bulletCount);
    Timestamp newestPlayer = 0;
    for (int taken = 0; taken < playerCount; ++p) {
        const PlayerId other = table.byChange[p];
        if (other == receiver) continue;
        const int slot = slotOf(other);
        s.playerSlots[slot / 64] |= uint64_t{1} << (slot % 64);
        newestPlayer = table.changedAt[p];
        ++taken;
    }
    if (playerCount < playersDue) s.playerCutoff = newestPlayer;
    return s;
}

// One 14-byte entry. On a little-endian host the floats are already in wire
// order, so they are copied whole.
uint8_t* putEntry(uint8_t* at, uint8_t head, uint8_t second, float x, float y, float z) {
    if constexpr (std::endian::native == std::endian::little) {
        at[0] = head;
        at[1] = second;
        std::memcpy(at + POS_X, &x, sizeof x);
        std::memcpy(at + POS_Y, &y, sizeof y);
        std::memcpy(at + POS_Z, &z, sizeof z);
    } else {
        writeEntry(at, Entry{head, second, x, y, z});
    }
    return at + ENTRY_SIZE;
}

template <typename Visit>
void forEachSelectedPlayer(const Selection& due, Visit&& visit) {
    for (int word = 0; word < PLAYER_SLOTS / 64; ++word) {
        for (uint64_t bits = due.playerSlots[word]; bits != 0; bits &= bits - 1) {
            visit(static_cast<PlayerId>(word * 64 + std::countr_zero(bits) - 128));
        }
    }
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
    const PlayerTable& table = game.players;
    const auto& bullets = game.bullets.records;
    uint8_t* at = reply.bytes + reply.length;
    forEachSelectedPlayer(due, [&](PlayerId other) {
        const Player& r = recordOf(table, other);
        at = putEntry(at, static_cast<uint8_t>(other), static_cast<uint8_t>(r.state), r.x, r.y, r.z);
    });
    for (int i = 0; i < due.bulletCount; ++i) {
        const Bullet& b = bullets[due.bullets[i]];
        at = putEntry(at, TAG_BULLET, static_cast<uint8_t>(b.owner), b.x, b.y, b.z);
    }
    reply.length = static_cast<int>(at - reply.bytes);
    if (!console.quiet) {
        forEachSelectedPlayer(due, [&](PlayerId other) {
            const Player& r = recordOf(table, other);
            printPlayerEntry(console, other, r.state, r.x, r.y, r.z);
        });
        for (int i = 0; i < due.bulletCount; ++i) {
            const Bullet& b = bullets[due.bullets[i]];
            printBulletSent(console, b.owner, b.x, b.y, b.z);
        }
    }
    player.nextBullet = game.bullets.released + due.bulletsWalked;
    return due.playerCutoff;
}

}  // namespace skirmish
