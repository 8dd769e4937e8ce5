/*
 * Reads two counters from Linux's /proc text files, one for UDP and one for a single process, and
 * gives -1 when the file or the wanted field is missing.
 */
#include "proc_stats.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int64_t udpReceiveBufferDrops() {
    std::ifstream in("/proc/net/snmp");
    std::string header, values;
    while (std::getline(in, header)) {
        // Names and values are two lines with the same prefix, so both are walked in step: the
        // value sits at the position of its name.
        if (header.rfind("Udp:", 0) != 0 || !std::getline(in, values)) continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        while (names >> name && numbers >> number) {
            if (name == "RcvbufErrors") return std::stoll(number);
        }
    }
    return -1;
}

int64_t residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // Skips the six characters of the label; stoll passes over the blanks and stops at the
        // unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}
