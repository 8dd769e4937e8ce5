#include "fuzz_cases.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "client/update.h"
#include "protocol/handlers.h"
#include "protocol/idle_timeout.h"

namespace skirmish {

namespace {

Timestamp ticking(void* context) { return *static_cast<Timestamp*>(context) += 3; }

struct FuzzMatch : Match {
    Timestamp ticks = 0;
    Reply reply;

    FuzzMatch() {
        game.clock.source = ticking;
        game.clock.context = &ticks;
        console.quiet = true;
        console.rejectedPerWindow = 0;
    }
};

// 256 senders: the top bit picks the family, and an IPv4 sender and an IPv6
// one with the same low bytes and port are still two owners.
Address sender(uint8_t n) {
    const auto port = static_cast<uint16_t>(5000 + ((n >> 6) & 1));
    if ((n & 0x80u) == 0) return Address::v4(0x0A000000u | (n & 0x3Fu), port);
    std::array<uint8_t, 16> ip{0xFD};
    ip[12] = 0x0A;
    ip[15] = static_cast<uint8_t>(n & 0x3Fu);
    return Address::v6(ip, port);
}

bool samePlayer(const Player& a, const Player& b) {
    return a.state == b.state && a.health == b.health && a.healthChanged == b.healthChanged && a.score == b.score &&
           a.scoreChanged == b.scoreChanged && a.respawnArg == b.respawnArg && std::memcmp(&a.x, &b.x, 4) == 0 &&
           std::memcmp(&a.y, &b.y, 4) == 0 && std::memcmp(&a.z, &b.z, 4) == 0 && a.lastUpdate == b.lastUpdate &&
           a.watermark == b.watermark && a.lastHeard == b.lastHeard && a.owned == b.owned && a.owner == b.owner;
}

std::string fail(const char* what, int value) { return std::string(what) + " (" + std::to_string(value) + ")"; }

// The update reply to a report from `id` must decode with the client's
// decoder (which checks the layout, the tags, ids 1 to 127 and their order),
// and never carry the receiver's own entry or its own bullets.
std::string checkUpdateReply(const Reply& reply, int id) {
    const Result<Update> update = decodeUpdate(std::span<const uint8_t>(reply.bytes, static_cast<size_t>(reply.length)));
    if (!update.ok()) return "reply does not decode: " + update.error();
    for (const PlayerEntry& entry : update->players) {
        if (entry.id == id) return fail("player sent its own entry", id);
    }
    for (const BulletEntry& bullet : update->bullets) {
        if (bullet.shooter == id) return fail("player sent its own bullet", id);
    }
    return "";
}

// Handles one request and checks everything that must hold afterwards.
std::string checkedRequest(FuzzMatch& match, const uint8_t* data, int length, const Address& from) {
    const auto before = std::make_unique<PlayerTable>(match.game.players);
    handleRequest(match, Request{data, length, from}, match.reply);
    match.console.text.clear();
    const Reply& reply = match.reply;
    if (reply.length < NO_REPLY || reply.length > REPLY_BUFFER_SIZE) return fail("reply length", reply.length);

    const int type = length > 0 ? static_cast<int8_t>(data[0]) : 0;
    if (reply.length != NO_REPLY) {
        if (length == 0) return "reply to an empty datagram";
        if (type >= 1) {
            if (std::string broken = checkUpdateReply(reply, type); !broken.empty()) return broken;
        } else if (type == MSG_JOIN) {
            if (reply.length != 1) return fail("join reply length", reply.length);
            const auto id = static_cast<int8_t>(reply.bytes[0]);
            if (id < MIN_PLAYER_ID) return fail("join handed out", id);
        } else if (type == MSG_PING) {
            if (reply.length != 1 || reply.bytes[0] != PING_REPLY) return fail("ping reply length", reply.length);
        } else {
            return fail("reply to a request that gets none, type", type);
        }
    }

    PlayerTable& after = match.game.players;
    if (playerCount(after) > MAX_PLAYER_ID) return fail("records", playerCount(after));
    // With fair play on nothing heals but a respawn, which gives full health.
    std::string overHealed;
    if (match.fairPlay.on && match.fairPlay.maxDamage > 0) {
        forEachPlayer(after, [&](PlayerId id, const Player& p) {
            if (overHealed.empty() && p.health > FULL_HEALTH) overHealed = fail("health above full for player", id);
        });
    }
    if (!overHealed.empty()) return overHealed;
    if (after.count > 0 && after.live[0] < MIN_PLAYER_ID) return fail("record for id", after.live[0]);
    const bool hit = type == MSG_HIT && length >= HIT_SIZE;
    std::string broken;
    forEachPlayer(*before, [&](PlayerId id, const Player& old) {
        if (!broken.empty() || !old.owned || old.owner == from) return;
        // A hit may change its victim and its shooter, whoever owns them.
        if (hit && (id == static_cast<int8_t>(data[HIT_VICTIM]) || id == static_cast<int8_t>(data[HIT_SHOOTER]))) {
            return;
        }
        const Player* now = findPlayer(after, id);
        if (now == nullptr) broken = fail("another address's player was removed", id);
        else if (!samePlayer(old, *now)) broken = fail("another address's player was changed", id);
    });
    if (!broken.empty()) return broken;
    const BulletLog& log = match.game.bullets;
    if (!log.records.empty() && log.records.back().owner < MIN_PLAYER_ID) {
        return fail("bullet logged for id", log.records.back().owner);
    }
    return "";
}

// Reads the input a byte at a time; zeros once it is used up.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
    // Mostly valid ids, sometimes 0, -1 or -128.
    uint8_t id() { return static_cast<uint8_t>(static_cast<int>(next() % 130) - 1); }
    float coordinate() { return static_cast<float>(static_cast<int>(next()) - 128) * 0.5f; }
};

void putEntry(uint8_t* out, uint8_t head, uint8_t second, Reader& in) {
    const float x = in.coordinate(), y = in.coordinate(), z = in.coordinate();
    writeEntry(out, Entry{head, second, x, y, z});
}

}  // namespace

