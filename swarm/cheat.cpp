/*
 * Turns the word for a cheat into its CheatMode and back; the parser compares against
 * cheatModeName's own words, so the two directions cannot drift apart.
 */
#include "swarm/cheat.h"

namespace skirmish {

namespace {

// None is left out, so parseCheatMode refuses "none" and leaves *mode untouched.
constexpr CheatMode CHEATS[] = {CheatMode::Damage, CheatMode::Heal, CheatMode::Speed, CheatMode::Rate};

}  // namespace

bool parseCheatMode(const std::string& word, CheatMode* mode) {
    for (const CheatMode cheat : CHEATS) {
        if (word == cheatModeName(cheat)) {
            *mode = cheat;
            return true;
        }
    }
    return false;
}

const char* cheatModeName(CheatMode mode) {
    switch (mode) {
        case CheatMode::None: return "none";
        case CheatMode::Damage: return "damage";
        case CheatMode::Heal: return "heal";
        case CheatMode::Speed: return "speed";
        case CheatMode::Rate: return "rate";
    }
    return "none";
}

}  // namespace skirmish
