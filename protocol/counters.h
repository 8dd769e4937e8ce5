#pragma once
// What the server has done, counted where each event happens. The host owns one
// set for the whole run; the rules add to it through the match they are given.
// Plain numbers, so a snapshot is a copy. One list, SKIRMISH_COUNTERS, makes the
// fields, the metric names and help, the labels and the keys in /status: a new
// counter is its row there plus the line that increments it.
#include <array>
#include <cstdint>
#include <span>

#include "protocol/wire.h"

namespace skirmish {

// Why a request was refused (it changed nothing and got no answer, except a
// join on a full server or past its host's share, which is answered 127): the
// enum and the label value. A banned sender's datagrams are dropped before the
// rules read them.
#define SKIRMISH_REFUSALS(X)              \
    X(Short, "short")                     \
    X(ForeignPlayer, "foreign_player")    \
    X(IdOutOfRange, "id_out_of_range")    \
    X(OverRate, "over_rate")              \
    X(ServerFull, "server_full")          \
    X(HostFull, "host_full")              \
    X(OverShotRate, "over_shot_rate")     \
    X(OverReplyBytes, "over_reply_bytes") \
    X(Banned, "banned")

// The fair-play checks (--fair-play): what a refused request failed, the
// enum and the label value.
#define SKIRMISH_FAIR_PLAY_CHECKS(X) \
    X(Damage, "damage")             \
    X(NoShot, "no_shot")            \
    X(ShotRate, "shot_rate")        \
    X(Speed, "speed")

// The socket calls of the game loop whose failures are counted.
#define SKIRMISH_SOCKET_CALLS(X) \
    X(Receive, "receive")        \
    X(Send, "send")

#define SKIRMISH_ENUMERATOR(name, label) name,
#define SKIRMISH_LABEL(name, label) label,
enum class Refusal : uint8_t { SKIRMISH_REFUSALS(SKIRMISH_ENUMERATOR) };
constexpr const char* REFUSAL_NAMES[] = {SKIRMISH_REFUSALS(SKIRMISH_LABEL)};
enum class FairPlayCheck : uint8_t { SKIRMISH_FAIR_PLAY_CHECKS(SKIRMISH_ENUMERATOR) };
constexpr const char* FAIR_PLAY_CHECK_NAMES[] = {SKIRMISH_FAIR_PLAY_CHECKS(SKIRMISH_LABEL)};
enum class SocketCall : uint8_t { SKIRMISH_SOCKET_CALLS(SKIRMISH_ENUMERATOR) };
constexpr const char* SOCKET_CALL_NAMES[] = {SKIRMISH_SOCKET_CALLS(SKIRMISH_LABEL)};
#undef SKIRMISH_ENUMERATOR
#undef SKIRMISH_LABEL
constexpr int REFUSAL_COUNT = static_cast<int>(std::size(REFUSAL_NAMES));
constexpr int FAIR_PLAY_CHECK_COUNT = static_cast<int>(std::size(FAIR_PLAY_CHECK_NAMES));
constexpr int SOCKET_CALL_COUNT = static_cast<int>(std::size(SOCKET_CALL_NAMES));

constexpr const char* requestKindLabel(int i) { return REQUEST_KINDS[i].name; }
constexpr const char* refusalLabel(int i) { return REFUSAL_NAMES[i]; }
constexpr const char* fairPlayCheckLabel(int i) { return FAIR_PLAY_CHECK_NAMES[i]; }
constexpr const char* socketCallLabel(int i) { return SOCKET_CALL_NAMES[i]; }

// Every counter, in the order /metrics and /status show them. ONE: a single
// number (field, metric, key in /status, help). BY: one number per entry of a
// list (field, metric, key, help, label, entries, the label's value for entry i).
#define SKIRMISH_COUNTERS(ONE, BY)                                                                                     \
    ONE(datagramsReceived, "skirmish_datagrams_received_total", "datagrams_received",                                \
        "Datagrams taken from the game socket.")                                                                     \
    ONE(bytesReceived, "skirmish_received_bytes_total", "bytes_received",                                            \
        "Bytes of the datagrams taken from the game socket.")                                                        \
    ONE(repliesSent, "skirmish_replies_sent_total", "replies_sent", "Datagrams sent, empty replies included.")       \
    ONE(bytesSent, "skirmish_sent_bytes_total", "bytes_sent", "Bytes of the datagrams sent.")                        \
    BY(requests, "skirmish_requests_total", "requests", "Requests handled, by kind, once past the rate limit.",      \
       "kind", REQUEST_KIND_COUNT, requestKindLabel)                                                                 \
    BY(refusals, "skirmish_refused_requests_total", "refusals", "Requests refused, by cause.", "cause",              \
       REFUSAL_COUNT, refusalLabel)                                                                                  \
    BY(fairPlayRefusals, "skirmish_fair_play_refused_total", "fair_play_refused",                                  \
       "Requests the fair-play checks (--fair-play) refused, by check.", "check", FAIR_PLAY_CHECK_COUNT,            \
       fairPlayCheckLabel)                                                                                           \
    ONE(unrecognised, "skirmish_unrecognised_datagrams_total", "unrecognised", "Datagrams of no known request type.") \
    BY(socketErrors, "skirmish_socket_errors_total", "socket_errors", "Failed socket calls of the game loop, by call.", \
       "call", SOCKET_CALL_COUNT, socketCallLabel)                                                                   \
    ONE(joins, "skirmish_joins_total", "joins", "Joins answered with an id, retries included.")                      \
    ONE(quits, "skirmish_quits_total", "quits", "Players that quit.")                                                \
    ONE(kills, "skirmish_kills_total", "kills", "Fatal hits on a living player.")                                    \
    ONE(respawns, "skirmish_respawns_total", "respawns", "Dead players brought back.")                               \
    ONE(idleTimeouts, "skirmish_idle_timeouts_total", "idle_timeouts", "Players removed for silence.")               \
    ONE(bulletsReleasedAtCap, "skirmish_bullets_released_at_cap_total", "bullets_released_at_cap",                   \
        "Bullets dropped at the bullet log's cap while still owed.")                                                 \
    ONE(consoleWaits, "skirmish_console_waits_total", "console_waits",                                               \
        "Times the game loop waited for room in the console's buffer (standard output read too slowly).")         \
    ONE(adminUnauthorized, "skirmish_admin_unauthorized_total", "admin_unauthorized",                                \
        "Admin requests refused for a missing or wrong token (401).")                                                \
    ONE(adminThrottled, "skirmish_admin_throttled_total", "admin_throttled",                                         \
        "Admin requests refused unread because their host failed the token too often (429).")                        \
    ONE(banFileErrors, "skirmish_ban_file_errors_total", "ban_file_errors",                                          \
        "Writes of the ban file (--ban-file) that failed; the bans stay in force and the next change writes them.")   \
    ONE(recordDropped, "skirmish_record_dropped_total", "record_dropped",                                            \
        "Datagrams left out of the recording (--record) because its writer fell behind.")

struct Counters {
#define SKIRMISH_COUNTER_ONE(field, metric, key, help) uint64_t field = 0;
#define SKIRMISH_COUNTER_BY(field, metric, key, help, label, count, labelOf) std::array<uint64_t, (count)> field{};  // NOLINT(bugprone-macro-parentheses): a name
    SKIRMISH_COUNTERS(SKIRMISH_COUNTER_ONE, SKIRMISH_COUNTER_BY)
#undef SKIRMISH_COUNTER_ONE
#undef SKIRMISH_COUNTER_BY

