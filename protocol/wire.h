#pragma once
// The datagram formats on the wire: type codes, reply tags, sizes and field
// offsets. Every multi-byte field is little-endian and unaligned; coordinates
// are binary32 carried bit for bit. Server and client both use these.
#include <cstdint>
#include <cstring>

namespace skirmish {

constexpr uint16_t SERVER_PORT = 1234;
constexpr int RECV_BUFFER_SIZE = 256;
constexpr int REPLY_BUFFER_SIZE = 304;

// Request types (the first byte, signed). 1 to 127 is a position report.
constexpr int8_t MSG_JOIN = -128;    // 0x80
constexpr int8_t MSG_QUIT = -42;     // 0xD6
constexpr int8_t MSG_PING = -32;     // 0xE0
constexpr int8_t MSG_RESPAWN = -8;   // 0xF8
constexpr int8_t MSG_HIT = -2;       // 0xFE
constexpr int8_t MSG_BULLET = -1;    // 0xFF

// Reply tags and fixed answers.
constexpr uint8_t TAG_HEALTH = 0xFE;
constexpr uint8_t TAG_SCORE = 0xFD;
constexpr uint8_t TAG_BULLET = 0xFF;
constexpr uint8_t PING_REPLY = 0xC0;

// Player ids a request may name; join hands out 1 to 126 and answers 127 when full.
constexpr int MIN_PLAYER_ID = 1;
constexpr int MAX_PLAYER_ID = 127;
constexpr int MAX_JOIN_ID = 126;
constexpr int8_t JOIN_FULL = 127;

inline bool isPlayerId(int id) { return id >= MIN_PLAYER_ID && id <= MAX_PLAYER_ID; }

// Request sizes.
constexpr int REPORT_SIZE = 14;
constexpr int BULLET_SIZE = 14;
constexpr int HIT_SIZE = 4;
constexpr int RESPAWN_SIZE = 3;
constexpr int QUIT_SIZE = 2;
constexpr int JOIN_SIZE = 1;
constexpr int PING_SIZE = 1;

// Position report and shot: [0] id or 0xFF, [1] state or shooter, [2..13] x, y, z.
// Reply entries share the layout: [0] id or TAG_BULLET, [1] state or shooter.
constexpr int ENTRY_SIZE = 14;
constexpr int POS_X = 2, POS_Y = 6, POS_Z = 10;
// Hit: [1] victim, [2] damage (signed), [3] shooter. Respawn: [1] id, [2] argument.
// Quit: [1] id.
constexpr int HIT_VICTIM = 1, HIT_DAMAGE = 2, HIT_SHOOTER = 3;
constexpr int RESPAWN_ID = 1, RESPAWN_ARG = 2;
constexpr int QUIT_ID = 1;

// Health and score notices: a tag and a signed 16-bit value.
constexpr int NOTICE_SIZE = 3;
// Entries that fit beside both notices.
constexpr int MAX_REPLY_ENTRIES = (REPLY_BUFFER_SIZE - 2 * NOTICE_SIZE) / ENTRY_SIZE;  // 21

// A byte read as a signed 8-bit value (ids, damage), -128 to 127.
inline int signedByte(uint8_t b) { return b < 128 ? b : b - 256; }

inline int16_t readI16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void writeI16(uint8_t* p, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}
inline float readF32(const uint8_t* p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    float value;
    std::memcpy(&value, &u, sizeof value);
    return value;
}
inline void writeF32(uint8_t* p, float value) {
    uint32_t u;
    std::memcpy(&u, &value, sizeof u);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// A 14-byte entry or request: a head byte, a second byte and a position.
struct Entry {
    uint8_t head = 0;
    uint8_t second = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline void writeEntry(uint8_t* p, const Entry& entry) {
    p[0] = entry.head;
    p[1] = entry.second;
    writeF32(p + POS_X, entry.x);
    writeF32(p + POS_Y, entry.y);
    writeF32(p + POS_Z, entry.z);
}
inline Entry readEntry(const uint8_t* p) {
    return Entry{p[0], p[1], readF32(p + POS_X), readF32(p + POS_Y), readF32(p + POS_Z)};
}

// The request kinds, one row each: the type codes it covers, the smallest
// datagram that carries every field of its layout, and the name console lines
// use. Position reports are the row of the codes 1 to 127 (the code is the
// sender's id). The size check, the names and the largest request size all
// read this table; the dispatch holds the one switch on the kind.
enum class RequestKind : uint8_t { Report, Join, Quit, Ping, Respawn, Hit, Shot };
constexpr int REQUEST_KIND_COUNT = 7;

struct RequestKindRow {
    RequestKind kind;
    int8_t firstType, lastType;  // the codes of this kind, signed
    int size;
    const char* name;
};

constexpr RequestKindRow REQUEST_KINDS[REQUEST_KIND_COUNT] = {
    {RequestKind::Report, 1, 127, REPORT_SIZE, "report"},
    {RequestKind::Join, MSG_JOIN, MSG_JOIN, JOIN_SIZE, "join"},
    {RequestKind::Quit, MSG_QUIT, MSG_QUIT, QUIT_SIZE, "quit"},
    {RequestKind::Ping, MSG_PING, MSG_PING, PING_SIZE, "ping"},
    {RequestKind::Respawn, MSG_RESPAWN, MSG_RESPAWN, RESPAWN_SIZE, "respawn"},
    {RequestKind::Hit, MSG_HIT, MSG_HIT, HIT_SIZE, "hit"},
    {RequestKind::Shot, MSG_BULLET, MSG_BULLET, BULLET_SIZE, "shot"},
};

constexpr bool rowsInKindOrder() {
    for (int i = 0; i < REQUEST_KIND_COUNT; ++i) {
        if (static_cast<int>(REQUEST_KINDS[i].kind) != i) return false;
    }
    return true;
}
static_assert(rowsInKindOrder(), "REQUEST_KINDS is indexed by RequestKind");

// The row of a type code; nullptr when the code is not recognised.
constexpr const RequestKindRow* findRequestKind(int8_t type) {
    for (const RequestKindRow& row : REQUEST_KINDS) {
        if (type >= row.firstType && type <= row.lastType) return &row;
    }
    return nullptr;
}

constexpr const RequestKindRow& requestKindRow(RequestKind kind) { return REQUEST_KINDS[static_cast<int>(kind)]; }

// Smallest datagram that carries every field of a request of this type; 0 when
// the type is not recognised.
constexpr int requestSize(int8_t type) {
    const RequestKindRow* row = findRequestKind(type);
    return row != nullptr ? row->size : 0;
}

// The name console lines use for a type code.
constexpr const char* requestName(int8_t type) {
    const RequestKindRow* row = findRequestKind(type);
    return row != nullptr ? row->name : "unrecognised";
}

constexpr int largestRequestSize() {
    int largest = 0;
    for (const RequestKindRow& row : REQUEST_KINDS) largest = row.size > largest ? row.size : largest;
    return largest;
}
constexpr int MAX_REQUEST_SIZE = largestRequestSize();

}  // namespace skirmish
