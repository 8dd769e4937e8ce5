#pragma once
// How one bot of a swarm may break the game's rules on purpose, so that a
// server's defences against cheating clients can be tried against real play.
// The swarm's first bot (the lowest id it joined as) cheats; the others play
// honestly.
#include <string>

namespace skirmish {

enum class CheatMode {
    None,
    Damage,  // every shot with a player in sight hits it with CHEAT_DAMAGE
    Heal,    // with each report, a hit on itself (as victim and shooter) of CHEAT_HEAL
    Speed,   // every other report leaps CHEAT_LEAP units off its path and back
    Rate,    // CHEAT_SHOTS_PER_SECOND shots a second, hitting nothing, whatever the shot period
};

constexpr int CHEAT_DAMAGE = 127;   // the most one hit can carry
constexpr int CHEAT_HEAL = -128;    // the most one hit can heal
constexpr float CHEAT_LEAP = 1000.0f;
constexpr int CHEAT_SHOTS_PER_SECOND = 100;
// A healer stops while its last known health is this high or more, so that its
// health never wraps past the 16-bit limit into a death.
constexpr int CHEAT_HEAL_CEILING = 10000;

// "damage", "heal", "speed" or "rate"; false on anything else.
bool parseCheatMode(const std::string& word, CheatMode* mode);
// The word parseCheatMode takes; "none" for None.
const char* cheatModeName(CheatMode mode);

}  // namespace skirmish
