// The status endpoint's HTTP server alone over loopback, fed snapshots by the
// test: /events sends each snapshot once, and the server holds exactly its
// limit of connections.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "status/http_server.h"

#ifdef __linux__
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace skirmish {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A client connection that reads with a deadline.
struct Client {
    asio::io_context io;
    tcp::socket socket{io};
    std::string got;  // everything read so far
    bool closed = false;

    // From `from`, a loopback address: 127.0.0.2 is another host to the server.
    bool connect(uint16_t port, const char* from = "127.0.0.1") {
        boost::system::error_code ec;
        socket.open(tcp::v4(), ec);
        if (!ec) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (!ec) socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        return !ec;
    }
    void send(const std::string& bytes) {
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
    }
    // Reads until done(got) holds, the peer closes, or `limit` passes; done(got) at the end.
    bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        while (!done(got) && !closed) {
            bool finished = false;
            boost::system::error_code ec;
            size_t n = 0;
            socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code e, size_t k) {
                ec = e;
                n = k;
                finished = true;
            });
            io.restart();
            io.run_until(deadline);
            if (!finished) {
                socket.cancel();
                io.restart();
                io.run();
                return done(got);
            }
            got.append(buf, n);
            closed = static_cast<bool>(ec);
        }
        return done(got);
    }
    bool readUntil(const std::string& needle, size_t from = 0) {
        return readUntil([&](const std::string& text) { return text.find(needle, from) != std::string::npos; });
    }
    bool readUntilClosed() {
        return readUntil([](const std::string&) { return false; }) || closed;
    }
};

