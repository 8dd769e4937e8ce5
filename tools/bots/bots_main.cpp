// skirmish-bots: a swarm of simulated players against one server.
#include <atomic>
#include <csignal>
#include <cstdio>

#include "arguments/arguments.h"
#include "arguments/help_text.h"
#include "tools/bots/bots_options.h"
#include "tools/bots/swarm_report.h"

namespace {

// Set from signal handlers: lock-free atomics are safe there.
std::atomic<bool> stopRequested{false};
std::atomic<bool> holdRequested{false};

void onStop(int) { stopRequested.store(true); }
#ifdef SIGUSR1
void onHold(int) { holdRequested.store(true); }
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace skirmish;
    BotsCommand command;
    std::string error;
    switch (parseBotsCommand(argc, argv, &command, &error)) {
        case BotsParse::Help: std::fputs(fitHelpText(BOTS_USAGE).c_str(), stdout); return 0;
        case BotsParse::Version: std::fputs(BOTS_VERSION, stdout); return 0;
        case BotsParse::Bad:
            std::fputs(usageErrorText("skirmish-bots", error).c_str(), stderr);
            return 2;
        case BotsParse::Run: break;
    }
    command.swarm.stop = &stopRequested;
    command.swarm.hold = &holdRequested;
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
#ifdef SIGUSR1
    std::signal(SIGUSR1, onHold);
#endif
    // With --json stdout carries only the JSON object.
    FILE* progressOut = command.json ? stderr : stdout;
    const SwarmResult result = runSwarm(command.swarm, [progressOut](const SwarmProgress& progress) {
        std::fputs(progressLine(progress).c_str(), progressOut);
        std::fflush(progressOut);
    });
    if (const std::string found = foundAtStartLine(command.swarm, result); !found.empty()) {
        std::fprintf(stderr, "skirmish-bots: %s\n", found.c_str());
    }
    // A swarm that never played has no figures to show a person: the reason
    // alone. Scripts still get their JSON object, with the error in it.
    if (command.json) {
        std::fputs(summaryJson(command.swarm, result).c_str(), stdout);
    } else if (result.joined > 0) {
        std::fputs(summaryTable(command.swarm, result).c_str(), stdout);
    }
    std::fflush(stdout);  // the error comes last, where it stays in sight
    if (!result.error.empty()) std::fprintf(stderr, "skirmish-bots: %s\n", result.error.c_str());
    const std::string overLoss = lossOverLimit(command, result);
    if (!overLoss.empty()) std::fprintf(stderr, "skirmish-bots: %s\n", overLoss.c_str());
    return result.error.empty() && result.violations.total() == 0 && overLoss.empty() ? 0 : 1;
}
