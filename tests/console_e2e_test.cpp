// The real server's console on a standard output that is read with pauses: a
// reader that stalls while players play costs no reply and, once it reads
// again, gets every line in order; a stall longer than the console's buffer
// holds makes the loop wait, which /metrics counts, and still loses nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agones/sdk_http.h"
#include "client/update.h"
#include "testkit/child_process.h"
#include "tests/helpers/loud_players.h"
#include "tests/udp_test_client.h"

namespace skirmish {

namespace {

using namespace std::chrono_literals;

// Reads the server's standard output on a thread of its own, except while
// paused: then the pipe fills and the server's console writer holds the rest.
class PausableReader {
public:
    explicit PausableReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~PausableReader() { finish(); }
    void pause(bool paused) { paused_ = paused; }
    // Stops reading: what it read, after which the pipe holds the rest.
    std::string finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        const std::lock_guard<std::mutex> lock(mutex_);
        return read_;
    }

private:
    void run() {
        char buf[65536];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (paused_ || poll(&ready, 1, 20) <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            const ssize_t got = read(fd_, buf, sizeof buf);
            if (got == 0) return;
            if (got < 0) continue;
            const std::lock_guard<std::mutex> lock(mutex_);
            read_.append(buf, static_cast<size_t>(got));
        }
    }

    int fd_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string read_;
    std::thread thread_;
};

// The console lines the server printed for one update reply: its player
// entries, in order, in the console's "%d,%c,%f,%f,%f" form.
std::string entryLinesOf(const Bytes& reply) {
    const Result<Update> update = decodeUpdate(reply);
    EXPECT_TRUE(update.ok()) << update.error();
    if (!update.ok()) return {};
    std::string lines;
    for (const PlayerEntry& entry : update.value().players) {
        char line[256];
        std::snprintf(line, sizeof line, "%d,%c,%f,%f,%f\n", entry.id, static_cast<char>(entry.state),
                      static_cast<double>(entry.x), static_cast<double>(entry.y), static_cast<double>(entry.z));
        lines += line;
    }
    return lines;
}

class Console : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t udpPort = 0;
    uint16_t statusPort = 0;

    void TearDown() override { killServer(server); }

    // Every console line (no --quiet), /metrics on a port of the OS's choice,
    // and a standard output pipe as small as the OS allows.
    void start() {
        netStartup();
        udpPort = startOnFreePort(&server, {"--status", "127.0.0.1:0"});
        ASSERT_NE(udpPort, 0) << server.out << server.err;
        const std::string notice = "skirmish-server: status on http://127.0.0.1:";
        const auto noticed = [&] {
            const size_t at = server.err.find(notice);
            return at != std::string::npos && server.err.find("/\n", at) != std::string::npos;
        };
        for (int waited = 0; waited < EVENT_WAIT_MS && !noticed(); waited += 50) {
            waitForOutput(server, "\x01", 50);  // reads both pipes meanwhile
        }
        ASSERT_TRUE(noticed()) << "no status notice on stderr: " << server.err;
        const size_t at = server.err.find(notice);
        statusPort = static_cast<uint16_t>(std::atoi(server.err.c_str() + at + notice.size()));
        fcntl(server.outFd, F_SETPIPE_SZ, 4096);
    }
    // skirmish_console_waits_total once the loop has published it at least
    // `atLeast`; -1 when /metrics does not say.
    int64_t consoleWaits(int64_t atLeast = 0) {
        const std::string name = "\nskirmish_console_waits_total ";
        int64_t value = -1;
        for (int waited = 0; waited < EVENT_WAIT_MS && value < atLeast; waited += 50) {
            const HttpOutcome got = httpExchange("127.0.0.1", statusPort, "GET", "/metrics", "", 3000ms);
            const size_t at = got.body.find(name);
            value = at == std::string::npos ? -1 : std::atoll(got.body.c_str() + at + name.size());
            if (value < atLeast) std::this_thread::sleep_for(50ms);
        }
        return value;
    }
};

}  // namespace

