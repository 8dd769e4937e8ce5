#pragma once
// What the tests of a stepped host share: the options of a command line read
// as the server reads it (no environment), and streams that keep the console
// and the event log in strings, as their writer threads would take them,
// never keeping the loop waiting.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/host.h"
#include "server/options.h"
#include "tests/helpers/memory_port.h"

namespace skirmish {

inline ServerOptions optionsFrom(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"skirmish-server"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ServerOptions options;
    std::string error;
    const auto noEnvironment = [](const char*) -> const char* { return nullptr; };
    EXPECT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error, noEnvironment),
              ParseResult::Run)
        << error;
    return options;
}

// The strings must outlive the host.
inline HostStreams streamsInto(std::string* console, std::string* events) {
    return HostStreams{[console](std::string_view text) {
                           *console += text;
                           return false;
                       },
                       [events](std::string_view lines) { *events += lines; }, false};
}

// Turns as serve() does while nothing arrives, each wait lasting its whole
// limit, until ms have passed or the match ends; the last turn's result.
inline Host::Turn idleFor(Host& host, ManualClock& clock, int64_t ms) {
    const Timestamp until = clock.now() + static_cast<Timestamp>(ms) * (ManualClock::TICKS_PER_SECOND / 1000);
    for (;;) {
        const int wait = host.waitLimitMs(clock.now());
        const Timestamp wake = clock.now() + static_cast<Timestamp>(wait) * (ManualClock::TICKS_PER_SECOND / 1000);
        clock.set(wait < 0 || wake > until ? until : wake);
        const Host::Turn turned = host.turn(clock.now());
        if (clock.now() == until || turned == Host::Turn::Ended) return turned;
    }
}

}  // namespace skirmish
