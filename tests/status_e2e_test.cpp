// The real server's status endpoint over loopback HTTP, beside its UDP match.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "status/http_server.h"
#include "testkit/child_process.h"
#include "testkit/http_request.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

using Answer = HttpAnswer;

class StatusServer : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t udpPort = 0;
    std::string statusHost;
    uint16_t statusPort = 0;

    void start(const std::string& listen, std::vector<std::string> extra = {}) {
        netStartup();
        extra.insert(extra.begin(), {"--quiet", "--status", listen});
        udpPort = startOnFreePort(&server, extra);
        ASSERT_NE(udpPort, 0) << server.out << server.err;
        // The plain notice, or with --log-format json its event's url field.
        const bool json = std::find(extra.begin(), extra.end(), "json") != extra.end();
        const std::string marker = json ? "\"url\":\"http://" : "skirmish-server: status on http://";
        const std::string ending = json ? "/\"" : "/\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        while (server.err.find(ending, server.err.find(marker)) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            waitForOutput(server, "\x01", 50);  // reads both pipes meanwhile
        }
        const size_t at = server.err.find(marker);
        const size_t end = at == std::string::npos ? at : server.err.find(ending, at);
        ASSERT_NE(end, std::string::npos) << "no status line on stderr: " << server.err;
        const std::string hostPort = server.err.substr(at + marker.size(), end - at - marker.size());
        const size_t colon = hostPort.rfind(':');
        statusHost = hostPort.substr(0, colon);
        if (statusHost.front() == '[') statusHost = statusHost.substr(1, statusHost.size() - 2);
        statusPort = static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1)));
    }
    void TearDown() override { killServer(server); }
    Answer get(const std::string& target, const std::string& authorization = "") {
        return httpRequest(statusHost, statusPort, http::verb::get, target, authorization);
    }
    // The loop publishes about every 50 ms: asks again until `done` holds of the
    // answer, or the deadline passes.
    Answer getUntil(const std::string& target, const std::function<bool(const Answer&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        Answer answer = get(target);
        while (!done(answer) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = get(target);
        }
        return answer;
    }
    Answer getUntil(const std::string& target, const std::string& needle) {
        return getUntil(target, [&](const Answer& a) { return a.body.find(needle) != std::string::npos; });
    }
    // The status of /healthz once the loop has published and beaten: it says
    // 503 until the first snapshot, and after a stall of the whole machine.
    int health() {
        return getUntil("/healthz", [](const Answer& a) { return a.status == 200; }).status;
    }
};

// A TCP connection that we hold open and feed by hand.
struct RawConnection {
    asio::io_context io;
    tcp::socket socket{io};
    // From `from` when given (127.0.0.2 is another host to the server).
    bool open(const std::string& host, uint16_t port, const std::string& from = "") {
        beast::error_code ec;
        const tcp::endpoint to(asio::ip::make_address(host), port);
        socket.open(to.protocol(), ec);
        if (!ec && !from.empty()) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (!ec) socket.connect(to, ec);
        return !ec;
    }
    void send(const std::string& bytes) {
        beast::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
    }
    // Reads until the peer closes or timeoutMs passes; true when it closed.
    bool readUntilClosed(int timeoutMs, std::string* got) {
        socket.non_blocking(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            beast::error_code ec;
            const size_t n = socket.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block) {
                socket.wait(tcp::socket::wait_read, ec);  // blocks: bounded by the peer's own limits
                continue;
            }
            if (ec) return true;
            got->append(buf, n);
        }
        return false;
    }
};

}  // namespace

