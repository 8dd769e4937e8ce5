#include "client/client.h"

#include <utility>

#include "client/answers.h"

namespace skirmish {

namespace {

using Clock = std::chrono::steady_clock;

std::string socketError(const char* what) {
    const int code = lastSocketError();
    return std::string(what) + " failed, error code " + std::to_string(code) + " (" + socketErrorText(code) + ")";
}

}  // namespace

Result<Client> Client::open(const std::string& host, uint16_t port, ClientOptions options) {
    Address server;
    std::string error;
    if (!resolveAddress(host, port, &server, &error)) return Result<Client>::fail(Failure::UnknownHost, error);
    return open(server, options);
}

Result<Client> Client::open(const Address& server, ClientOptions options) {
    if (const int code = netStartup(); code != 0) {
        return Result<Client>::fail(Failure::Socket, "network start-up failed, error code " + std::to_string(code));
    }
    UdpSocket sock;
    if (!udpOpen(&sock, server.family)) return Result<Client>::fail(Failure::Socket, socketError("opening a UDP socket"));
    const Address local =
        server.isV6() ? Address::v6(IPV6_ANY, options.localPort) : Address::v4(0, options.localPort);
    if (!udpBind(sock, local)) {
        std::string error = socketError(("binding the UDP socket to port " + std::to_string(options.localPort)).c_str());
        udpClose(sock);
        return Result<Client>::fail(Failure::Socket, std::move(error));
    }
    if (!udpConnect(sock, server)) {
        std::string error = socketError(("connecting the UDP socket to " + addressText(server)).c_str());
        udpClose(sock);
        return Result<Client>::fail(Failure::Socket, std::move(error));
    }
    if (options.attempts < 1) options.attempts = 1;
    return Result<Client>::success(Client(sock, server, options));
}

Client::Client(Client&& other) noexcept
    : sock_(std::exchange(other.sock_, UdpSocket{})),
      server_(other.server_),
      options_(other.options_),
      id_(other.id_),
      lastAnswer_(std::move(other.lastAnswer_)) {}

Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        if (sock_.handle != UdpSocket{}.handle) udpClose(sock_);
        sock_ = std::exchange(other.sock_, UdpSocket{});
        server_ = other.server_;
        options_ = other.options_;
        id_ = other.id_;
        lastAnswer_ = std::move(other.lastAnswer_);
    }
    return *this;
}

Client::~Client() {
    if (sock_.handle != UdpSocket{}.handle) udpClose(sock_);
}

std::string Client::serverText() const { return addressText(server_); }

std::string Client::refusedText() const { return "nothing is listening on " + serverText(); }

int Client::receive(uint8_t* buf, int capacity, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int wait = timeoutMs;
    while (true) {
        Address from;
        const int got = udpReceive(sock_, buf, capacity, &from, wait);
        if (got >= 0) {
            // The socket is connected, so only the server's datagrams arrive.
            if (from.port == server_.port) return got;
        } else if (got == -1 && isRefusedSocketError(lastSocketError())) {
            return RECEIVE_REFUSED;
        } else if (got == -1 && !isTransientSocketError(lastSocketError())) {
            return -1;
        } else if (timeoutMs == 0) {
            // Nothing queued, or the error of one earlier datagram (Windows reports
            // a refused destination on the next receive): nothing to wait for.
            return UDP_WOULD_BLOCK;
        }
        if (timeoutMs == 0) continue;  // a stray datagram: look at the next one
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return UDP_WOULD_BLOCK;
        wait = static_cast<int>(left);
    }
}

Result<Sent> Client::send(const RequestBytes& request) {
    if (!udpSend(sock_, request.bytes, request.length, server_)) {
        // A refusal of an earlier datagram can surface on this send.
        if (isRefusedSocketError(lastSocketError())) return Result<Sent>::fail(Failure::Refused, refusedText());
        return Result<Sent>::fail(Failure::Socket, socketError(("sending to " + serverText()).c_str()));
    }
    return Result<Sent>::success(Sent{});
}

Result<Sent> Client::exchange(const RequestBytes& request, const char* what) {
    uint8_t buf[CLIENT_RECEIVE_CAPACITY];
    while (receive(buf, sizeof buf, 0) >= 0) {
    }
    if (auto sent = send(request); !sent) return sent;
    const int got = receive(buf, sizeof buf, options_.timeoutMs);
    if (got == RECEIVE_REFUSED) return Result<Sent>::fail(Failure::Refused, refusedText());
    if (got == -1) return Result<Sent>::fail(Failure::Socket, socketError("receiving"));
    if (got == UDP_WOULD_BLOCK) {
        return Result<Sent>::fail(Failure::Timeout, std::string("no answer to ") + what + " from " + serverText() +
                                                        " within " + std::to_string(options_.timeoutMs) + " ms");
    }
    lastAnswer_.assign(buf, buf + got);
    return Result<Sent>::success(Sent{});
}

