#pragma once
// A raw reading of the host's high-resolution counter. The rules compare
// readings by value and never convert them; only the host knows their rate.
#include <cstdint>

namespace skirmish {

using Timestamp = uint64_t;

}  // namespace skirmish