TEST_F(StatusServer, ConsoleUnchangedAndEveryPageServed) {
    start("127.0.0.1:0", {"--status-token", "op-token"});
    EXPECT_EQ(server.out.rfind("Winsock started!\nUDP socket is created!\nSocket bound to port " +
                                   std::to_string(udpPort) + "\n",
                               0),
              0u)
        << server.out;
    EXPECT_EQ(server.err.find("op-token"), std::string::npos) << "the token must never be logged";

    TestClient a(udpPort), b(udpPort);
    ASSERT_EQ(a.request(joinBytes()), Bytes{1});
    ASSERT_EQ(b.request(joinBytes()), Bytes{2});
    a.send(respawnBytes(1, 0));
    a.request(reportBytes(1, 'w', 1.5f, 0.0f, -2.0f));

    const Answer metrics = getUntil("/metrics", "\nskirmish_players 2\n");
    EXPECT_EQ(metrics.status, 200) << metrics.error;
    EXPECT_NE(metrics.body.find("\nskirmish_players 2\n"), std::string::npos) << metrics.body;
    EXPECT_EQ(metrics.body.find("127.0.0.1"), std::string::npos);

    const Answer status = getUntil("/status", "\"alive\":true");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"id\":1,\"state\":\"w\",\"alive\":true,\"health\":100"), std::string::npos)
        << status.body;
    EXPECT_NE(status.body.find("\"port\":" + std::to_string(udpPort)), std::string::npos);
    EXPECT_EQ(status.body.find("\"owner\""), std::string::npos) << "addresses without the token";
    EXPECT_NE(get("/status", "Bearer op-token").body.find("\"owner\":\"127.0.0.1:"), std::string::npos);
    EXPECT_NE(get("/status?token=op-token").body.find("\"owner\":\"127.0.0.1:"), std::string::npos);
    EXPECT_EQ(get("/status", "Bearer nope").body.find("\"owner\""), std::string::npos);

    EXPECT_EQ(health(), 200);
    const Answer page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("EventSource"), std::string::npos);
    EXPECT_EQ(get("/missing").status, 404);
    EXPECT_EQ(httpRequest(statusHost, statusPort, http::verb::post, "/status").status, 405);

    // The stream: its head, then a message carrying the snapshot.
    RawConnection events;
    ASSERT_TRUE(events.open(statusHost, statusPort));
    events.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    events.socket.non_blocking(false);
    char buf[8192];
    for (int i = 0; i < 20 && got.find("\n\n", got.find("data: ")) == std::string::npos; ++i) {
        beast::error_code ec;
        got.append(buf, events.socket.read_some(asio::buffer(buf), ec));
        if (ec) break;
    }
    EXPECT_NE(got.find("text/event-stream"), std::string::npos) << got;
    EXPECT_NE(got.find("data: {\"sequence\":"), std::string::npos) << got;

    EXPECT_EQ(stopServer(server, SIGINT), 0);
    EXPECT_TRUE(server.out.ends_with("Server stopped\n")) << server.out;
}

// /status and the start event show the same options, each once and typed.
TEST_F(StatusServer, StatusAndTheStartEventShowTheSameTypedOptions) {
    start("127.0.0.1:0", {"--log-level", "info", "--log-format", "json", "--max-rate", "50", "--status-token", "tok"});
    const std::string marker = "{\"time\":";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    while (server.err.find("\n", server.err.find("\"event\":\"start\"")) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        waitForOutput(server, "\x01", 50);  // reads both pipes meanwhile
    }
    const size_t at = server.err.rfind(marker, server.err.find("\"event\":\"start\""));
    ASSERT_NE(at, std::string::npos) << server.err;
    const json::object startEvent = json::parse(server.err.substr(at, server.err.find('\n', at) - at)).as_object();
    const Answer status = getUntil("/status", [](const Answer& a) { return a.status == 200; });
    ASSERT_EQ(status.status, 200) << status.error;
    const json::object options = json::parse(status.body).at("server").at("options").as_object();

    for (const auto& [key, value] : options) {
        ASSERT_TRUE(startEvent.contains(key)) << key << " missing from the start event";
        EXPECT_EQ(startEvent.at(key), value) << key;
    }
    for (const auto& [key, value] : startEvent) {
        const bool own = key == "time" || key == "level" || key == "event" || key == "version" || key == "address";
        EXPECT_TRUE(own || options.contains(key)) << key << " missing from /status";
    }
    EXPECT_EQ(options.at("port"), json::value(0));
    EXPECT_EQ(options.at("max_rate"), json::value(50));
    EXPECT_EQ(options.at("quiet"), json::value(true));
    EXPECT_EQ(options.at("log_format"), json::value("json"));
    EXPECT_EQ(options.at("status_token"), json::value(true));
    EXPECT_EQ(startEvent.at("address"), json::value("127.0.0.1:" + std::to_string(udpPort)));
    EXPECT_EQ(server.err.find("tok\""), std::string::npos) << "the token must never be logged";
}

TEST_F(StatusServer, ServesOnIpv6Loopback) {
    start("[::1]:0");
    EXPECT_EQ(statusHost, "::1");
    EXPECT_EQ(health(), 200);
}

