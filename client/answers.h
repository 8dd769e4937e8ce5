#pragma once
// The one-byte answers: to a join (the id handed out, or 127 when full) and to
// a ping.
#include <cstdint>
#include <span>

#include "client/result.h"

namespace skirmish {

// The id, 1 to 126. ServerFull for 127, Malformed for any other answer.
Result<int> parseJoinAnswer(std::span<const uint8_t> answer);
// Malformed unless the answer is the one byte PING_REPLY.
Result<Sent> checkPingAnswer(std::span<const uint8_t> answer);

}  // namespace skirmish
