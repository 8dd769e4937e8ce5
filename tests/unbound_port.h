#pragma once
// A UDP port that nothing is bound to now, for a test that needs a closed port
// or hands a port number to a tool. It lies below the range the OS hands out
// for port 0, so no socket of a busy machine is given it between this check and
// the test's use of it, as one picked by binding port 0 and closing may be.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "platform/platform.h"

namespace skirmish {

// A port unbound at `local`'s address (its own port is ignored).
inline uint16_t unboundPort(Address local) {
#ifdef _WIN32
    int ephemeralLow = 49152;  // the system's default range
#else
    int ephemeralLow = 32768;  // the kernel's default, when its setting cannot be read
#endif
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(std::max(1024, ephemeralLow - 20000), std::max(1024, ephemeralLow - 1));
    for (int tries = 0; tries < 100; ++tries) {
        local.port = static_cast<uint16_t>(below(random));
        UdpSocket probe;
        if (!udpOpen(&probe, local.family)) break;
        const bool unbound = udpBind(probe, local);
        udpClose(probe);
        if (unbound) return local.port;
    }
    ADD_FAILURE() << "no unbound UDP port found below " << ephemeralLow;
    return 0;
}

}  // namespace skirmish
