/*
 * Turns a running server's console text, resident memory and ping replies into figures a test can
 * check. Three watchers each run one thread: one polls the output pipe and feeds a line tally, one
 * samples memory on a one-second grid, one pings and times the replies. The tally and the memory
 * samples are guarded by mutexes, but the ping figures have no lock and are to be read only after
 * that watcher is stopped. For the console, the order is stop the reader, stop the server, then
 * finish reading, so the last lines are counted once and in sequence.
 */
#include "server_watch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "client/client.h"
#include "common/address.h"
#include "testkit/proc_stats.h"

namespace skirmish {

namespace {

constexpr size_t OTHER_EXAMPLES = 5;
constexpr size_t PING_FAILURE_EXAMPLES = 5;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The number that `text` starts with; -1 when it does not start with a digit.
long long leadingNumber(std::string_view text) {
    // Copied to a string below because atoll needs a terminating null, which a view into a longer
    // line lacks.
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    return std::atoll(std::string(text).c_str());
}

}  // namespace

void ConsoleTally::feed(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each pass consumes one line and its break; what remains after the last break waits in
    // partial_ for the next piece. Fed "err" then "or\n", the tally counts one "error".
    for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
        if (partial_.empty()) {
            countLine(text.substr(0, end));
        } else {
            partial_.append(text.substr(0, end));
            countLine(partial_);
            partial_.clear();
        }
    }
    partial_.append(text);
}

void ConsoleTally::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial_.empty()) countLine(partial_);
    partial_.clear();
}

ConsoleCounts ConsoleTally::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

void ConsoleTally::countLine(std::string_view line) {
    // Strips the pings run into the front of a line before it is classified: "PingPingerror" adds
    // two pings, then one unrecognised.
    for (; startsWith(line, "Ping"); line.remove_prefix(4)) ++counts_.pings;
    if (line.empty()) return;
    ConsoleCounts& c = counts_;
    // Must come before the plain "Rejected " test, which would also match this summary and count
    // it as a single refusal.
    if (startsWith(line, "Rejected ") && endsWith(line, " more requests in the last second")) {
        // A missing number gives -1, which is raised to 0 so that the unsigned sum cannot wrap.
        c.rejectedLeftOut += static_cast<uint64_t>(std::max(0LL, leadingNumber(line.substr(9))));
    } else if (startsWith(line, "Rejected ")) {
        ++c.rejectedLines;
        const size_t from = line.find(" from ");
        const size_t why = from == std::string_view::npos ? from : line.find(": ", from);
        if (why != std::string_view::npos) {
            const std::string_view address = line.substr(from + 6, why - from - 6);
            const size_t colon = address.rfind(':');
            if (colon != std::string_view::npos) {
                c.rejectedPorts.insert(static_cast<uint16_t>(leadingNumber(address.substr(colon + 1))));
            }
            if (startsWith(line.substr(why + 2), "over ")) ++c.rateLimited;
        }
    } else if (line == "error") {
        ++c.unrecognised;
    } else if (startsWith(line, "New player: ")) {
        const long long id = leadingNumber(line.substr(12));
        // An id outside the array is dropped, yet the line still counts as recognised.
        if (id >= 0 && id < static_cast<long long>(c.newPlayer.size())) ++c.newPlayer[static_cast<size_t>(id)];
    } else if (startsWith(line, "Player quit: ")) {
        ++c.quits;
    } else if (startsWith(line, "Player timed out: ")) {
        ++c.timedOut;
    } else if (startsWith(line, "Error: ")) {
        ++c.socketErrors;
    } else if (line == "Server stopped") {
        c.stopped = true;
    } else if (line == "Winsock started!" || line == "UDP socket is created!" ||
               startsWith(line, "Socket bound to port ")) {
        // the start-up lines
    } else {
        ++c.otherLines;
        if (c.otherExamples.size() < OTHER_EXAMPLES) c.otherExamples.emplace_back(line);
    }
}

ConsoleReader::ConsoleReader(ServerProcess& server) : server_(server), readUpTo_(server.out.size()) {
    tally_.feed(server.out);
    thread_ = std::thread([this] {
        char buf[1 << 16];
        while (!stop_) {
            pollfd fd{server_.outFd, POLLIN, 0};
            // The 50 ms limit lets the thread notice stop_ even when the server prints nothing.
            if (poll(&fd, 1, 50) <= 0) continue;
            const ssize_t got = read(server_.outFd, buf, sizeof buf);
            if (got > 0) {
                tally_.feed(std::string_view(buf, static_cast<size_t>(got)));
            } else if (got == 0 || errno != EAGAIN) {
                break;  // the server closed its end
            }
        }
    });
}

ConsoleReader::~ConsoleReader() { stop(); }

void ConsoleReader::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ConsoleReader::finishRead() {
    // Feeds only what was added to server.out since construction. Call it after stop(), or the
    // thread's pieces could mix with these in partial_.
    tally_.feed(std::string_view(server_.out).substr(readUpTo_));
    readUpTo_ = server_.out.size();
    tally_.finish();
}

MemoryWatch::MemoryWatch(pid_t pid) : pid_(pid) {
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            samples_.push_back(residentKiB(pid_));
            next += std::chrono::seconds(1);
            // Waiting releases the mutex, so samplesKiB() can run between samples. Advancing from
            // the previous target keeps the sampling time from adding up as drift.
            wake_.wait_until(lock, next, [this] { return stop_; });
        }
    });
}

MemoryWatch::~MemoryWatch() { stop(); }

void MemoryWatch::stop() {
    {
        // Setting the flag under the mutex means the thread cannot miss the wake-up between
        // testing it and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::vector<int64_t> MemoryWatch::samplesKiB() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

int64_t growthOverSecondHalfKiB(const std::vector<int64_t>& samples) {
    if (samples.size() < 4) return -1;
    const size_t half = samples.size() / 2;
    // For samples 100, 140, 150, 170, 160, half is 2 and the most from there on is 170, so the
    // growth is 170 - 150 = 20.
    const int64_t most = *std::max_element(samples.begin() + static_cast<std::ptrdiff_t>(half), samples.end());
    return std::max<int64_t>(0, most - samples[half]);
}

PingWatch::PingWatch(uint16_t serverPort, int periodMs, int timeoutMs) {
    ClientOptions options;
    options.timeoutMs = timeoutMs;
    options.attempts = 1;
    Result<Client> opened = Client::open(Address::v4(LOOPBACK_IP, serverPort), options);
    if (!opened) {
        // No thread starts in this case, so sent stays 0 and the failure text is the only trace.
        figures_.failures.push_back("ping socket: " + opened.error());
        return;
    }
    thread_ = std::thread([this, periodMs, client = std::move(opened.value())]() mutable {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (!stop_) {
            ++figures_.sent;
            const Result<std::chrono::nanoseconds> rtt = client.ping();
            if (rtt) {
                ++figures_.answered;
                figures_.maxRoundTripUs = std::max<int64_t>(figures_.maxRoundTripUs, rtt.value().count() / 1000);
            } else if (figures_.failures.size() < PING_FAILURE_EXAMPLES) {
                const auto at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                figures_.failures.push_back("at " + std::to_string(at) + " s: " + rtt.error());
            }
            // On a grid, without a burst to catch up after a ping that timed out.
            next = std::max(next + std::chrono::milliseconds(periodMs), std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
    });
}

PingWatch::~PingWatch() { stop(); }

// May block for a ping's timeout plus one period, since the flag is tested only between pings.
void PingWatch::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

PingFigures PingWatch::figures() const { return figures_; }

}  // namespace skirmish
