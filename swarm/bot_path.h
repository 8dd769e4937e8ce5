#pragma once
// Where a bot walks: a circle on the ground (x, z) of an arena, at walking
// speed, the same for the same seed.
#include <cmath>

#include "swarm/bot_random.h"

namespace skirmish {

constexpr double ARENA_SIZE = 100.0;  // the ground spans 0 to ARENA_SIZE on x and z

struct Position {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline float distanceBetween(const Position& a, const Position& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct BotPath {
    double centreX = 0.0, centreZ = 0.0, radius = 1.0;
    double angularSpeed = 0.0;  // radians per second, either way round
    double phase = 0.0;

    static BotPath random(BotRandom& random) {
        BotPath path;
        path.radius = uniformRandom(random, 5.0, 25.0);
        path.centreX = uniformRandom(random, path.radius, ARENA_SIZE - path.radius);
        path.centreZ = uniformRandom(random, path.radius, ARENA_SIZE - path.radius);
        const double speed = uniformRandom(random, 2.0, 6.0);  // metres per second
        path.angularSpeed = (unitRandom(random) < 0.5 ? -speed : speed) / path.radius;
        path.phase = uniformRandom(random, 0.0, 6.283185307179586);
        return path;
    }

    Position at(double seconds) const {
        const double angle = phase + angularSpeed * seconds;
        return Position{static_cast<float>(centreX + radius * std::cos(angle)), 0.0f,
                        static_cast<float>(centreZ + radius * std::sin(angle))};
    }
};

}  // namespace skirmish
