#pragma once
// One player's connection without waiting: every request goes out at once, and
// answers are taken from the socket only when the game polls, decoded into
// events. Nothing is allocated per call once the connection is open.
//
// It is the one engine under every client: Client's blocking calls wait on it,
// the C API wraps it, the swarm's bots drive it. So the socket is opened here
// only (open), what comes back is filtered here only (poll: datagrams from the
// server's port, each told apart by its shape), and a join is retried here
// only (joinAttempts joins timeoutMs apart).
//
// Replies carry no sequence number, but their shapes tell them apart: one byte
// 0xC0 answers a ping, one byte 1 to 127 answers a join, anything else is an
// update reply (an empty datagram too); one other byte while a ping and no
// join waits is a malformed answer to the ping. A pong is matched to the oldest ping
// still waiting; a late answer after its time-out is dropped.
#include <chrono>
#include <cstdint>
#include <span>

#include "client/client_event.h"
#include "client/result.h"
#include "platform/platform.h"
#include "protocol/requests.h"

namespace skirmish {

struct ConnectionOptions {
    int timeoutMs = 500;     // wait for one answer to a join or a ping
    int joinAttempts = 3;    // joins sent before JoinTimeout; a repeated join gets the same id
    uint16_t localPort = 0;  // the port to send from; 0 lets the OS pick one
    // False for a caller that only counts the answers: an update reply comes as
    // an Update event with its view left empty, its bytes in lastAnswer().
    bool decodeUpdates = true;
};

// Pings that may wait for their answers at the same time.
constexpr int MAX_PINGS_IN_FLIGHT = 16;
// Datagrams one poll takes from the socket at most, so that a flood cannot hold
// the game's frame.
constexpr int MAX_DATAGRAMS_PER_POLL = 64;

// Big enough that a reply over REPLY_BUFFER_SIZE arrives whole enough to be
// seen as too long instead of being cut to a valid size.
constexpr int CONNECTION_RECEIVE_CAPACITY = 2 * REPLY_BUFFER_SIZE;

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    // Opens and binds a UDP socket for the server (an address already resolved)
    // and fixes its peer, so that "nothing listening" is seen.
    static Result<Connection> open(const Address& server, ConnectionOptions options = {});
    // Takes over a socket the caller opened; it is closed with the connection.
    Connection(UdpSocket sock, const Address& server, ConnectionOptions options);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Sends a join; polls give Joined, ServerFull or, after joinAttempts sends
    // timeoutMs apart, JoinTimeout.
    Result<Sent> join(Clock::time_point now = Clock::now());
    // Sends a report; its answer comes as an Update event.
    Result<Sent> report(uint8_t state, float x, float y, float z);
    Result<Sent> shoot(float x, float y, float z);
    Result<Sent> hit(int victim, int damage);  // this player is the shooter; damage -128 to 127
    Result<Sent> respawn(uint8_t arg);
    Result<Sent> quit();  // and forgets the id
    // Sends a ping; polls give Pong or PingTimeout.
    Result<Sent> ping(Clock::time_point now = Clock::now());

    // Fills out[0..capacity) with what happened since the last poll: the
    // answers queued on the socket (at most MAX_DATAGRAMS_PER_POLL), then the
    // time-outs that fell due by `now` (resending a join that has attempts
    // left). Never waits. Returns the count; what did not fit stays for the
    // next poll.
    int poll(ClientEvent* out, int capacity, Clock::time_point now = Clock::now());

    // The id this connection acts for, 0 before Joined.
    int id() const { return id_; }
    // Acts for `id` (1 to 127) without joining.
    Result<Sent> useId(int id);
    bool joinPending() const { return joinSentAt_ != Clock::time_point{}; }
    // The joins sent for the last join() so far: 1 when its answer came to the
    // first, so that the answer's round trip is unambiguous.
    int joinTries() const { return joinTries_; }
    int pingsPending() const { return pingCount_; }
    // Whether the last poll took everything queued on the socket; false when it
    // stopped at its capacity or at MAX_DATAGRAMS_PER_POLL.
    bool drained() const { return drained_; }
    // The earliest moment a poll has a time-out to hand out (time_point::max() when none).
    Clock::time_point nextDeadline() const;

    UdpSocket socket() const { return sock_; }
    const Address& server() const { return server_; }
    const ConnectionOptions& options() const { return options_; }
    // The bytes of the last datagram a poll took from the server, until the next poll.
    std::span<const uint8_t> lastAnswer() const { return {last_, static_cast<size_t>(lastLength_)}; }
    // Sends any encoded request as it is.
    Result<Sent> send(const RequestBytes& request);

private:
    Result<Sent> needId(const char* what) const;
    bool timeoutEvent(ClientEvent* event, Clock::time_point now);
    // Takes one datagram; false when nothing more is to be had this poll.
    bool receiveEvent(ClientEvent* event, Clock::time_point now, bool* produced);
    void closeSocket();

    UdpSocket sock_;
    Address server_;
    ConnectionOptions options_;
    int id_ = 0;
    // The join in progress: when the last one went out, and the resends left.
    Clock::time_point joinSentAt_{};
    int joinAttemptsLeft_ = 0;
    int joinTries_ = 0;
    // Pings waiting for their answers, oldest first, in a ring.
    Clock::time_point pingSentAt_[MAX_PINGS_IN_FLIGHT];
    int pingFirst_ = 0, pingCount_ = 0;
    // A send saw the refusal meant for a receive; the next poll reports it.
    bool refusedSeen_ = false;
    bool drained_ = false;
    uint8_t last_[CONNECTION_RECEIVE_CAPACITY] = {};
    int lastLength_ = 0;
};

}  // namespace skirmish
