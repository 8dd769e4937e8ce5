#pragma once
// Drives the game rules the way the host does, without a socket: datagrams in,
// replies and console text out, with a clock that ticks once per reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "request_bytes.h"

namespace skirmish {

inline Address clientAddress(int n) { return Address::v4(0x7F000001u, static_cast<uint16_t>(40000 + n)); }

struct Outcome {
    bool replied = false;
    Bytes reply;
    std::string console;
};

class GameTest : public ::testing::Test {
public:
    Match match;
    Game& game = match.game;
    Console& console = match.console;
    Counters& counters = match.counters;

    GameTest() {
        // A counter that never moves: every reading is one tick past the last.
        game.clock.source = [](void*) -> Timestamp { return 0; };
        console.rejectedPerWindow = 0;  // every Rejected line, so tests see each one
    }

    Outcome send(const Bytes& datagram, const Address& from) {
        Reply reply;
        handleRequest(match, Request{datagram.data(), static_cast<int>(datagram.size()), from}, reply);
        Outcome out;
        out.replied = reply.length != NO_REPLY;
        if (out.replied) out.reply.assign(reply.bytes, reply.bytes + reply.length);
        out.console.swap(console.text);
        return out;
    }

    // Joins from client n and returns the id handed out.
    int join(int n) {
        const Outcome out = send(joinBytes(), clientAddress(n));
        return static_cast<int8_t>(out.reply.at(0));
    }

    // Joins from client n, respawns, reports once (state 'a' at x = n) and
    // drains the notices: the player is alive and has seen everything so far.
    int spawn(int n) {
        const int id = join(n);
        send(respawnBytes(id, 0), clientAddress(n));
        send(reportBytes(id, 'a', static_cast<float>(n), 0.0f, 0.0f), clientAddress(n));
        return id;
    }

    Player* player(int id) { return findPlayer(game.players, static_cast<PlayerId>(id)); }
};

// The entries of an update reply after its notices, as (head byte, second byte) pairs.
struct ReplyItems {
    bool hasHealth = false, hasScore = false;
    int16_t health = 0, score = 0;
    std::vector<Entry> entries;
};

inline ReplyItems splitReply(const Bytes& reply) {
    ReplyItems items;
    size_t at = 0;
    if (at < reply.size() && reply[at] == TAG_HEALTH) {
        items.hasHealth = true;
        items.health = readI16(&reply[at + 1]);
        at += NOTICE_SIZE;
    }
    if (at < reply.size() && reply[at] == TAG_SCORE) {
        items.hasScore = true;
        items.score = readI16(&reply[at + 1]);
        at += NOTICE_SIZE;
    }
    EXPECT_EQ((reply.size() - at) % ENTRY_SIZE, 0u) << "reply of " << reply.size() << " bytes";
    for (; at + ENTRY_SIZE <= reply.size(); at += ENTRY_SIZE) items.entries.push_back(readEntry(&reply[at]));
    return items;
}

}  // namespace skirmish
