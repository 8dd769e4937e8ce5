// skirmish-server: the match server process. Wires the host to the UDP port
// and the platform's clock, and the threads beside its loop, in the order of
// the start-up: the bind, the status endpoint, the start event, the loop.
#include <cstdio>
#include <memory>
#include <string>

#include "arguments/arguments.h"
#include "platform/persist.h"
#include "log/log_writer.h"
#include "platform/address_text.h"
#include "server/console_writer.h"
#include "server/host.h"
#include "server/options.h"
#include "server/recording.h"
#include "server/side_threads.h"
#include "server/udp_port.h"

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
        case ParseResult::Unusable: std::fprintf(stderr, "skirmish-server: %s\n", error.c_str()); return 2;
        case ParseResult::Run: break;
    }
    // From here on every line for standard error goes through the writer's
    // thread, so that a standard error nobody reads never stalls the loop.
    LogWriter log(options.logFormat);
    SideThreads sides(options, log);
    if (!sides.available(&error) || !sides.readBans(&error)) {
        log.stop();
        std::fprintf(stderr, "skirmish-server: %s\n", error.c_str());
        return 2;
    }
    // The console too has a thread of its own, so that a standard output read
    // slowly for a while does not stall the loop; it never drops a byte.
    ConsoleWriter console;
    // --record: a file that cannot be written is a start-up error.
    Recording recording;
    if (!recording.open(options, log.noticeSink(), &error)) {
        log.stop();
        std::fprintf(stderr, "skirmish-server: %s\n", error.c_str());
        return 2;
    }
    // The port and the host hold the buffers and the rate table: too big for the stack.
    const auto port = std::make_unique<UdpPort>();
    DatagramPort& gamePort = recording.port(*port, platformClock());
    const auto host = std::make_unique<Host>(options, gamePort, recording.clock(), HostStreams::standard(console, log));
    sides.startBans(*host);
    Address local = options.bind;
    local.port = options.port;
    PortFailure failure;
    int status = 0;
    // Before the socket's line, which tells a supervisor the server is up: a
    // stop signal sent once it has read that line ends the match cleanly, and
    // a reload signal (a hang-up too) never ends it.
    installStopHandler();
    installReloadHandler();
    const bool opened = port->open(local, &failure);
    std::fflush(stdout);  // its start-up lines, through stdio: out before the writer writes
    if (!opened) {
        host->failOpen(failure.consoleLine, failure.call, failure.code, socketErrorText(failure.code),
                       addressText(local));
        status = 1;
    } else {
        host->open(port->localPort());
        if (!sides.startStatus(*host)) status = 1;
    }
    if (status == 0) {
        recording.start(*host, stdoutIsTerminal());
        host->start();
        sides.startAgones(*host);
        status = host->serve();
    }
    host->close();
    recording.stop(status);
    sides.stop();  // the status endpoint, then the Agones client's POST /shutdown
    port->close();
    log.stop();  // every line queued is written before the process ends
    if (status == 0) console.post("Server stopped\n");
    console.stop();  // and every byte of the console, the last line after all the rest
    return status;
}
