// skirmish-bots: a swarm of simulated players against one server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"
#include "tools/bots/bots_options.h"
#include "tools/bots/swarm_report.h"

namespace {

// The signal handler only sets the platform's flag; this turns it into the
// swarm's stop, which its loops read at least every tenth of a second.
class StopWatcher {
public:
    StopWatcher() : thread_([this] { watch(); }) {}
    ~StopWatcher() {
        done_ = true;
        thread_.join();
    }
    const std::atomic<bool>* flag() const { return &stop_; }

private:
    void watch() {
        while (!done_ && !stop_) {
            if (skirmish::stopRequested()) stop_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace skirmish;
    BotsCommand command;
    std::string error;
    switch (parseBotsCommand(argc, argv, &command, &error)) {
        case BotsParse::Help: std::fputs(BOTS_USAGE, stdout); return 0;
        case BotsParse::Version: std::fputs(BOTS_VERSION, stdout); return 0;
        case BotsParse::Bad:
            std::fprintf(stderr, "skirmish-bots: %s\n%s", error.c_str(), BOTS_USAGE);
            return 2;
        case BotsParse::Run: break;
    }
    installStopHandler();
    StopWatcher watcher;
    command.swarm.stop = watcher.flag();
    // With --json stdout carries only the JSON object.
    FILE* progressOut = command.json ? stderr : stdout;
    const SwarmResult result = runSwarm(command.swarm, [progressOut](const SwarmProgress& progress) {
        std::fputs(progressLine(progress).c_str(), progressOut);
        std::fflush(progressOut);
    });
    const std::string summary =
        command.json ? summaryJson(command.swarm, result) : summaryTable(command.swarm, result);
    std::fputs(summary.c_str(), stdout);
    if (!result.error.empty()) std::fprintf(stderr, "skirmish-bots: %s\n", result.error.c_str());
    return result.error.empty() && result.violations.total() == 0 ? 0 : 1;
}
