/*
 * Starts servers as child processes, sets up the load against them and collects what a run cost.
 * For a pinned run, leaveCoreUnderTest() first moves the calling thread off the chosen core, and
 * startPinnedChild() then goes back to it just long enough to fork the child there. StatusWatcher
 * and StderrDrain work on threads of their own beside the load, and their destructors set stop_
 * and join. threadCpu() reads a process's per-thread counters from /proc.
 */
#include "bench/bench_support.h"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testkit/http_request.h"
#include "testkit/proc_stats.h"

namespace skirmish {

bool startBenchChild(BenchChild* child, const std::vector<std::string>& command, const std::string& consolePath,
                     std::string* error) {
    child->consolePath = consolePath;
    child->port = startWithConsoleFile(&child->process, command, consolePath, error);
    child->pid = child->process.pid;
    // The port doubles as the result: 0 means the child did not start, with the reason left in
    // error.
    return child->port != 0;
}

void stopBenchChild(BenchChild& child) {
    // SIGINT first, so that a child that handles it can end in its own way before killServer().
    stopServer(child.process, SIGINT);
    killServer(child.process);
}

Figures figuresOf(const SwarmResult& r, int64_t dropsBefore) {
    Figures f;
    f.error = r.error;
    f.replies = r.repliesPerSecond;
    f.p50 = r.roundTripP50Us;
    f.p99 = r.roundTripP99Us;
    f.lost = r.lost;
    // dropsBefore has to be read before the load starts: a counter at 40 then and 55 now gives 15
    // drops for this run.
    f.drops = udpReceiveBufferDrops() - dropsBefore;
    // The run's own error takes precedence; violations are reported only when there is none.
    if (f.error.empty() && r.violations.total() > 0) f.error = std::to_string(r.violations.total()) + " violations";
    return f;
}

SwarmOptions flatOutLoad(uint16_t port, int players, bool echo, double seconds, int threads, int window) {
    SwarmOptions o;
    o.serverHost = "127.0.0.1";
    o.serverPort = port;
    o.bots = players;
    o.rateHz = 0;
    o.window = window;
    o.durationSeconds = seconds;
    o.shootEverySeconds = 0;
    // No more threads than players: 8 threads for 3 players become 3.
    o.threads = std::min(threads, players);
    o.echoTarget = echo;
    o.checkAnswers = false;  // the same client work against every row; the tests check the answers
    o.quitAtEnd = !echo;
    return o;
}

// Takes a copy, since it sorts. An even count gives the upper of the two middle values, not their
// mean: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool fetch(uint16_t port, const std::string& target, std::string* body) {
    // The body is handed over whatever the status, so on false it may hold an error answer or
    // nothing.
    HttpAnswer answer = httpRequest("127.0.0.1", port, boost::beast::http::verb::get, target, "", "", 2000);
    *body = std::move(answer.body);
    return answer.status == 200;
}

uint16_t freeTcpPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    // Port 0 lets the kernel choose. The probe closes on return, so the port was free at that
    // moment but is not reserved for the caller.
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    probe.open(loopback.protocol(), ec);
    if (!ec) probe.bind(loopback, ec);
    return ec ? 0 : probe.local_endpoint(ec).port();
}

StatusWatcher::StatusWatcher(uint16_t port) : port_(port) {
    events_ = std::thread([this] { readEvents(); });
    scraper_ = std::thread([this] { scrape(); });
}

StatusWatcher::~StatusWatcher() {
    // Set before the shutdown: a reader woken from read_some(), or one that has yet to register
    // its socket, then finds it and leaves its loop.
    stop_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        boost::system::error_code ignored;
        // The lock keeps the socket alive during this call, because readEvents() clears the
        // pointer under the same lock before its local socket is destroyed.
        if (eventSocket_ != nullptr) eventSocket_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    events_.join();
    scraper_.join();
}

void StatusWatcher::readEvents() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::address_v4::loopback(), port_}, ec);
    if (ec) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        eventSocket_ = &socket;
    }
    // The answer is not parsed, so eventBytes_ counts the HTTP header as well as the events.
    const std::string request = "GET /events HTTP/1.1\r\nHost: bench\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request), ec);
    char buf[65536];
    while (!ec && !stop_) eventBytes_ += static_cast<long>(socket.read_some(boost::asio::buffer(buf), ec));
    std::lock_guard<std::mutex> lock(mutex_);
    eventSocket_ = nullptr;
}

