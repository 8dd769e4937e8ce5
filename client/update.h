#pragma once
// The update reply to a position report, decoded: the receiver's own health and
// score when they changed, the other players that changed, the bullets fired by
// others since the receiver's previous report.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/result.h"
#include "protocol/wire.h"

namespace skirmish {

struct PlayerEntry {
    int id = 0;         // 1 to 127
    uint8_t state = 0;  // the state character; DEAD_STATE while dead or not yet spawned
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct BulletEntry {
    int shooter = 0;  // 1 to 127
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The state byte of a player who is dead or has not spawned yet (-1).
constexpr uint8_t DEAD_STATE = 0xFF;

struct Update {
    std::optional<int16_t> health;  // present when the receiver's health changed
    std::optional<int16_t> score;   // present when the receiver's score changed
    std::vector<PlayerEntry> players;  // ascending id
    std::vector<BulletEntry> bullets;  // firing order
};

// The same reply in fixed storage, for callers that must not allocate per
// datagram: a reply of at most REPLY_BUFFER_SIZE bytes holds at most
// MAX_REPLY_ENTRIES entries of both kinds together.
struct UpdateView {
    bool hasHealth = false, hasScore = false;
    int16_t health = 0, score = 0;
    int playerCount = 0, bulletCount = 0;
    PlayerEntry players[MAX_REPLY_ENTRIES];
    BulletEntry bullets[MAX_REPLY_ENTRIES];
};

// Decodes into *view; on a malformed reply returns false and writes the text
// decodeUpdate gives into error (errorSize bytes, cut to fit).
bool decodeUpdateView(std::span<const uint8_t> reply, UpdateView* view, char* error, int errorSize);

// The view as an Update, for callers that keep what they decoded.
Update toUpdate(const UpdateView& view);

// Parses one update reply. Fails with Failure::Malformed and a text naming the
// item and its byte offset when the reply breaks the layout: over
// REPLY_BUFFER_SIZE bytes, a truncated item, a first byte that is neither a tag
// nor an id 1 to 127, a notice out of place or repeated, player entries out of
// ascending order or after a bullet entry, a bullet with a shooter outside 1 to 127.
Result<Update> decodeUpdate(std::span<const uint8_t> reply);

}  // namespace skirmish
