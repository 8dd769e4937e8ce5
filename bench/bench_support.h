#pragma once
// What the rows of skirmish-bench share: a row's process and its figures, the
// status endpoint watched as a spectator and a scraper do, the 10,000 bans and
// the limits wide enough for one loopback host, and the split of the machine's
// cores between a pinned server and the load generator.
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "swarm/swarm.h"
#include "testkit/child_process.h"

namespace skirmish {

// A row's process: its console goes to a file, so that a fast console never
// waits on a pipe.
struct BenchChild {
    ServerProcess process;
    pid_t pid = -1;
    uint16_t port = 0;
    std::string consolePath;
};

bool startBenchChild(BenchChild* child, const std::vector<std::string>& command, const std::string& consolePath,
                     std::string* error);
void stopBenchChild(BenchChild& child);

struct Figures {
    double replies = 0, p50 = 0, p99 = 0;
    double replyBytes = 0;  // mean reply size, where the row measures it
    int64_t drops = 0;
    uint64_t lost = 0;
    std::string error;
};

// A run's figures; the drops are the machine's since `dropsBefore`.
Figures figuresOf(const SwarmResult& r, int64_t dropsBefore);

// The bots flat out, closed loop, `window` reports in flight each, answers
// counted but not checked, so that they do the same work against every row.
SwarmOptions flatOutLoad(uint16_t port, int players, bool echo, double seconds, int threads, int window);

double median(std::vector<double> values);

// One GET on the loopback status port; true with the body on a 200.
bool fetch(uint16_t port, const std::string& target, std::string* body);

// A loopback TCP port free a moment ago, for the status endpoint of a row.
uint16_t freeTcpPort();

// What a spectator and a Prometheus do to a server with --status: one
// connection holds /events open and reads it; another asks /metrics once a second.
class StatusWatcher {
public:
    explicit StatusWatcher(uint16_t port);
    ~StatusWatcher();
    StatusWatcher(const StatusWatcher&) = delete;
    StatusWatcher& operator=(const StatusWatcher&) = delete;
    long scrapes() const { return scrapes_; }
    long eventBytes() const { return eventBytes_; }

private:
    void readEvents();
    void scrape();

    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<long> scrapes_{0}, eventBytes_{0};
    std::mutex mutex_;
    boost::asio::ip::tcp::socket* eventSocket_ = nullptr;
    std::thread events_, scraper_;
};

// Every limit on, each far above what flat-out players on the one loopback
// host send and draw, so that nothing is refused and a row measures the
// checks alone.
extern const std::vector<std::string> LIMITS_ON;

// 10,000 bans none of which holds the players (all on 127.0.0.1): single
// addresses, /24s and IPv6 /64s, so that each lookup searches three lengths.
// Written into `dir`; returns the file's path.
std::string writeBanFile(const std::string& dir);

// One core for the processes under test, the others for the load generator.
struct CoreSplit {
    int core = -1;     // -1: none could be had (fewer than two cores allowed)
    cpu_set_t others;  // every allowed core but `core`
};

// Splits the cores this thread may run on: `wanted` for the processes under
// test when it is one of them (-1: the highest), the rest for the load.
CoreSplit splitCores(int wanted, std::string* error);
// Keeps the calling thread, and every thread it starts from now on, off the core under test.
bool runOnOthers(const CoreSplit& split);
// Both, for a pinned row: the split with the calling thread off its core, or
// false with "ROW: failed: why" printed.
bool leaveCoreUnderTest(int wanted, const char* row, CoreSplit* split);
// Starts a row's process pinned to the core under test (it and every thread
// it starts), the calling thread staying on the others.
bool startPinnedChild(BenchChild* child, const CoreSplit& split, const std::vector<std::string>& command,
                      const std::string& consolePath, std::string* error);

// Reads a child's standard error as it comes, so that its event log never
// waits on a full pipe; counts the bytes.
class StderrDrain {
public:
    explicit StderrDrain(int fd);
    ~StderrDrain();
    StderrDrain(const StderrDrain&) = delete;
    StderrDrain& operator=(const StderrDrain&) = delete;
    uint64_t bytes() const { return bytes_; }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

// One thread of a process as the kernel counts it: CPU time run and times it
// was switched in after waiting (a wake-up) or preempted.
struct ThreadCpu {
    pid_t tid = 0;
    std::string name;
    uint64_t runNs = 0;
    uint64_t voluntarySwitches = 0, involuntarySwitches = 0;
};

// Every thread of `pid` now (Linux /proc); empty when the process is gone.
std::vector<ThreadCpu> threadCpu(pid_t pid);

}  // namespace skirmish