TEST_F(StatusServer, HostileClientsNeverStallTheMatch) {
    start("127.0.0.1:0");
    TestClient player(udpPort);
    // More connections than the limit, each stuck in the middle of a request head.
    std::vector<std::unique_ptr<RawConnection>> stuck;
    for (int i = 0; i < StatusLimits{}.connections + 8; ++i) {
        auto c = std::make_unique<RawConnection>();
        ASSERT_TRUE(c->open(statusHost, statusPort));
        c->send("GET /status HTTP/1.1\r\nX-Slow: ");
        stuck.push_back(std::move(c));
    }
    // The match plays on meanwhile.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(player.request(pingBytes()), Bytes{PING_REPLY}) << "ping " << i;
    // A connection past the limit is refused with a 503 (on a place kept for
    // probes, once its request is late), not left hanging.
    std::string refused;
    EXPECT_TRUE(stuck.back()->readUntilClosed(EVENT_WAIT_MS, &refused));
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    // An oversized head is refused. There is room again below the limit once
    // the server has seen the closes: until then the answer is still a 503.
    stuck.resize(8);  // each of the rest is closed
    std::string tooLarge;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    do {
        tooLarge.clear();
        RawConnection big;
        ASSERT_TRUE(big.open(statusHost, statusPort));
        big.send("GET /status HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
        EXPECT_TRUE(big.readUntilClosed(EVENT_WAIT_MS, &tooLarge));
    } while (tooLarge.rfind("HTTP/1.1 503", 0) == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(tooLarge.rfind("HTTP/1.1 431", 0), 0u) << tooLarge;
    // Bytes that are no HTTP at all.
    RawConnection junk;
    ASSERT_TRUE(junk.open(statusHost, statusPort));
    junk.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n");
    std::string bad;
    EXPECT_TRUE(junk.readUntilClosed(EVENT_WAIT_MS, &bad));
    EXPECT_EQ(bad.rfind("HTTP/1.1 400", 0), 0u) << bad;

    EXPECT_EQ(health(), 200);
    EXPECT_EQ(player.request(pingBytes()), Bytes{PING_REPLY});
}

// Connections held from one host, or from several that fill every place:
// streams, heads sent in part, connections that send nothing, and more of
// them all the time. Probes and scrapes from the same host are answered
// each time.
TEST_F(StatusServer, ProbesAndScrapesAnswerWhileConnectionsAreHeld) {
    start("127.0.0.1:0");
    for (const int hosts : {1, 5}) {
        SCOPED_TRACE(std::to_string(hosts) + " hosts");
        const auto host = [](int i) { return "127.0.0." + std::to_string(1 + i); };
        std::vector<std::unique_ptr<RawConnection>> held;
        const auto hold = [&](const std::string& from, int kind) {
            auto c = std::make_unique<RawConnection>();
            ASSERT_TRUE(c->open(statusHost, statusPort, from));
            if (kind == 0) c->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
            if (kind == 1) c->send("GET /status HTTP/1.1\r\nX-Slow: ");
            held.push_back(std::move(c));  // kind 2 sends nothing
        };
        for (int i = 0; i < 40; ++i) hold(host(i % hosts), i % 3);
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 8; ++i) hold(host(0), 1 + i % 2);
            const Answer health = get("/healthz");
            EXPECT_EQ(health.status, 200) << "round " << round << ": " << health.error << health.body;
            const Answer metrics = get("/metrics");
            EXPECT_EQ(metrics.status, 200) << "round " << round << ": " << metrics.error << metrics.body;
            EXPECT_NE(metrics.body.find("\nskirmish_players 0\n"), std::string::npos) << metrics.body;
        }
    }
}

