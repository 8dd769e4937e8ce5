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

}  // namespace skirmish
