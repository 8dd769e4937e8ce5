#pragma once
// The real server with the options under test, on a free loopback port, killed
// at the end of the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "testkit/child_process.h"

namespace skirmish {

class ServerOnFreePort : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t port = 0;

    void start(const std::vector<std::string>& options = {}) {
        netStartup();
        port = startOnFreePort(&server, options);
        ASSERT_NE(port, 0) << server.out << server.err;
    }
    void TearDown() override { killServer(server); }
};

}  // namespace skirmish
