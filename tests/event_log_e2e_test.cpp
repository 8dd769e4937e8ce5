// The real server's standard error: a pipe nobody reads never stalls the
// match, what is queued is written on an orderly stop, the JSON log is one
// object a line, and a status port that is taken fails as the game port does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agones/sdk_http.h"
#include "testkit/child_process.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The value of an unlabelled sample in /metrics; -1 when it is missing.
int64_t metricValue(const std::string& metrics, const std::string& name) {
    const size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atoll(metrics.c_str() + at + name.size() + 2);
}

// The sum of N over the "log_dropped lines=N" lines of a text log.
int64_t droppedToldIn(const std::string& log) {
    int64_t told = 0;
    const std::string marker = " error log_dropped lines=";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        told += std::atoll(log.c_str() + at + marker.size());
    }
    return told;
}

// Makes the pipe the server writes its standard error to as small as the OS
// allows, so that it fills after a few lines.
void shrinkPipe(int fd) { fcntl(fd, F_SETPIPE_SZ, 4096); }

// Appends what the (non-blocking) pipe holds right now.
void readAvailable(int fd, std::string* into) {
    char buf[4096];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) into->append(buf, static_cast<size_t>(got));
}

// Waits for the server to end while reading its standard output only; then
// takes what is left in both pipes. The exit status, or -1 on timeout.
int waitForExitLeavingStderrUnread(ServerProcess& server, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        readAvailable(server.outFd, &server.out);
        int status = 0;
        if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
            server.pid = -1;
            server.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            readAvailable(server.outFd, &server.out);
            readAvailable(server.errFd, &server.err);
            return server.exitStatus;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

class EventLogServer : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t udpPort = 0;
    uint16_t statusPort = 0;
    std::string statusUrl;

    void TearDown() override { killServer(server); }

    void start(const std::vector<std::string>& options) {
        netStartup();
        udpPort = startOnFreePort(&server, options);
        ASSERT_NE(udpPort, 0) << server.out << server.err;
    }
    // Reads until the status endpoint's notice (a plain line or a JSON
    // object) names its address.
    void readStatusNotice() {
        const std::string plain = "skirmish-server: status on ";
        for (int waited = 0; waited < EVENT_WAIT_MS && statusPort == 0; waited += 50) {
            waitForOutput(server, "\x01", 50);  // reads both pipes meanwhile
            for (const std::string& line : linesOf(server.err)) {
                if (line.rfind(plain, 0) == 0 && line.ends_with("/")) statusUrl = line.substr(plain.size());
                if (line.starts_with("{") && line.find("\"status_listen\"") != std::string::npos) {
                    statusUrl = json::parse(line).at("url").as_string().c_str();
                }
            }
            if (!statusUrl.empty()) {
                statusPort = static_cast<uint16_t>(std::atoi(statusUrl.c_str() + statusUrl.rfind(':') + 1));
            }
        }
        ASSERT_NE(statusPort, 0) << "no status notice on stderr: " << server.err;
    }
    // The body once the pages serve: they answer 503 until the loop's first
    // snapshot, which a busy machine may take a while to publish.
    std::string get(const std::string& target) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        HttpOutcome got = httpExchange("127.0.0.1", statusPort, "GET", target, "", 3000ms);
        while (got.answered && got.status == 503 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            got = httpExchange("127.0.0.1", statusPort, "GET", target, "", 3000ms);
        }
        EXPECT_TRUE(got.ok()) << target << ": " << got.status << " " << got.error << got.body;
        return got.body;
    }
    int64_t dropped() { return metricValue(get("/metrics"), "skirmish_event_log_dropped_total"); }
};

}  // namespace

