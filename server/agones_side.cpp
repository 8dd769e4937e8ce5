/*
 * Ties the Agones client and the GameServer watch into one object, which starts both as it is
 * built and stops both in stop(). startAgones builds it only once the options have been read from
 * the environment.
 */
#include "server/agones_side.h"

#include "agones/agones_client.h"
#include "agones/game_server_watch.h"

namespace skirmish {

namespace {

class SdkClientThread final : public AgonesThread {
public:
    SdkClientThread(const AgonesOptions& options, const GameLoopVitals& vitals, GameServerHandover& seen,
                    const NoticeSink& notices)
        : client_(options, vitals, notices), watch_(options, seen, notices) {
        client_.start();
        watch_.start();
    }
    // The watch first: the shutdown the client sends ends the match's GameServer.
    void stop() override {
        watch_.stop();
        client_.stop();
    }

private:
    AgonesClient client_;
    GameServerWatch watch_;
};

}  // namespace

bool agonesInThisBuild() { return true; }

std::unique_ptr<AgonesThread> startAgones(const GameLoopVitals& vitals, GameServerHandover& seen, NoticeSink notices,
                                          std::string* why) {
    AgonesOptions options;
    // On failure neither the client nor the watch has been built or started, so a caller given
    // nullptr has nothing to stop.
    if (!agonesOptionsFromEnvironment(&options, why)) return nullptr;
    return std::make_unique<SdkClientThread>(options, vitals, seen, notices);
}

}  // namespace skirmish
