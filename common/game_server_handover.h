#pragma once
// What the Agones watch last saw of the GameServer, on its way from the
// watch's thread to the game loop: the watch posts each version it reads, the
// loop takes the newest once a turn. A lock held only for a copy, so the loop
// never waits on the SDK server.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace skirmish {

struct GameServerSeen {
    std::string state;  // status.state: "Ready", "Allocated", ...
    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> annotations;
};

class GameServerHandover {
public:
    void post(GameServerSeen seen) {
        const std::lock_guard<std::mutex> lock(mutex_);
        latest_ = std::move(seen);
        ++posted_;
    }
    // The newest version posted since the last take, if any.
    std::optional<GameServerSeen> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (posted_ == taken_) return std::nullopt;
        taken_ = posted_;
        return latest_;
    }

private:
    std::mutex mutex_;
    GameServerSeen latest_;
    uint64_t posted_ = 0;
    uint64_t taken_ = 0;
};

}  // namespace skirmish