// A report of NaN and infinite coordinates (and a shot at NaN): /status and
// the /events messages stay JSON a strict parser reads, with null for them.
TEST_F(StatusServer, NonFiniteCoordinatesKeepTheJsonValid) {
    start("127.0.0.1:0");
    TestClient a(udpPort), b(udpPort);
    ASSERT_EQ(a.request(joinBytes()), Bytes{1});
    ASSERT_EQ(b.request(joinBytes()), Bytes{2});
    a.send(respawnBytes(1, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    a.request(reportBytes(1, 'w', nan, 2.0f, -inf));
    a.send(shotBytes(1, nan, 0.0f, 1.0f));
    const Answer status = getUntil("/status", "\"recent_shots\":[{");
    ASSERT_EQ(status.status, 200) << status.error;
    const auto check = [](const std::string& text) {
        beast::error_code error;
        const json::value root = json::parse(text, error);
        ASSERT_FALSE(error) << error.message() << ": " << text;
        const json::array& position = root.at("players").at(0).at("position").as_array();
        EXPECT_TRUE(position.at(0).is_null()) << text;
        EXPECT_DOUBLE_EQ(position.at(1).to_number<double>(), 2.0);
        EXPECT_TRUE(position.at(2).is_null()) << text;
        EXPECT_TRUE(root.at("recent_shots").at(0).at("position").at(0).is_null()) << text;
    };
    check(status.body);

    RawConnection events;
    ASSERT_TRUE(events.open(statusHost, statusPort));
    events.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    char buf[8192];
    for (int i = 0; i < 50 && got.find("\n\n", got.find("data: ")) == std::string::npos; ++i) {
        beast::error_code ec;
        got.append(buf, events.socket.read_some(asio::buffer(buf), ec));
        if (ec) break;
    }
    const size_t data = got.find("data: ");
    ASSERT_NE(data, std::string::npos) << got;
    check(got.substr(data + 6, got.find("\n\n", data) - data - 6));
    EXPECT_EQ(a.request(pingBytes()), Bytes{PING_REPLY});
}

// --status-token-file: the token from the file unlocks the addresses, the
// scheme in any case.
TEST_F(StatusServer, TheTokenFromAFile) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/skirmish-token-" +
                             std::to_string(getpid());
    std::ofstream(path) << "file-secret\n";
    start("127.0.0.1:0", {"--status-token-file", path});
    std::filesystem::remove(path);  // read at start-up: the server needs it no more
    TestClient a(udpPort);
    ASSERT_EQ(a.request(joinBytes()), Bytes{1});
    ASSERT_EQ(getUntil("/status", "\"id\":1").status, 200);
    for (const char* authorization : {"Bearer file-secret", "bearer file-secret", "BEARER file-secret"}) {
        EXPECT_NE(get("/status", authorization).body.find("\"owner\":\"127.0.0.1:"), std::string::npos)
            << authorization;
    }
    EXPECT_EQ(get("/status", "Bearer file-secret\\n").status, 401);
    EXPECT_EQ(server.err.find("file-secret"), std::string::npos) << "the token must never be logged";
}

TEST_F(StatusServer, ClosesIdleConnections) {
    start("127.0.0.1:0");
    RawConnection idle;
    ASSERT_TRUE(idle.open(statusHost, statusPort));
    std::string got;
    const int limitMs = static_cast<int>(StatusLimits{}.idle.count()) * 1000 + EVENT_WAIT_MS;
    EXPECT_TRUE(idle.readUntilClosed(limitMs, &got)) << "an idle connection still open after " << limitMs << " ms";
    EXPECT_EQ(got, "");
    EXPECT_EQ(health(), 200);
}

// A stop signal for the process may be handled on any thread that does not
// block it, the status endpoint's too: the match still stops, cleanly. Sent to
// each thread but the loop's (one that blocks the signal keeps it pending).
TEST_F(StatusServer, AStopSignalOnTheStatusThreadStopsTheMatch) {
    // Another build (the Windows server under Wine) has threads of its own
    // runtime, and no POSIX signal handler to reach.
    if (std::getenv("SKIRMISH_SERVER") != nullptr) GTEST_SKIP() << "signals to threads: this build's server only";
    start("127.0.0.1:0");
    ASSERT_EQ(health(), 200);
    int sent = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid) + "/task")) {
        const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (thread != server.pid && syscall(SYS_tgkill, server.pid, thread, SIGTERM) == 0) ++sent;
    }
    ASSERT_GT(sent, 0) << "no thread beside the loop's";
    EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 0) << server.err;
}

TEST(StatusOff, NoStatusLineWithoutTheOption) {
    netStartup();
    ServerProcess server;
    const uint16_t port = startOnFreePort(&server, {"--quiet"});
    ASSERT_NE(port, 0);
    TestClient client(port);
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    EXPECT_EQ(stopServer(server, SIGINT), 0);
    EXPECT_EQ(server.err, "");
}

// A token file that cannot be used, or one given with the token itself, ends
// the server at start-up (exit status 2), naming the file.
TEST(StatusTokenFile, AFileThatCannotBeUsedEndsTheServer) {
    netStartup();
    const std::string dir = std::filesystem::temp_directory_path().string() + "/skirmish-token-" +
                            std::to_string(getpid()) + "-bad";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/empty") << "\n";
    std::ofstream(dir + "/good") << "t\n";
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--status-token-file", dir + "/missing"}, "'" + dir + "/missing': "},
        {{"--status-token-file", dir + "/empty"}, "'" + dir + "/empty': empty"},
        {{"--status-token-file", dir + "/good", "--status-token", "t"},
         "option --status-token-file and option --status-token exclude each other"},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        std::vector<std::string> args = {"--port", "0", "--bind", "127.0.0.1", "--status", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(startServer(&server, args));
        EXPECT_EQ(waitForExit(server, 5000), 2) << c.said;
        EXPECT_NE(server.err.find(c.said), std::string::npos) << server.err;
        killServer(server);
    }
    std::filesystem::remove_all(dir);
}

TEST(StatusBind, APortTakenEndsTheServerWithTheReason) {
    netStartup();
    asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string listen = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    ServerProcess server;
    ASSERT_TRUE(startServer(&server, {"--port", "0", "--bind", "127.0.0.1", "--status", listen}));
    EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 1);
    EXPECT_NE(server.err.find("cannot bind the status endpoint to " + listen + ": "), std::string::npos) << server.err;
}

}  // namespace skirmish
