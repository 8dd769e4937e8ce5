/*
 * Reads an update reply in one forward pass, checking each item's size and order before storing
 * it. decodeUpdateView parses into the caller's storage; decodeUpdate runs it on a stack view,
 * which toUpdate then copies into vectors. The accepted order is an optional health notice, an
 * optional score notice, players by rising id, then bullets. The first broken rule ends the pass,
 * so after false the view may still hold the items read before it.
 */
#include <cstdio>
#include <string>

#include "client/update.h"
#include "protocol/wire.h"

namespace skirmish {

namespace {

// Writes "malformed update reply: <text>" into error; always false.
bool malformed(char* error, int errorSize, const char* format, int a, int b = 0, int c = 0) {
    // A format may use fewer than three numbers, since printf ignores surplus arguments. The text
    // is at most 159 characters; the prefix's 24 make it 183, which decodeUpdate's 200 bytes hold
    // uncut.
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    // With errorSize 0 nothing is written, so error may then be null.
    if (errorSize > 0) std::snprintf(error, static_cast<size_t>(errorSize), "malformed update reply: %s", text);
    return false;
}

}  // namespace

bool decodeUpdateView(std::span<const uint8_t> reply, UpdateView* view, char* error, int errorSize) {
    *view = UpdateView{};
    const int length = static_cast<int>(reply.size());
    // This must come before the loop: it keeps the entry counts inside the view's fixed arrays,
    // which are filled without a check of their own.
    if (length > REPLY_BUFFER_SIZE) {
        return malformed(error, errorSize, "%d bytes, at most %d allowed", length, REPLY_BUFFER_SIZE);
    }

    int lastPlayer = 0;  // ids ascend from 1
    int at = 0;
    // An empty reply skips the loop and decodes as a valid update with nothing changed.
    while (at < length) {
        const uint8_t head = reply[at];
        const int left = length - at;
        if (head == TAG_HEALTH || head == TAG_SCORE) {
            const bool health = head == TAG_HEALTH;
            if (left < NOTICE_SIZE) {
                return malformed(error, errorSize,
                                 health ? "health notice at offset %d cut short: %d of %d bytes"
                                        : "score notice at offset %d cut short: %d of %d bytes",
                                 at, left, NOTICE_SIZE);
            }
            // Requiring offset 0 also rules out a repeat, as a second health notice would start at
            // NOTICE_SIZE or later.
            if (health && at != 0) {
                return malformed(error, errorSize, "health notice at offset %d: it may only come first", at);
            }
            if (!health && view->hasScore) return malformed(error, errorSize, "second score notice at offset %d", at);
            if (!health && view->playerCount + view->bulletCount > 0) {
                return malformed(error, errorSize, "score notice at offset %d after %d entries", at,
                                 view->playerCount + view->bulletCount);
            }
            const int16_t value = readI16(&reply[at + 1]);
            (health ? view->hasHealth : view->hasScore) = true;
            (health ? view->health : view->score) = value;
            at += NOTICE_SIZE;
            continue;
        }

        const bool bullet = head == TAG_BULLET;
        if (!bullet && !isPlayerId(head)) {
            return malformed(error, errorSize, "byte 0x%02X at offset %d is neither a tag nor a player id 1 to 127",
                             head, at);
        }
        if (left < ENTRY_SIZE) {
            return malformed(error, errorSize,
                             bullet ? "bullet entry at offset %d cut short: %d of %d bytes"
                                    : "player entry at offset %d cut short: %d of %d bytes",
                             at, left, ENTRY_SIZE);
        }
        // At most REPLY_BUFFER_SIZE / ENTRY_SIZE entries fit, which is MAX_REPLY_ENTRIES.
        static_assert(REPLY_BUFFER_SIZE / ENTRY_SIZE == MAX_REPLY_ENTRIES);
        const Entry entry = readEntry(&reply[at]);
        if (bullet) {
            const int shooter = signedByte(entry.second);
            if (!isPlayerId(shooter)) {
                return malformed(error, errorSize, "bullet entry at offset %d names shooter %d, outside 1 to 127", at,
                                 shooter);
            }
            view->bullets[view->bulletCount++] = BulletEntry{shooter, entry.x, entry.y, entry.z};
        } else {
            if (view->bulletCount > 0) {
                return malformed(error, errorSize, "player entry for id %d at offset %d after a bullet entry", head,
                                 at);
            }
            // Equal ids fail too: with ids 3, 7, 7 the third entry is refused because 7 <= 7.
            if (head <= lastPlayer) {
                return malformed(error, errorSize, "player entry for id %d at offset %d does not ascend from id %d",
                                 head, at, lastPlayer);
            }
            lastPlayer = head;
            view->players[view->playerCount++] = PlayerEntry{head, entry.second, entry.x, entry.y, entry.z};
        }
        at += ENTRY_SIZE;
    }
    return true;
}

Result<Update> decodeUpdate(std::span<const uint8_t> reply) {
    UpdateView view;
    char error[200];
    if (!decodeUpdateView(reply, &view, error, sizeof error)) return Result<Update>::fail(Failure::Malformed, error);
    return Result<Update>::success(toUpdate(view));
}

Update toUpdate(const UpdateView& view) {
    Update update;
    // Without a notice the optional stays empty, which keeps a health of 0 distinct from no
    // change.
    if (view.hasHealth) update.health = view.health;
    if (view.hasScore) update.score = view.score;
    update.players.assign(view.players, view.players + view.playerCount);
    update.bullets.assign(view.bullets, view.bullets + view.bulletCount);
    return update;
}

}  // namespace skirmish
