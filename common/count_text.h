#pragma once
// A count with its noun as people write it: "1 player", "2 players", "0 bans".
#include <cstdint>
#include <string>

namespace skirmish {

inline std::string countText(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace skirmish
