#include <cstdio>
#include <string>

#include "client/update.h"
#include "protocol/wire.h"

namespace skirmish {

namespace {

Result<Update> malformed(const char* format, int a, int b = 0, int c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return Result<Update>::fail(Failure::Malformed, std::string("malformed update reply: ") + text);
}

}  // namespace

Result<Update> decodeUpdate(std::span<const uint8_t> reply) {
    const int length = static_cast<int>(reply.size());
    if (length > REPLY_BUFFER_SIZE) return malformed("%d bytes, at most %d allowed", length, REPLY_BUFFER_SIZE);

    Update update;
    int lastPlayer = 0;  // ids ascend from 1
    int at = 0;
    while (at < length) {
        const uint8_t head = reply[at];
        const int left = length - at;
        if (head == TAG_HEALTH || head == TAG_SCORE) {
            const bool health = head == TAG_HEALTH;
            if (left < NOTICE_SIZE) {
                return malformed(health ? "health notice at offset %d cut short: %d of %d bytes"
                                        : "score notice at offset %d cut short: %d of %d bytes",
                                 at, left, NOTICE_SIZE);
            }
            if (health && at != 0) return malformed("health notice at offset %d: it may only come first", at);
            if (!health && update.score) return malformed("second score notice at offset %d", at);
            if (!health && (!update.players.empty() || !update.bullets.empty())) {
                return malformed("score notice at offset %d after %d entries", at,
                                 static_cast<int>(update.players.size() + update.bullets.size()));
            }
            const int16_t value = readI16(&reply[at + 1]);
            (health ? update.health : update.score) = value;
            at += NOTICE_SIZE;
            continue;
        }

        const bool bullet = head == TAG_BULLET;
        if (!bullet && !isPlayerId(head)) {
            return malformed("byte 0x%02X at offset %d is neither a tag nor a player id 1 to 127", head, at);
        }
        if (left < ENTRY_SIZE) {
            return malformed(bullet ? "bullet entry at offset %d cut short: %d of %d bytes"
                                    : "player entry at offset %d cut short: %d of %d bytes",
                             at, left, ENTRY_SIZE);
        }
        const Entry entry = readEntry(&reply[at]);
        if (bullet) {
            const int shooter = signedByte(entry.second);
            if (!isPlayerId(shooter)) {
                return malformed("bullet entry at offset %d names shooter %d, outside 1 to 127", at, shooter);
            }
            update.bullets.push_back(BulletEntry{shooter, entry.x, entry.y, entry.z});
        } else {
            if (!update.bullets.empty()) {
                return malformed("player entry for id %d at offset %d after a bullet entry", head, at);
            }
            if (head <= lastPlayer) {
                return malformed("player entry for id %d at offset %d does not ascend from id %d", head, at,
                                 lastPlayer);
            }
            lastPlayer = head;
            update.players.push_back(PlayerEntry{head, entry.second, entry.x, entry.y, entry.z});
        }
        at += ENTRY_SIZE;
    }
    return Result<Update>::success(std::move(update));
}

}  // namespace skirmish