// The debug log writes a line per report; with nobody reading standard error
// the writer's queue fills and lines are dropped, while every request is
// still answered. Once stderr is read again, the drops are told and counted.
TEST_F(EventLogServer, AStandardErrorNobodyReadsNeverStallsTheMatch) {
    start({"--quiet", "--log-level", "debug", "--status", "127.0.0.1:0"});
    readStatusNotice();
    shrinkPipe(server.errFd);
    // From here on nothing reads standard error until the drops are seen.
    std::vector<std::unique_ptr<TestClient>> players;
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        players.push_back(std::make_unique<TestClient>(udpPort));
        players.back()->send(joinBytes());
        Bytes id;
        ASSERT_TRUE(players.back()->receive(&id, EVENT_WAIT_MS)) << "join " << i;
        ids.push_back(id.at(0));
    }
    // Rounds of 16 reports in flight per player, every reply waited for.
    constexpr int IN_FLIGHT = 16;
    int64_t lost = 0, answered = 0, seenDropped = 0;
    for (int round = 0; round < 4000 && lost == 0 && seenDropped <= 0; ++round) {
        for (size_t p = 0; p < players.size(); ++p) {
            for (int k = 0; k < IN_FLIGHT; ++k) players[p]->send(reportBytes(ids[p], 'w', float(round), 0, float(k)));
        }
        for (auto& player : players) {
            for (int k = 0; k < IN_FLIGHT && lost == 0; ++k) {
                Bytes reply;
                player->receive(&reply, 5000) ? ++answered : ++lost;
            }
        }
        if (round % 50 == 49) seenDropped = dropped();
    }
    ASSERT_EQ(lost, 0) << "replies lost after " << answered << " answered: the loop waited for standard error";
    ASSERT_GT(seenDropped, 0) << "no line dropped after " << answered << " reports";
    TestClient pinger(udpPort);
    EXPECT_EQ(pinger.request(pingBytes()), Bytes{PING_REPLY});
    const HttpOutcome health = httpExchange("127.0.0.1", statusPort, "GET", "/healthz", "", 3000ms);
    EXPECT_EQ(health.status, 200) << health.body;

    // Read again: the writer catches up and says how many lines it dropped,
    // as many as /metrics counts (its snapshot may lag the last batch a little).
    const auto toldAsCounted = [&] {
        for (int waited = 0; waited < 10000; waited += 50) {
            waitForOutput(server, "\x01", 50);
            if (droppedToldIn(server.err) == dropped()) return true;
        }
        return false;
    };
    EXPECT_TRUE(toldAsCounted()) << droppedToldIn(server.err) << " told, " << dropped() << " counted";
    std::this_thread::sleep_for(1100ms);  // a snapshot is published at least once a second
    EXPECT_TRUE(toldAsCounted()) << droppedToldIn(server.err) << " told, " << dropped() << " counted";
    EXPECT_EQ(stopServer(server, SIGTERM), 0);
    EXPECT_TRUE(server.out.ends_with("Server stopped\n")) << server.out;
    EXPECT_NE(server.err.find(" info stop players=4\n"), std::string::npos) << "the stop event was not written";
}

// Lines queued behind a full pipe are all written, in order, when the server
// stops while someone reads; and a pipe nobody ever reads delays the stop
// only for the writer's stall limit, not for good.
TEST_F(EventLogServer, AnOrderlyStopWritesWhatIsQueued) {
    constexpr int REPORTS = 1000;  // some 70 KB of lines: past the pipe, within the queue
    for (const bool readAtStop : {true, false}) {
        SCOPED_TRACE(readAtStop ? "read at the stop" : "never read");
        killServer(server);
        server = ServerProcess{};
        start({"--quiet", "--log-level", "debug"});
        shrinkPipe(server.errFd);
        TestClient player(udpPort);
        const Bytes id = player.request(joinBytes());
        ASSERT_EQ(id.size(), 1u);
        for (int i = 0; i < REPORTS; ++i) {
            player.send(reportBytes(id[0], 'w', float(i), 0, 0));
            Bytes reply;
            ASSERT_TRUE(player.receive(&reply, EVENT_WAIT_MS)) << "report " << i;
        }
        kill(server.pid, SIGTERM);
        if (!readAtStop) {
            EXPECT_EQ(waitForExitLeavingStderrUnread(server, 30000), 0) << "the stop waited for good on standard error";
            EXPECT_TRUE(server.out.ends_with("Server stopped\n")) << server.out;
            continue;
        }
        ASSERT_EQ(waitForExit(server, 10000), 0);
        EXPECT_TRUE(server.out.ends_with("Server stopped\n")) << server.out;
        const std::vector<std::string> lines = linesOf(server.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find(" info start "), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find(" info stop players=1"), std::string::npos) << lines.back();
        EXPECT_EQ(countOf(server.err, " debug report id=" + std::to_string(id[0]) + " "), size_t(REPORTS));
        EXPECT_EQ(server.err.find("log_dropped"), std::string::npos);
    }
}

