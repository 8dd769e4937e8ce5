// skirmish-server: the match server process.
#include <cstdio>
#include <string>

#include "server/host_loop.h"
#include "server/options.h"

int main(int argc, char** argv) {
    using namespace skirmish;
    ServerOptions options;
    std::string error;
    switch (parseOptions(argc, argv, &options, &error)) {
        case ParseResult::Help: std::fputs(USAGE_TEXT, stdout); return 0;
        case ParseResult::Version: std::fputs(VERSION_TEXT, stdout); return 0;
        case ParseResult::Bad:
            std::fprintf(stderr, "skirmish-server: %s\n%s", error.c_str(), USAGE_TEXT);
            return 2;
        case ParseResult::Run: break;
    }
    return runServer(options);
}
