// skirmish-server: the match server process.
#include <cstdio>
#include <memory>
#include <string>

#include "arguments/arguments.h"
#include "log/log_writer.h"
#include "server/host.h"
#include "server/options.h"
#if SKIRMISH_WITH_AGONES
#include "agones/agones_client.h"
#endif

int main(int argc, char** argv) {
    using namespace skirmish;
    ServerOptions options;
    std::string error;
    switch (parseOptions(argc, argv, &options, &error)) {
        case ParseResult::Help: std::fputs(usageText().c_str(), stdout); return 0;
        case ParseResult::Version: std::fputs(VERSION_TEXT, stdout); return 0;
        case ParseResult::Bad:
            std::fputs(usageErrorText("skirmish-server", error).c_str(), stderr);
            return 2;
        case ParseResult::Run: break;
    }
#if !SKIRMISH_WITH_AGONES
    if (options.agones) {
        std::fputs("skirmish-server: --agones is not available in this build\n", stderr);
        return 2;
    }
#endif
    // From here on every line for standard error goes through the writer's
    // thread, so that a standard error nobody reads never stalls the loop.
    LogWriter log(options.logFormat);
    // The host holds the buffers and the rate table: too big for the stack.
    const auto host = std::make_unique<Host>(options, log);
    int status = host->open();
#if SKIRMISH_WITH_AGONES
    // The SDK calls run on the client's own thread; the loop only bumps its
    // heartbeat, and turns at least twice a second so that an idle match is
    // seen as healthy.
    std::unique_ptr<AgonesClient> agones;
    if (status == 0 && options.agones) {
        AgonesOptions sdk;
        std::string why;
        if (agonesOptionsFromEnvironment(&sdk, &why)) {
            agones = std::make_unique<AgonesClient>(sdk, host->vitals(), log.noticeSink());
            agones->start();
            host->setHeartbeatMs(500);
        } else {
            log.notice(LogLevel::Error, "agones_off", {{"error", why}}, "skirmish-server: no Agones SDK calls: " + why);
        }
    }
#endif
    if (status == 0) status = host->serve();
    host->close();
#if SKIRMISH_WITH_AGONES
    if (agones) agones->stop();  // POST /shutdown, then the process ends
#endif
    log.stop();  // every line queued is written before the process ends
    if (status == 0) {
        std::puts("Server stopped");
        std::fflush(stdout);
    }
    return status;
}