Result<int> Client::join() {
    Result<Sent> answered = Result<Sent>::fail(Failure::Timeout, "");
    for (int attempt = 0; attempt < options_.attempts && !answered; ++attempt) {
        answered = exchange(encodeJoin(), "join");
        if (!answered && answered.failure() != Failure::Timeout) return Result<int>::fail(answered.failure(), answered.error());
    }
    if (!answered) {
        return Result<int>::fail(Failure::Timeout, answered.error() + " (" + std::to_string(options_.attempts) + " tries)");
    }
    const Result<int> id = parseJoinAnswer(lastAnswer_);
    if (!id) return id;
    id_ = id.value();
    return id;
}

Result<Sent> Client::needId(const char* what) const {
    if (id_ == 0) return Result<Sent>::fail(Failure::Usage, std::string(what) + " needs a player id: join first");
    return Result<Sent>::success(Sent{});
}

Result<Sent> Client::useId(int id) {
    if (!isPlayerId(id)) {
        return Result<Sent>::fail(Failure::Usage, "player id " + std::to_string(id) + " is outside 1 to 127");
    }
    id_ = id;
    return Result<Sent>::success(Sent{});
}

Result<Update> Client::report(uint8_t state, float x, float y, float z) {
    if (auto ok = needId("report"); !ok) return Result<Update>::fail(ok.failure(), ok.error());
    auto answered = exchange(encodeReport(static_cast<int8_t>(id_), state, x, y, z), "report");
    if (!answered) return Result<Update>::fail(answered.failure(), answered.error());
    return decodeUpdate(lastAnswer_);
}

Result<Sent> Client::sendReport(uint8_t state, float x, float y, float z) {
    if (auto ok = needId("report"); !ok) return ok;
    return send(encodeReport(static_cast<int8_t>(id_), state, x, y, z));
}

Result<Sent> Client::shoot(float x, float y, float z) {
    if (auto ok = needId("shoot"); !ok) return ok;
    return send(encodeShot(static_cast<int8_t>(id_), x, y, z));
}

Result<Sent> Client::hit(int victim, int damage) {
    if (auto ok = needId("hit"); !ok) return ok;
    if (!isPlayerId(victim)) {
        return Result<Sent>::fail(Failure::Usage, "victim id " + std::to_string(victim) + " is outside 1 to 127");
    }
    if (damage < -128 || damage > 127) {
        return Result<Sent>::fail(Failure::Usage, "damage " + std::to_string(damage) + " is outside -128 to 127");
    }
    return send(encodeHit(static_cast<int8_t>(victim), static_cast<int8_t>(damage), static_cast<int8_t>(id_)));
}

Result<Sent> Client::respawn(uint8_t arg) {
    if (auto ok = needId("respawn"); !ok) return ok;
    return send(encodeRespawn(static_cast<int8_t>(id_), arg));
}

Result<Sent> Client::quit() {
    if (auto ok = needId("quit"); !ok) return ok;
    auto sent = send(encodeQuit(static_cast<int8_t>(id_)));
    if (sent) id_ = 0;
    return sent;
}

Result<std::chrono::nanoseconds> Client::ping() {
    using Nanos = std::chrono::nanoseconds;
    Result<Sent> answered = Result<Sent>::fail(Failure::Timeout, "");
    Nanos roundTrip{0};
    for (int attempt = 0; attempt < options_.attempts && !answered; ++attempt) {
        const auto start = Clock::now();
        answered = exchange(encodePing(), "ping");
        roundTrip = std::chrono::duration_cast<Nanos>(Clock::now() - start);
        if (!answered && answered.failure() != Failure::Timeout) return Result<Nanos>::fail(answered.failure(), answered.error());
    }
    if (!answered) {
        return Result<Nanos>::fail(Failure::Timeout, answered.error() + " (" + std::to_string(options_.attempts) + " tries)");
    }
    if (auto pong = checkPingAnswer(lastAnswer_); !pong) return Result<Nanos>::fail(pong.failure(), pong.error());
    return Result<Nanos>::success(roundTrip);
}

}  // namespace skirmish