void StatusWatcher::scrape() {
    while (!stop_) {
        std::string body;
        if (fetch(port_, "/metrics", &body)) ++scrapes_;  // else counted as a missing scrape
        // About a second between scrapes (20 times 50 ms), cut into short sleeps so that the
        // destructor's join does not wait it out.
        for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

const std::vector<std::string> LIMITS_ON = {"--max-rate", "1000000", "--max-reply-bytes", "1000000000",
                                            "--max-players-per-host", "126", "--max-shots-per-second", "1000",
                                            "--max-shots-per-host", "1000000", "--idle-timeout", "60"};

std::string writeBanFile(const std::string& dir) {
    const std::string path = dir + "/skirmish-bench-bans.txt";
    std::ofstream file(path);
    for (int i = 0; i < 10000; ++i) {
        if (i % 10 == 0) {
            file << "10." << (i / 256) % 256 << "." << i % 256 << ".0/24 0 bench\n";
        } else if (i % 10 == 1) {
            // std::hex stays set on the stream, so without std::dec the IPv4 lines that follow
            // would come out in hexadecimal.
            file << "2001:db8:" << std::hex << i << std::dec << "::/64 0 bench\n";
        } else {
            file << "198." << 18 + (i >> 16) % 2 << "." << (i >> 8) % 256 << "." << i % 256 << " 0 bench\n";
        }
    }
    return path;
}

CoreSplit splitCores(int wanted, std::string* error) {
    CoreSplit split;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Two cores at least, so that others is not left empty. The mask read is the calling thread's
    // own: after runOnOthers() it no longer holds the core under test, so keep the first split
    // rather than calling again.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        *error = "pinning needs at least two cores this process may run on";
        return split;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Later matches overwrite earlier ones, so a negative wanted picks the highest allowed
        // core: from 0 to 3 it takes 3 and leaves 0, 1 and 2 to the others.
        if (CPU_ISSET(cpu, &allowed) && (wanted < 0 || cpu == wanted)) split.core = cpu;
    }
    if (split.core < 0) {
        *error = "core " + std::to_string(wanted) + " is not one this process may run on";
        return split;
    }
    split.others = allowed;
    CPU_CLR(split.core, &split.others);
    return split;
}

// Moves the calling thread only. Threads it creates later inherit the mask, so call this before
// the load's threads start.
bool runOnOthers(const CoreSplit& split) { return sched_setaffinity(0, sizeof split.others, &split.others) == 0; }

bool leaveCoreUnderTest(int wanted, const char* row, CoreSplit* split) {
    std::string error;
    *split = splitCores(wanted, &error);
    if (split->core >= 0 && runOnOthers(*split)) return true;
    std::printf("%s: failed: %s\n", row, error.empty() ? "cannot leave the core under test" : error.c_str());
    return false;
}

bool startPinnedChild(BenchChild* child, const CoreSplit& split, const std::vector<std::string>& command,
                      const std::string& consolePath, std::string* error) {
    // The child inherits the mask of the thread that forks it.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(split.core, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        *error = "cannot pin to core " + std::to_string(split.core);
        return false;
    }
    const bool started = startBenchChild(child, command, consolePath, error);
    // runOnOthers() stands first so that it runs even when the child did not start; the other way
    // round, the caller would stay pinned to the core under test.
    if (!runOnOthers(split) && started) {
        *error = "cannot move the load generator off core " + std::to_string(split.core);
        stopBenchChild(*child);
        return false;
    }
    return started;
}

StderrDrain::StderrDrain(int fd) : fd_(fd) {
    thread_ = std::thread([this] {
        char buf[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit lets the loop notice stop_ while the child writes nothing.
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = read(fd_, buf, sizeof buf);
            if (got == 0) break;  // the child has gone
            if (got > 0) bytes_ += static_cast<uint64_t>(got);
        }
    });
}

StderrDrain::~StderrDrain() {
    stop_ = true;
    // The destructor does not close fd_, and whoever owns it must keep it open until this join is
    // over.
    thread_.join();
}

namespace {

uint64_t statusField(const std::string& status, const std::string& key) {
    // The newline in front keeps "voluntary_ctxt_switches" from matching inside
    // "nonvoluntary_ctxt_switches". The 2 added below skips that newline and the colon, and
    // strtoull skips the blanks before the number. A missing key reads as 0.
    const size_t at = status.find("\n" + key + ":");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + key.size() + 2, nullptr, 10);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<ThreadCpu> threadCpu(pid_t pid) {
    std::vector<ThreadCpu> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    // A process that has already gone gives an empty list.
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = base + "/" + entry->d_name;
        ThreadCpu t;
        t.tid = static_cast<pid_t>(std::atoi(entry->d_name));
        // Reads up to the first blank, so a thread name with a space in it is cut there.
        std::ifstream(task + "/comm") >> t.name;
        // The first number is the time spent on a CPU, in nanoseconds. It and the switch counts
        // are totals since the thread began, so the cost of a period is the difference between two
        // calls.
        std::ifstream(task + "/schedstat") >> t.runNs;
        // The added newline lets statusField() match a key on the very first line too. If the
        // thread ended meanwhile the text is empty and both counts are 0.
        const std::string status = "\n" + readAll(task + "/status");
        t.voluntarySwitches = statusField(status, "voluntary_ctxt_switches");
        t.involuntarySwitches = statusField(status, "nonvoluntary_ctxt_switches");
        threads.push_back(t);
    }
    closedir(dir);
    return threads;
}

}  // namespace skirmish
