/*
 * Judges the one-byte answers to a join and to a ping. An unexpected answer becomes a Malformed
 * failure whose text shows what came: the byte in hex, or the length when it is not one byte.
 */
#include "client/answers.h"

#include <cstdio>
#include <string>

#include "protocol/wire.h"

namespace skirmish {

namespace {

std::string describe(std::span<const uint8_t> answer) {
    if (answer.size() != 1) return std::to_string(answer.size()) + " bytes";
    char text[16];
    std::snprintf(text, sizeof text, "the byte 0x%02X", answer[0]);
    return text;
}

}  // namespace

Result<int> parseJoinAnswer(std::span<const uint8_t> answer) {
    // An answer of any other length counts as 0, which is below the valid ids and so ends as
    // Malformed. The byte is read as signed: 0xC0 becomes -64 and fails the same check.
    const int id = answer.size() == 1 ? static_cast<int8_t>(answer[0]) : 0;
    if (id == JOIN_FULL) return Result<int>::fail(Failure::ServerFull, "server full: join answered 127");
    if (id < MIN_PLAYER_ID || id > MAX_JOIN_ID) {
        return Result<int>::fail(Failure::Malformed, "join answered with " + describe(answer) + ", expected one byte: an id 1 to 126, or 127 when full");
    }
    return Result<int>::success(id);
}

Result<Sent> checkPingAnswer(std::span<const uint8_t> answer) {
    if (answer.size() == 1 && answer[0] == PING_REPLY) return Result<Sent>::success(Sent{});
    return Result<Sent>::fail(Failure::Malformed, "ping answered with " + describe(answer) + ", expected the byte 0xC0");
}

}  // namespace skirmish