std::string runDatagramCase(const uint8_t* data, size_t size) {
    FuzzMatch match;
    // Players 1 to 30 from senders 0 to 29, all alive, reported once; player 2
    // dead; a backlog that overflows the next reply; bullets in the log.
    uint8_t request[RECV_BUFFER_SIZE] = {};
    for (uint8_t n = 0; n < 30; ++n) {
        request[0] = static_cast<uint8_t>(MSG_JOIN);
        handleRequest(match, Request{request, 1, sender(n)}, match.reply);
        const uint8_t respawn[3] = {static_cast<uint8_t>(MSG_RESPAWN), static_cast<uint8_t>(n + 1), 0};
        handleRequest(match, Request{respawn, 3, sender(n)}, match.reply);
        writeEntry(request, Entry{static_cast<uint8_t>(n + 1), 'a', 1.0f * n, 0, 0});
        handleRequest(match, Request{request, REPORT_SIZE, sender(n)}, match.reply);
        writeEntry(request, Entry{TAG_BULLET, static_cast<uint8_t>(n + 1), 0, 1.0f * n, 0});
        handleRequest(match, Request{request, BULLET_SIZE, sender(n)}, match.reply);
    }
    const uint8_t kill[4] = {static_cast<uint8_t>(MSG_HIT), 2, 100, 1};
    handleRequest(match, Request{kill, 4, sender(0)}, match.reply);
    match.console.text.clear();

    const int length = static_cast<int>(size < RECV_BUFFER_SIZE + 1 ? size : RECV_BUFFER_SIZE + 1);
    // The first byte past the datagram picks the sender: the owner of player 1
    // (and of whatever the datagram names that it owns) or a stranger.
    const Address from = length > RECV_BUFFER_SIZE ? sender(0) : sender(size % 2 == 0 ? 0 : 200);
    const int cut = length > RECV_BUFFER_SIZE ? RECV_BUFFER_SIZE : length;
    std::string broken = checkedRequest(match, data, cut, from);
    if (broken.empty()) broken = checkedRequest(match, data, cut, from);  // the same again, from the new state
    return broken;
}

std::string runSessionCase(const uint8_t* data, size_t size) {
    FuzzMatch match;
    // Half the inputs play with fair play on, its limits tight enough to be met.
    if (size % 2 == 1) {
        FairPlayRules& fair = match.fairPlay;
        fair.on = true;
        fair.maxDamage = 100;
        fair.hitWindowTicks = 300;
        fair.hitsPerShot = 1;
        fair.maxShots = 5;
        fair.maxSpeed = 40.0;
        fair.ticksPerSecond = 1000;
    }
    Reader in{data, size};
    uint8_t request[RECV_BUFFER_SIZE];
    while (in.more()) {
        const Address from = sender(in.next());
        int length = 0;
        switch (in.next() % 10) {
            case 0:  // join
                request[0] = static_cast<uint8_t>(MSG_JOIN);
                length = JOIN_SIZE;
                break;
            case 1: {  // report
                const uint8_t id = static_cast<uint8_t>(in.next() % 128);
                putEntry(request, id == 0 ? 1 : id, in.next(), in);
                length = REPORT_SIZE;
                break;
            }
            case 2:  // shot
                putEntry(request, TAG_BULLET, in.id(), in);
                length = BULLET_SIZE;
                break;
            case 3:  // hit
                request[0] = static_cast<uint8_t>(MSG_HIT);
                request[1] = in.id();
                request[2] = in.next();
                request[3] = in.id();
                length = HIT_SIZE;
                break;
            case 4:  // respawn
                request[0] = static_cast<uint8_t>(MSG_RESPAWN);
                request[1] = in.id();
                request[2] = in.next();
                length = RESPAWN_SIZE;
                break;
            case 5:  // quit
                request[0] = static_cast<uint8_t>(MSG_QUIT);
                request[1] = in.id();
                length = QUIT_SIZE;
                break;
            case 6:  // ping
                request[0] = static_cast<uint8_t>(MSG_PING);
                length = PING_SIZE;
                break;
            case 7: {  // raw bytes, possibly short or of an unrecognised type
                length = in.next() % 20;
                for (int i = 0; i < length; ++i) request[i] = in.next();
                break;
            }
            case 8: {  // a crowd joins: fills the table quickly
                const int crowd = in.next() % 140;
                request[0] = static_cast<uint8_t>(MSG_JOIN);
                for (int i = 0; i < crowd; ++i) {
                    const Address joiner = Address::v4(0x0B000000u + static_cast<uint32_t>(i), 7000);
                    if (std::string broken = checkedRequest(match, request, JOIN_SIZE, joiner); !broken.empty()) {
                        return broken;
                    }
                }
                continue;
            }
            default: {  // time passes; silent players time out
                match.ticks += static_cast<Timestamp>(in.next()) * 100;
                expireIdlePlayers(match, clockNow(match.game.clock), 5000);
                match.console.text.clear();
                continue;
            }
        }
        if (std::string broken = checkedRequest(match, request, length, from); !broken.empty()) return broken;
    }
    return "";
}

}  // namespace skirmish