size_t occurrences(const std::string& text, const std::string& needle, size_t from = 0) {
    size_t n = 0;
    for (size_t at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

const char EVENTS_REQUEST[] = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";

class StatusHttp : public ::testing::Test {
protected:
    void start(const StatusLimits& limits = {}) {
        publish(1);
        HttpServerConfig config;
        config.listen = ListenAddress{"127.0.0.1", 0};
        config.limits = limits;
        ListenFailure failure;
        ASSERT_TRUE(server.start(config, &box, &failure)) << failure.text;
        port = server.bound().port;
    }
    void TearDown() override { server.stop(); }
    // A request on a connection of its own from `from`, answered and closed: the status line.
    std::string ask(const std::string& target, const char* from = "127.0.0.1") {
        box.beat();  // the loop turned just now: /healthz is 200
        Client client;
        if (!client.connect(port, from)) return "no connection";
        client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        client.readUntilClosed();
        return client.got.substr(0, client.got.find("\r\n"));
    }
    // Asks until the answer is `status` (a place freed is seen in the server's own time).
    std::string askUntil(const std::string& target, const std::string& status) {
        std::string last;
        for (int attempt = 0; attempt < 300 && last != status; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(50ms);
            last = ask(target);
        }
        return last;
    }
    // A connection from `from` holding an /events stream, once its first message came.
    std::unique_ptr<Client> stream(const char* from = "127.0.0.1") {
        auto client = std::make_unique<Client>();
        EXPECT_TRUE(client->connect(port, from));
        client->send(EVENTS_REQUEST);
        EXPECT_TRUE(client->readUntil("data: ")) << client->got;
        EXPECT_EQ(client->got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client->got;
        return client;
    }
    // A connection from `from` that sent half a request head, and no more.
    std::unique_ptr<Client> halfHead(const char* from = "127.0.0.1") {
        auto client = std::make_unique<Client>();
        EXPECT_TRUE(client->connect(port, from));
        client->send("GET /status HTTP/1.1\r\nX-Slow: ");
        return client;
    }
    static bool stillOpen(Client& client) {
        client.readUntil([](const std::string&) { return false; }, 300ms);
        return !client.closed && client.got.empty();
    }

    void publish(uint64_t sequence) {
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->sequence = sequence;
        box.publish(std::move(snapshot));
    }

    SnapshotBox box;  // before the server, which reads it until it stops
    StatusHttpServer server;
    uint16_t port = 0;
};

// Nothing new: the stream keeps the connection alive with a comment, and
// does not send the same snapshot again.
TEST_F(StatusHttp, EventsSendEachSnapshotOnce) {
    start();
    Client client;
    ASSERT_TRUE(client.connect(port));
    client.send(EVENTS_REQUEST);
    const auto idleOrRepeat = [](size_t from) {
        return [from](const std::string& text) {
            return text.find(": idle\n\n", from) != std::string::npos || occurrences(text, "data: ", from) > 1;
        };
    };
    ASSERT_TRUE(client.readUntil(idleOrRepeat(0))) << client.got;
    EXPECT_EQ(client.got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.got;
    EXPECT_EQ(occurrences(client.got, "data: "), 1u) << client.got;
    EXPECT_EQ(occurrences(client.got, "data: {\"sequence\":1,"), 1u) << client.got;

    // A new snapshot is sent, once, then the stream idles again.
    const size_t mark = client.got.size();
    publish(2);
    ASSERT_TRUE(client.readUntil("data: {\"sequence\":2,", mark)) << client.got.substr(mark);
    const size_t second = client.got.find("data: {\"sequence\":2,", mark);
    ASSERT_TRUE(client.readUntil(idleOrRepeat(second))) << client.got.substr(second);
    EXPECT_EQ(occurrences(client.got, "data: ", mark), 1u) << client.got.substr(mark);
    EXPECT_FALSE(client.closed);
}

// A host holds its share of the places for any page; past it, its /healthz
// and /metrics are still answered, any other page is 503, and another host
// still has its own share. A place given up is taken again.
TEST_F(StatusHttp, AHostHoldsItsShareAndProbesStillGetThrough) {
    StatusLimits limits;
    limits.perHost = 2;
    start(limits);
    std::vector<std::unique_ptr<Client>> share;
    share.push_back(stream());
    share.push_back(stream());
    EXPECT_EQ(ask("/status"), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(ask("/events"), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(ask("/healthz"), "HTTP/1.1 200 OK");
    EXPECT_EQ(ask("/metrics"), "HTTP/1.1 200 OK");
    EXPECT_EQ(ask("/status", "127.0.0.2"), "HTTP/1.1 200 OK");
    share.pop_back();
    EXPECT_EQ(askUntil("/status", "HTTP/1.1 200 OK"), "HTTP/1.1 200 OK");
}

// Streams past their limit are refused while other pages are served; each
// stream ends by itself after its lifetime, freeing its place.
TEST_F(StatusHttp, StreamsHaveALimitAndALifetime) {
    StatusLimits limits;
    limits.eventStreams = 2;
    limits.streamLifetime = 1s;
    start(limits);
    const auto opened = std::chrono::steady_clock::now();
    auto first = stream();
    auto second = stream();
    EXPECT_EQ(ask("/events"), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(ask("/status"), "HTTP/1.1 200 OK");
    EXPECT_TRUE(first->readUntilClosed()) << "a stream outlives its lifetime";
    EXPECT_TRUE(second->readUntilClosed()) << "a stream outlives its lifetime";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 900ms) << "a stream ended before its lifetime";
    EXPECT_EQ(askUntil("/events", "HTTP/1.1 200 OK"), "HTTP/1.1 200 OK");
}

// Every place for any page held by half-sent heads: the places kept for
// probes go to the newest connections, the oldest one still waiting for its
// request giving its place up (told 503); one whose request does not come in
// time is told 503 too. The places for any page are never taken away.
TEST_F(StatusHttp, KeptPlacesGoToTheNewestConnections) {
    StatusLimits limits;
    limits.connections = 2;
    limits.probeConnections = 2;
    limits.probeRequest = 1s;
    start(limits);
    auto held = halfHead();
    auto heldElsewhere = halfHead("127.0.0.2");
    auto kept1 = halfHead();
    auto kept2 = halfHead();
    auto kept3 = halfHead();  // takes kept1's place
    EXPECT_TRUE(kept1->readUntilClosed());
    EXPECT_EQ(kept1->got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << kept1->got;
    EXPECT_EQ(ask("/healthz"), "HTTP/1.1 200 OK");  // takes kept2's
    EXPECT_EQ(ask("/metrics", "127.0.0.3"), "HTTP/1.1 200 OK");
    EXPECT_TRUE(kept2->readUntilClosed());
    EXPECT_EQ(kept2->got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << kept2->got;

    const auto sent = std::chrono::steady_clock::now();
    auto late = halfHead();
    EXPECT_TRUE(late->readUntilClosed());
    EXPECT_EQ(late->got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << late->got;
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 900ms) << "closed before its request was due";
    EXPECT_TRUE(stillOpen(*held));
    EXPECT_TRUE(stillOpen(*heldElsewhere));
}

#ifdef __linux__
// At the process's file limit every accept fails at once for as long as a
// connection waits. A child process (its limit is its own) runs the server,
// takes every descriptor it may have, and measures the CPU time the process
// uses over two seconds while a connection waits: the server pauses between
// tries rather than spinning a core. Then descriptors are freed and the
// waiting connection is answered.
TEST(StatusAccept, BacksOffAtTheFileLimit) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        const auto say = [&](const std::string& text) {
            if (write(fromChild[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
        };
        std::atomic<int> notices{0};
        std::mutex lastMutex;
        std::string lastNotice;
        SnapshotBox box;
        box.publish(std::make_shared<Snapshot>());
        HttpServerConfig config;
        config.listen = ListenAddress{"127.0.0.1", 0};
        config.notices = [&](LogLevel, const char*, std::initializer_list<LogField>, std::string_view plain) {
            const std::lock_guard<std::mutex> lock(lastMutex);
            lastNotice = plain;
            ++notices;
        };
        StatusHttpServer server;
        ListenFailure failure;
        if (!server.start(config, &box, &failure)) _exit(2);
        // Every descriptor the limit allows, taken.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> taken;
        for (int fd = dup(fromChild[1]); fd >= 0; fd = dup(fromChild[1])) taken.push_back(fd);
        say(std::to_string(server.bound().port) + "\n");
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(4);  // the connection waits now
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(2s);
        getrusage(RUSAGE_SELF, &after);
        for (const int fd : taken) close(fd);
        const auto cpuMs = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000LL + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
        };
        {
            const std::lock_guard<std::mutex> lock(lastMutex);
            say(std::to_string(cpuMs(after) - cpuMs(before)) + " " + std::to_string(notices.load()) + " " +
                lastNotice + "\n");
        }
        if (read(toChild[0], &go, 1) != 1) _exit(5);  // the parent has its answer
        server.stop();
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    // Lines from the child, with a generous deadline.
    std::string fromChildText;
    const auto line = [&](std::string* out) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (fromChildText.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{fromChild[0], POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = read(fromChild[0], buf, sizeof buf);
            if (n <= 0) break;
            fromChildText.append(buf, static_cast<size_t>(n));
        }
        const size_t end = fromChildText.find('\n');
        if (end == std::string::npos) return false;
        *out = fromChildText.substr(0, end);
        fromChildText.erase(0, end + 1);
        return true;
    };
    std::string portLine, cpuLine;
    bool answered = false;
    Client waiting;
    if (line(&portLine)) {
        EXPECT_TRUE(waiting.connect(static_cast<uint16_t>(std::stoi(portLine))));
        waiting.send("GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(write(toChild[1], "g", 1), 1);
        if (line(&cpuLine)) {
            answered = waiting.readUntil("\r\n\r\n");
            EXPECT_EQ(write(toChild[1], "d", 1), 1);
        }
    }
    int status = -1;
    waitpid(child, &status, 0);
    close(toChild[1]);
    close(fromChild[0]);
    ASSERT_FALSE(cpuLine.empty()) << "the child did not measure; exit " << status;
    const long long cpuMs = std::stoll(cpuLine);
    const int told = std::stoi(cpuLine.substr(cpuLine.find(' ') + 1));
    // A spinning accept takes the whole core (2000 ms); half of it leaves room for a busy machine.
    EXPECT_LT(cpuMs, 1000) << "CPU ms over a 2 s window at the file limit";
    EXPECT_EQ(told, 1) << "one notice when accepting starts to fail: " << cpuLine;
    EXPECT_NE(cpuLine.find("accepting a connection: "), std::string::npos) << cpuLine;
    EXPECT_TRUE(answered) << waiting.got;
    EXPECT_EQ(waiting.got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << waiting.got;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace

}  // namespace skirmish
