// skirmish-server: the match server process.
#include <cstdio>
#include <memory>
#include <string>

#include "server/host.h"
#include "server/options.h"

int main(int argc, char** argv) {
    using namespace skirmish;
    ServerOptions options;
    std::string error;
    switch (parseOptions(argc, argv, &options, &error)) {
        case ParseResult::Help: std::fputs(usageText().c_str(), stdout); return 0;
        case ParseResult::Version: std::fputs(VERSION_TEXT, stdout); return 0;
        case ParseResult::Bad:
            std::fprintf(stderr, "skirmish-server: %s\n%s", error.c_str(), usageText().c_str());
            return 2;
        case ParseResult::Run: break;
    }
    // The host holds the buffers and the rate table: too big for the stack.
    const auto host = std::make_unique<Host>(options);
    int status = host->open();
    if (status == 0) status = host->serve();
    host->close();
    if (status == 0) {
        std::puts("Server stopped");
        std::fflush(stdout);
    }
    return status;
}