// Six players report at 30 Hz, each waiting for its reply; for 60 ticks (2 s)
// nobody reads standard output, whose pipe holds 4 KiB of the 60 KB they print.
// Every reply still comes while the reader stalls, the console's buffer never
// fills, and the console holds each reply's entries, in the order answered.
TEST_F(Console, AReaderThatStallsCostsNoReplyAndGetsEveryLineInOrder) {
    start();
    std::vector<std::unique_ptr<TestClient>> players;
    std::vector<int> ids;
    for (int i = 0; i < 6; ++i) {
        players.push_back(std::make_unique<TestClient>(udpPort));
        const Bytes id = players.back()->request(joinBytes());
        ASSERT_EQ(id.size(), 1u);
        ids.push_back(id[0]);
        players.back()->send(respawnBytes(ids.back(), 0));
    }
    ASSERT_TRUE(waitForOutput(server, "New player: " + std::to_string(ids.back()) + "\n"));
    const size_t joinsEnd = server.out.size();
    PausableReader reader(server.outFd);
    std::string expected;
    int lost = 0;
    const auto tick = std::chrono::milliseconds(1000 / 30);
    auto next = std::chrono::steady_clock::now();
    for (int t = 0; t < 90 && lost == 0; ++t) {
        reader.pause(t >= 15 && t < 75);
        for (size_t p = 0; p < players.size(); ++p) {
            players[p]->send(reportBytes(ids[p], 'w', 1000.5f + static_cast<float>(t), static_cast<float>(p), -2.25f));
            Bytes reply;
            if (!players[p]->receive(&reply, REPLY_WAIT_MS)) {
                ++lost;
                break;
            }
            expected += entryLinesOf(reply);
        }
        next += tick;
        std::this_thread::sleep_until(next);
    }
    ASSERT_EQ(lost, 0) << "a reply did not come while standard output was not read";
    EXPECT_EQ(consoleWaits(), 0) << "the loop waited for a console that fits its buffer";
    server.out += reader.finish();
    EXPECT_EQ(stopServer(server, SIGINT), 0);
    const std::string console = server.out.substr(joinsEnd);
    expected += "Server stopped\n";
    const size_t at = static_cast<size_t>(
        std::mismatch(console.begin(), console.end(), expected.begin(), expected.end()).first - console.begin());
    EXPECT_TRUE(console == expected) << "they part at byte " << at << " of " << expected.size() << ": \""
                                     << console.substr(at, 80) << "\", where the replies say \""
                                     << expected.substr(at, 80) << "\"";
}

// Nobody reads standard output while eight loud players report: the pipe and
// then the console's buffer (4 MiB) fill, and the loop stops answering while it
// waits for room. Read again, it answers what was queued, counts the wait in
// /metrics, and the console has a line for every entry answered.
TEST_F(Console, AStallPastTheBufferMakesTheLoopWaitCountedAndLosesNothing) {
    start();
    PausableReader reader(server.outFd);
    reader.pause(true);
    LoudPlayers players(udpPort, 8);
    // A reply missing for seconds: the loop is waiting.
    for (int round = 0; round < 400 && players.round(16, REPLY_WAIT_MS); ++round) {
    }
    reader.pause(false);
    ASSERT_TRUE(players.takeReplies(REPLY_WAIT_MS)) << "reports left unanswered once standard output was read";
    EXPECT_GE(consoleWaits(1), 1);
    ASSERT_TRUE(players.round(1, REPLY_WAIT_MS)) << "no answer after the console drained";
    server.out += reader.finish();
    EXPECT_EQ(stopServer(server, SIGINT), 0);
    std::string bad;
    EXPECT_EQ(entryLinesAfterTheJoins(server.out, &bad), players.entriesAnswered) << bad;
    EXPECT_TRUE(server.out.ends_with("Server stopped\n"));
}

}  // namespace skirmish