// With --log-format json every line on standard error is one JSON object,
// whatever the level: the status endpoint's address and the Agones client's
// failures are events with fields, and the start event's options an object.
// The options name the status endpoint's bound port, there and on /status.
TEST_F(EventLogServer, InJsonEveryLineOnStandardErrorIsAnObject) {
    for (const char* level : {"off", "info"}) {
        SCOPED_TRACE(level);
        killServer(server);
        server = ServerProcess{};
        statusPort = 0;
        statusUrl.clear();
        setenv("AGONES_SDK_HTTP_PORT", "1", 1);  // nothing listens there
        // Open before any allocation, so that the player below is taken without an SDK server.
        start({"--log-format", "json", "--log-level", level, "--status", "127.0.0.1:0", "--agones",
               "--agones-open-before-allocation"});
        unsetenv("AGONES_SDK_HTTP_PORT");
        readStatusNotice();
        EXPECT_NE(statusUrl, "http://127.0.0.1:0/");
        const json::object status = json::parse(get("/status")).as_object();
        EXPECT_EQ(status.at("server").at("options").at("status").as_string(), statusUrl);
        for (int waited = 0; waited < EVENT_WAIT_MS && countOf(server.err, "agones_call_failed") == 0; waited += 50) {
            waitForOutput(server, "\x01", 50);
        }
        {
            TestClient player(udpPort);
            ASSERT_EQ(player.request(joinBytes()), Bytes{1});
            player.send(quitBytes(1));
            ASSERT_TRUE(waitForOutput(server, "Player quit: 1\n")) << server.out;
        }
        ASSERT_EQ(stopServer(server, SIGTERM), 0) << server.err;

        std::vector<std::string> events;
        for (const std::string& line : linesOf(server.err)) {
            json::error_code ec;
            const json::value parsed = json::parse(line, ec);
            ASSERT_FALSE(ec) << "not JSON: " << line;
            ASSERT_TRUE(parsed.is_object()) << line;
            const json::object& object = parsed.as_object();
            for (const char* key : {"time", "level", "event"}) {
                ASSERT_TRUE(object.contains(key) && object.at(key).is_string()) << key << " in " << line;
            }
            const std::string event(object.at("event").as_string());
            events.push_back(event);
            if (event == "status_listen") {
                EXPECT_EQ(object.at("address").as_string(), "127.0.0.1:" + std::to_string(statusPort)) << line;
                EXPECT_EQ(object.at("port"), statusPort) << line;
            } else if (event == "agones_call_failed") {
                EXPECT_EQ(object.at("call").as_string(), "POST /ready") << line;
                EXPECT_EQ(object.at("sdk").as_string(), "127.0.0.1:1") << line;
                EXPECT_TRUE(object.at("error").is_string()) << line;
            } else if (event == "start") {
                // Each option is a field of its own, typed.
                EXPECT_EQ(object.at("status").as_string(), statusUrl) << line;
                EXPECT_EQ(object.at("log_level").as_string(), level) << line;
                EXPECT_EQ(object.at("agones"), json::value(true)) << line;
            }
        }
        const auto has = [&](const char* event) {
            return std::find(events.begin(), events.end(), event) != events.end();
        };
        EXPECT_TRUE(has("status_listen")) << server.err;
        EXPECT_TRUE(has("agones_call_failed")) << server.err;
        EXPECT_TRUE(has("agones_watch_lost")) << server.err;
        EXPECT_EQ(has("start"), std::string(level) == "info") << server.err;
        EXPECT_EQ(has("stop"), std::string(level) == "info") << server.err;
    }
}

// A status port that is taken ends the start-up as a taken game port does:
// the console's bind error line and exit status 1, no "Server stopped", and
// one line on standard error with the address and the OS's text (an event
// in JSON).
TEST(StatusPortTaken, FailsAsTheGamePortDoes) {
    netStartup();
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        ServerProcess server;
        ASSERT_TRUE(startServer(&server, {"--port", "0", "--bind", "127.0.0.1", "--status", address, "--log-format",
                                          format}));
        EXPECT_EQ(waitForExit(server, 10000), 1);
        const std::string marker = "Socket bound to port ";
        const size_t bound = server.out.find(marker);
        ASSERT_NE(bound, std::string::npos) << server.out;
        const size_t at = bound + marker.size();
        const std::string port = server.out.substr(at, server.out.find('\n', at) - at);
        EXPECT_EQ(server.out, "Winsock started!\nUDP socket is created!\nSocket bound to port " + port +
                                  "\nError: bind, error code: " + std::to_string(EADDRINUSE) + "\n");
        const std::vector<std::string> lines = linesOf(server.err);
        ASSERT_EQ(lines.size(), 1u) << server.err;
        if (std::string(format) == "text") {
            EXPECT_EQ(lines[0], "skirmish-server: cannot bind the status endpoint to " + address + ": " +
                                    std::strerror(EADDRINUSE));
        } else {
            const json::object event = json::parse(lines[0]).as_object();
            EXPECT_EQ(event.at("event").as_string(), "socket_error");
            EXPECT_EQ(event.at("level").as_string(), "error");
            EXPECT_EQ(event.at("call").as_string(), "bind the status endpoint to");
            EXPECT_EQ(event.at("address").as_string(), address);
            EXPECT_EQ(event.at("code"), EADDRINUSE);
        }
        killServer(server);
    }
}

}  // namespace skirmish
