#pragma once
// One player's connection to a match server, with calls that wait: a UDP
// socket of its own (the server binds a player id to the address and port that
// joined), the id once joined, and one call per request. It is a thin layer
// over the non-blocking Connection, which opens the socket, filters and decodes
// the answers and resends a join: each call sends through it and waits on its
// socket for the event it needs. Join and ping, which are safe to repeat, are
// retried (a join by the connection, `attempts` tries).
//
// Before each request that waits, the calls throw away whatever answers to
// earlier requests are still queued.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/connection.h"
#include "client/result.h"
#include "client/update.h"
#include "platform/platform.h"
#include "protocol/requests.h"

namespace skirmish {

struct ClientOptions {
    int timeoutMs = 500;  // wait for one answer
    int attempts = 3;     // tries for join and ping; a report is sent once
    uint16_t localPort = 0;  // the port to send from; 0 lets the OS pick one
};

class Client {
public:
    // Opens a socket for the server at host:port: an IPv4 or IPv6 literal, or a
    // name the system resolves (UnknownHost when it does not).
    static Result<Client> open(const std::string& host, uint16_t port, ClientOptions options = {});
    // The socket is of the server's family and connected to it, so that a
    // server that is not there is reported at once (Refused).
    static Result<Client> open(const Address& server, ClientOptions options = {});

    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // Asks for an id and acts for it from then on. ServerFull when the server
    // answers 127, Timeout when no answer came in `attempts` tries.
    Result<int> join();
    // Reports this player's state character and position; the server's answer,
    // decoded.
    Result<Update> report(uint8_t state, float x, float y, float z);
    // The requests below get no answer: they succeed once the datagram is sent.
    Result<Sent> shoot(float x, float y, float z);
    Result<Sent> hit(int victim, int damage);  // this player is the shooter; damage -128 to 127
    Result<Sent> respawn(uint8_t arg);
    Result<Sent> quit();  // and forgets the id
    // The round trip of one ping.
    Result<std::chrono::nanoseconds> ping();

    // The id this client acts for, 0 before join.
    int id() const { return connection_.id(); }
    // Acts for `id` (1 to 127) without joining. The server answers only while
    // this socket owns that id or nobody does.
    Result<Sent> useId(int id);

    // The connection's socket (its local port, say) and the server it talks to.
    UdpSocket socket() const { return connection_.socket(); }
    const Address& server() const { return connection_.server(); }
    // The bytes of the last answer that join, report or ping received.
    const std::vector<uint8_t>& lastAnswer() const { return lastAnswer_; }

private:
    Client(Connection connection, ClientOptions options) : connection_(std::move(connection)), options_(options) {}
    // Drops answers to earlier requests still queued.
    void dropQueued();
    // Polls, waiting on the socket in between, until an event `wanted` accepts
    // or the deadline; the others are dropped. False on the deadline.
    bool awaitEvent(bool (*wanted)(EventKind), Connection::Clock::time_point deadline, ClientEvent* event);
    std::string serverText() const;
    std::string refusedText() const;

    Connection connection_;
    ClientOptions options_;
    std::vector<uint8_t> lastAnswer_;
};

}  // namespace skirmish
