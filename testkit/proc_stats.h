#pragma once
// Figures the kernel keeps (Linux /proc): UDP receive-buffer drops for the whole
// machine, and a process's resident memory.
#include <cstdint>
#include <sys/types.h>

namespace skirmish {

// Udp RcvbufErrors from /proc/net/snmp; -1 when it cannot be read.
int64_t udpReceiveBufferDrops();

// VmRSS of the process in KiB; -1 when it cannot be read.
int64_t residentKiB(pid_t pid);

// VmHWM, the most the process has ever had resident, in KiB; -1 when it cannot be read.
int64_t peakResidentKiB(pid_t pid);

}  // namespace skirmish
