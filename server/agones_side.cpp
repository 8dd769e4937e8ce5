#include "server/agones_side.h"

#include "agones/agones_client.h"

namespace skirmish {

namespace {

class SdkClientThread final : public AgonesThread {
public:
    SdkClientThread(const AgonesOptions& options, const GameLoopVitals& vitals) : client_(options, vitals) {
        client_.start();
    }
    void stop() override { client_.stop(); }

private:
    AgonesClient client_;
};

}  // namespace

bool agonesInThisBuild() { return true; }

std::unique_ptr<AgonesThread> startAgones(const GameLoopVitals& vitals, std::string* why) {
    AgonesOptions options;
    if (!agonesOptionsFromEnvironment(&options, why)) return nullptr;
    return std::make_unique<SdkClientThread>(options, vitals);
}

}  // namespace skirmish