    uint64_t& refused(Refusal cause) { return refusals[static_cast<int>(cause)]; }
    uint64_t& requestsOf(RequestKind kind) { return requests[static_cast<int>(kind)]; }
    uint64_t& socketErrorsOf(SocketCall call) { return socketErrors[static_cast<int>(call)]; }
    uint64_t& fairPlayRefusedBy(FairPlayCheck check) { return fairPlayRefusals[static_cast<int>(check)]; }
};

// A counter's row as those who show it read it.
struct CounterRow {
    const char* metric;  // "skirmish_joins_total"
    const char* key;     // under "counters" in /status: "joins"
    const char* help;
    const char* label = nullptr;                 // for a list: "kind", "cause", "call"; else nullptr
    const char* (*labelOf)(int i) = nullptr;     // the label's value for entry i
};

// Calls visit(row, values) for each counter in list order; a single number is
// a span of one, a list's entries follow its label values.
template <typename Visit>
void forEachCounter(const Counters& counters, Visit&& visit) {
#define SKIRMISH_COUNTER_ONE(field, metric, key, help) \
    visit(CounterRow{metric, key, help}, std::span<const uint64_t>(&counters.field, 1));
#define SKIRMISH_COUNTER_BY(field, metric, key, help, label, count, labelOf) \
    visit(CounterRow{metric, key, help, label, labelOf}, std::span<const uint64_t>(counters.field));
    SKIRMISH_COUNTERS(SKIRMISH_COUNTER_ONE, SKIRMISH_COUNTER_BY)
#undef SKIRMISH_COUNTER_ONE
#undef SKIRMISH_COUNTER_BY
}

}  // namespace skirmish
