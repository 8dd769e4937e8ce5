/*
 * Puts an AgonesClient behind the AgonesThread interface: constructing the wrapper starts the
 * client, and stop passes straight through to it.
 */
#include "server/agones_side.h"

#include "agones/agones_client.h"

namespace skirmish {

namespace {

class SdkClientThread final : public AgonesThread {
public:
    SdkClientThread(const AgonesOptions& options, const GameLoopVitals& vitals, NoticeSink notices)
        : client_(options, vitals, std::move(notices)) {
        client_.start();
    }
    void stop() override { client_.stop(); }

private:
    AgonesClient client_;
};

}  // namespace

bool agonesInThisBuild() { return true; }

std::unique_ptr<AgonesThread> startAgones(const GameLoopVitals& vitals, NoticeSink notices, std::string* why) {
    AgonesOptions options;
    // Nothing is constructed, and so nothing started, unless the environment gives usable options.
    if (!agonesOptionsFromEnvironment(&options, why)) return nullptr;
    return std::make_unique<SdkClientThread>(options, vitals, std::move(notices));
}

}  // namespace skirmish
