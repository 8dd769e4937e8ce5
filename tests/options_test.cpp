#include <gtest/gtest.h>

#include <vector>

#include "server/options.h"

namespace skirmish {

TEST(Options, ParsesEachForm) {
    const struct {
        std::vector<const char*> args;
        ParseResult result;
        uint16_t port;
        uint32_t ip;
        bool quiet;
        unsigned idle = 0, rate = 0;
    } cases[] = {
        {{"--idle-timeout", "30", "--max-rate=200"}, ParseResult::Run, 1234, 0, false, 30, 200},
        {{"--idle-timeout", "0"}, ParseResult::Run, 1234, 0, false, 0, 0},
        {{"--idle-timeout", "1.5"}, ParseResult::Bad, 1234, 0, false},
        {{"--idle-timeout", "99999999999"}, ParseResult::Bad, 1234, 0, false},
        {{"--max-rate", "-5"}, ParseResult::Bad, 1234, 0, false},
        {{"--max-rate"}, ParseResult::Bad, 1234, 0, false},
        {{}, ParseResult::Run, 1234, 0, false},
        {{"--port", "0"}, ParseResult::Run, 0, 0, false},
        {{"--port=65535", "--quiet"}, ParseResult::Run, 65535, 0, true},
        {{"--bind", "127.0.0.1", "--port", "7000"}, ParseResult::Run, 7000, 0x7F000001u, false},
        {{"--help"}, ParseResult::Help, 1234, 0, false},
        {{"--version"}, ParseResult::Version, 1234, 0, false},
        {{"--port"}, ParseResult::Bad, 1234, 0, false},
        {{"--port", "65536"}, ParseResult::Bad, 1234, 0, false},
        {{"--port", "-1"}, ParseResult::Bad, 1234, 0, false},
        {{"--port", "12ab"}, ParseResult::Bad, 1234, 0, false},
        {{"--port="}, ParseResult::Bad, 1234, 0, false},
        {{"--bind", "256.0.0.1"}, ParseResult::Bad, 1234, 0, false},
        {{"--bind", "1.2.3"}, ParseResult::Bad, 1234, 0, false},
        {{"--quiet=yes"}, ParseResult::Bad, 1234, 0, false},
        {{"--loud"}, ParseResult::Bad, 1234, 0, false},
        {{"1234"}, ParseResult::Bad, 1234, 0, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"skirmish-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions options;
        std::string error;
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result) << label;
        if (c.result == ParseResult::Bad) {
            EXPECT_FALSE(error.empty()) << label;
            continue;
        }
        EXPECT_EQ(options.port, c.port) << label;
        EXPECT_EQ(options.bindIp, c.ip) << label;
        EXPECT_EQ(options.quiet, c.quiet) << label;
        EXPECT_EQ(options.idleTimeout, c.idle) << label;
        EXPECT_EQ(options.maxRate, c.rate) << label;
    }
}

}  // namespace skirmish

namespace skirmish {

TEST(Options, StatusEndpointAndToken) {
    const struct {
        std::vector<const char*> args;
        ParseResult result;
        std::string host;
        uint16_t port;
        std::string token;
    } cases[] = {
        {{"--status", "127.0.0.1:8080"}, ParseResult::Run, "127.0.0.1", 8080, ""},
        {{"--status=[::1]:0", "--status-token", "s3cret"}, ParseResult::Run, "::1", 0, "s3cret"},
        {{"--status", "0.0.0.0:8080"}, ParseResult::Run, "0.0.0.0", 8080, ""},
        {{"--status", "localhost:8080"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "::1:8080"}, ParseResult::Bad, "", 0, ""},  // IPv6 needs its brackets
        {{"--status", "[127.0.0.1]:8080"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "127.0.0.1:65536"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "127.0.0.1:"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "127.0.0.1"}, ParseResult::Bad, "", 0, ""},
        {{"--status"}, ParseResult::Bad, "", 0, ""},
        {{"--status-token", "x"}, ParseResult::Bad, "", 0, ""},  // a token with nothing to unlock
        {{"--status", "127.0.0.1:1", "--status-token="}, ParseResult::Bad, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"skirmish-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions options;
        std::string error;
        const std::string label = c.args.size() > 1 ? c.args[1] : c.args[0];
        ASSERT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result) << label;
        if (c.result == ParseResult::Bad) {
            EXPECT_NE(error.find(c.args[0] == std::string("--status") ? "status" : "--status"), std::string::npos)
                << label << ": " << error;
            continue;
        }
        EXPECT_TRUE(options.status) << label;
        EXPECT_EQ(options.statusListen.host, c.host) << label;
        EXPECT_EQ(options.statusListen.port, c.port) << label;
        EXPECT_EQ(options.statusToken, c.token) << label;
    }
    ServerOptions plain;
    EXPECT_FALSE(plain.status);  // off by default
}

}  // namespace skirmish
