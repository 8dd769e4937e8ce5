// The status endpoint's HTTP server alone over loopback, fed snapshots by the
// test: /events sends each snapshot once, and the server holds exactly its
// limit of connections.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "status/http_server.h"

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

    bool connect(uint16_t port) {
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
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
    void SetUp() override {
        publish(1);
        HttpServerConfig config;
        config.listen = ListenAddress{"127.0.0.1", 0};
        ListenFailure failure;
        ASSERT_TRUE(server.start(config, &box, &failure)) << failure.text;
        port = server.bound().port;
    }
    void TearDown() override { server.stop(); }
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

// MAX_STATUS_CONNECTIONS open at once are all served; the next is refused
// with a 503; a place given up is taken again.
TEST_F(StatusHttp, HoldsItsLimitOfConnectionsAndRefusesTheNext) {
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 1; i <= MAX_STATUS_CONNECTIONS; ++i) {
        auto client = std::make_unique<Client>();
        ASSERT_TRUE(client->connect(port)) << "connection " << i;
        client->send(EVENTS_REQUEST);
        // A stream stays open: its place is held until it closes.
        ASSERT_TRUE(client->readUntil("data: ")) << "connection " << i << ": " << client->got;
        EXPECT_EQ(client->got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "connection " << i << ": " << client->got;
        held.push_back(std::move(client));
    }
    Client refused;
    ASSERT_TRUE(refused.connect(port));
    EXPECT_TRUE(refused.readUntilClosed()) << refused.got;
    EXPECT_EQ(refused.got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.got;

    // The server sees the close in its own time: ask until the place is free.
    held.pop_back();
    std::string last;
    for (int attempt = 0; attempt < 300; ++attempt) {
        Client again;
        ASSERT_TRUE(again.connect(port));
        again.send("GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        again.readUntilClosed();
        last = again.got;
        if (last.rfind("HTTP/1.1 503", 0) != 0) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(last.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << last;
}

}  // namespace

}  // namespace skirmish
