/*
 * Looks up single figures by name in the kernel's text files under /proc, giving -1 when the file
 * or the field is not there.
 */
#include "testkit/proc_stats.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace skirmish {

int64_t udpReceiveBufferDrops() {
    std::ifstream in("/proc/net/snmp");
    std::string header, values;
    while (std::getline(in, header)) {
        // Two lines start with "Udp:", the names and then their numbers, so they are read as a
        // pair and walked in step. The colon keeps "UdpLite:" out.
        if (header.rfind("Udp:", 0) != 0 || !std::getline(in, values)) continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        while (names >> name && numbers >> number) {
            if (name == "RcvbufErrors") return std::stoll(number);
        }
    }
    return -1;
}

namespace {

// A "Name:   value kB" field of /proc/<pid>/status.
int64_t statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // stoll skips the padding and stops at the unit: "VmRSS:   1234 kB" gives 1234.
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
    }
    return -1;
}

}  // namespace

int64_t residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }

int64_t peakResidentKiB(pid_t pid) { return statusKiB(pid, "VmHWM:"); }

}  // namespace skirmish
