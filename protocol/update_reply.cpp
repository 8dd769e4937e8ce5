#include "protocol/update_reply.h"

#include <bit>
#include <cstring>

namespace skirmish {

namespace {

void writeNotice(Reply& reply, uint8_t tag, int16_t value) {
    reply.bytes[reply.length] = tag;
    writeI16(reply.bytes + reply.length + 1, value);
    reply.length += NOTICE_SIZE;
}

// The due entries that fit, at most MAX_REPLY_ENTRIES: first the players
// changed after the watermark, oldest change first, each once in its newest
// state; then the bullets after the player's log position, oldest first, in
// the room left. So a player's entry waits only for other players, never for
// bullets. Both are suffixes of stamp-sorted sequences, so the reply costs
// what it carries.
struct Selection {
    uint64_t playerSlots[PLAYER_SLOTS / 64] = {};  // a bit per slot: ascending slots are ascending ids
    size_t bullets[MAX_REPLY_ENTRIES];             // log indices, ascending
    int bulletCount = 0;
    size_t bulletsWalked = 0;  // log index where the next reply starts
    Timestamp playerCutoff = ALL_SENT;  // the newest player taken, when some had to wait
};

Selection selectDue(const Game& game, PlayerId receiver, const Player& player) {
    Selection s;
    const PlayerTable& table = game.players;
    int taken = 0;
    int p = firstChangedAfter(table, player.watermark);
    Timestamp newestPlayer = 0;
    for (; p < table.count && taken < MAX_REPLY_ENTRIES; ++p) {
        const PlayerId other = table.byChange[p];
        if (other == receiver) continue;
        const int slot = slotOf(other);
        s.playerSlots[slot / 64] |= uint64_t{1} << (slot % 64);
        newestPlayer = table.changedAt[p];
        ++taken;
    }
    if (p < table.count && table.byChange[p] == receiver) ++p;
    if (p < table.count) s.playerCutoff = newestPlayer;

    const auto& bullets = game.bullets.records;
    size_t b = nextBulletIndex(game.bullets, player);
    for (; b < bullets.size(); ++b) {
        if (bullets[b].owner == receiver) continue;  // own bullets are never sent back
        if (taken == MAX_REPLY_ENTRIES) break;
        s.bullets[s.bulletCount++] = b;
        ++taken;
    }
    s.bulletsWalked = b;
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
