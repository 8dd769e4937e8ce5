/*
 * Drives one UDP socket without blocking and without a thread or timer of its own. Requests go out
 * at once; for joins and pings the send time is noted as well. All else happens in poll, which
 * reports a remembered refusal, then what the socket has queued, then expired waits, resending
 * joins on the way. Answers carry no request number, so they are told apart by length and order: a
 * single byte belongs to a ping or a join, other lengths to a report. Callers pass in the time,
 * which should not run backwards between calls.
 */
#include "client/connection.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "client/answers.h"
#include "platform/address_text.h"

namespace skirmish {

namespace {

std::string socketError(const char* what) {
    const int code = lastSocketError();
    return std::string(what) + " failed, error code " + std::to_string(code) + " (" + socketErrorText(code) + ")";
}

std::chrono::milliseconds timeoutOf(const ConnectionOptions& options) {
    return std::chrono::milliseconds(options.timeoutMs);
}

}  // namespace

Result<Connection> Connection::open(const Address& server, ConnectionOptions options) {
    if (const int code = netStartup(); code != 0) {
        return Result<Connection>::fail(Failure::Socket, "network start-up failed, error code " + std::to_string(code));
    }
    UdpSocket sock;
    if (!udpOpen(&sock, server.family)) {
        return Result<Connection>::fail(Failure::Socket, socketError("opening a UDP socket"));
    }
    std::string error;
    // The wildcard address has to be of the server's family, as a socket of one family cannot be
    // bound to an address of the other.
    const Address local = server.isV6() ? Address::v6(IPV6_ANY, options.localPort) : Address::v4(0, options.localPort);
    if (!udpBind(sock, local)) {
        // Connecting a UDP socket sends nothing, so success below does not show that a server is
        // there. A refusal surfaces only at a later send or receive.
        error = socketError(("binding the UDP socket to port " + std::to_string(options.localPort)).c_str());
    } else if (!udpConnect(sock, server)) {
        error = socketError(("connecting the UDP socket to " + addressText(server)).c_str());
    }
    // The text was made before this point because closing the socket may overwrite the system's
    // last error code.
    if (!error.empty()) {
        udpClose(sock);
        return Result<Connection>::fail(Failure::Socket, std::move(error));
    }
    return Result<Connection>::success(Connection(sock, server, options));
}

// join stores joinAttempts - 1 as the number of resends, so a value below 1 would make that count
// negative.
Connection::Connection(UdpSocket sock, const Address& server, ConnectionOptions options)
    : sock_(sock), server_(server), options_(options) {
    if (options_.joinAttempts < 1) options_.joinAttempts = 1;
    if (options_.timeoutMs < 0) options_.timeoutMs = 0;
}

Connection::Connection(Connection&& other) noexcept { *this = std::move(other); }

// Every field is moved by hand, so a new one must be added here or a move loses it. The old socket
// is closed first, and the source is left with an empty one, which its destructor then does not
// close.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        closeSocket();
        sock_ = std::exchange(other.sock_, UdpSocket{});
        server_ = other.server_;
        options_ = other.options_;
        id_ = other.id_;
        joinSentAt_ = other.joinSentAt_;
        joinAttemptsLeft_ = other.joinAttemptsLeft_;
        joinTries_ = other.joinTries_;
        for (int i = 0; i < MAX_PINGS_IN_FLIGHT; ++i) pingSentAt_[i] = other.pingSentAt_[i];
        pingFirst_ = other.pingFirst_;
        pingCount_ = other.pingCount_;
        refusedSeen_ = other.refusedSeen_;
        drained_ = other.drained_;
        std::memcpy(last_, other.last_, sizeof last_);
        lastLength_ = other.lastLength_;
    }
    return *this;
}

Connection::~Connection() { closeSocket(); }

void Connection::closeSocket() {
    // Resetting the handle afterwards makes a second call do nothing, so the socket is closed
    // exactly once.
    if (sock_.handle != UdpSocket{}.handle) udpClose(sock_);
    sock_ = UdpSocket{};
}

Result<Sent> Connection::send(const RequestBytes& request) {
    if (udpSend(sock_, request.bytes, request.length, server_)) return Result<Sent>::success(Sent{});
    // On a socket with a fixed peer the refusal of an earlier datagram can be
    // reported by this send instead of the next receive; this datagram is yet
    // to go.
    if (isRefusedSocketError(lastSocketError())) {
        // Remembered for the next poll, which turns it into a NothingListening event.
        refusedSeen_ = true;
        if (udpSend(sock_, request.bytes, request.length, server_)) return Result<Sent>::success(Sent{});
        // Refused twice still counts as sent: the caller hears of it through that event, as it
        // would had the refusal come with a receive. Other errors fail the call.
        if (isRefusedSocketError(lastSocketError())) return Result<Sent>::success(Sent{});
    }
    return Result<Sent>::fail(Failure::Socket, socketError(("sending to " + addressText(server_)).c_str()));
}

Result<Sent> Connection::needId(const char* what) const {
    if (id_ == 0) return Result<Sent>::fail(Failure::Usage, std::string(what) + " needs a player id: join first");
    return Result<Sent>::success(Sent{});
}

// Nothing is sent, so the server does not learn of the change until the next request.
Result<Sent> Connection::useId(int id) {
    if (!isPlayerId(id)) {
        return Result<Sent>::fail(Failure::Usage, "player id " + std::to_string(id) + " is outside 1 to 127");
    }
    id_ = id;
    return Result<Sent>::success(Sent{});
}

Result<Sent> Connection::join(Clock::time_point now) {
    auto sent = send(encodeJoin());
    if (!sent) return sent;
    // Recorded only after the send succeeded, so a failed call leaves a join that is already
    // waiting as it was. With 3 attempts, 2 resends remain. Calling join again while one waits
    // starts the count afresh.
    joinSentAt_ = now;
    joinAttemptsLeft_ = options_.joinAttempts - 1;
    joinTries_ = 1;
    return sent;
}

Result<Sent> Connection::report(uint8_t state, float x, float y, float z) {
    if (auto ok = needId("report"); !ok) return ok;
    // The narrowing loses nothing: a set id lies within 1 to 127.
    return send(encodeReport(static_cast<int8_t>(id_), state, x, y, z));
}

Result<Sent> Connection::shoot(float x, float y, float z) {
    if (auto ok = needId("shoot"); !ok) return ok;
    return send(encodeShot(static_cast<int8_t>(id_), x, y, z));
}

Result<Sent> Connection::hit(int victim, int damage) {
    if (auto ok = needId("hit"); !ok) return ok;
    // Both values are checked as int, because the casts below would hide a mistake: a damage of
    // 300 would go out as 44.
    if (!isPlayerId(victim)) {
        return Result<Sent>::fail(Failure::Usage, "victim id " + std::to_string(victim) + " is outside 1 to 127");
    }
    if (damage < -128 || damage > 127) {
        return Result<Sent>::fail(Failure::Usage, "damage " + std::to_string(damage) + " is outside -128 to 127");
    }
    return send(encodeHit(static_cast<int8_t>(victim), static_cast<int8_t>(damage), static_cast<int8_t>(id_)));
}

Result<Sent> Connection::respawn(uint8_t arg) {
    if (auto ok = needId("respawn"); !ok) return ok;
    return send(encodeRespawn(static_cast<int8_t>(id_), arg));
}

Result<Sent> Connection::quit() {
    if (auto ok = needId("quit"); !ok) return ok;
    auto sent = send(encodeQuit(static_cast<int8_t>(id_)));
    // The id is dropped only when the datagram went out, so a failed quit can be repeated.
    if (sent) id_ = 0;
    return sent;
}

Result<Sent> Connection::ping(Clock::time_point now) {
    // The send times form a ring, oldest at pingFirst_. A full ring refuses the new ping, since
    // overwriting a slot would lose the time of one still waiting.
    if (pingCount_ == MAX_PINGS_IN_FLIGHT) {
        return Result<Sent>::fail(Failure::Usage, std::to_string(MAX_PINGS_IN_FLIGHT) +
                                                      " pings already wait for their answers: poll first");
    }
    auto sent = send(encodePing());
    if (!sent) return sent;
    // The first free slot lies pingCount_ places behind the oldest. In a ring of 4 with the oldest
    // at 3 and 2 waiting, that is (3 + 2) % 4 = 1.
    pingSentAt_[(pingFirst_ + pingCount_) % MAX_PINGS_IN_FLIGHT] = now;
    ++pingCount_;
    return sent;
}

Connection::Clock::time_point Connection::nextDeadline() const {
    auto next = Clock::time_point::max();
    if (joinPending()) next = joinSentAt_ + timeoutOf(options_);
    // All pings share one time-out and are stored in sending order, so the oldest expires first
    // and the others need no look. If nothing waits, the result stays at the maximum.
    if (pingCount_ > 0 && pingSentAt_[pingFirst_] + timeoutOf(options_) < next) {
        next = pingSentAt_[pingFirst_] + timeoutOf(options_);
    }
    return next;
}

// Produces at most one event, and poll calls it until it returns false. An expired join is resent
// while attempts remain, which makes no event; only the last expiry does.
bool Connection::timeoutEvent(ClientEvent* event, Clock::time_point now) {
    const auto timeout = timeoutOf(options_);
    while (joinPending() && now >= joinSentAt_ + timeout) {
        if (joinAttemptsLeft_ > 0) {
            // The server hands a repeated join from this address the same id.
            if (!send(encodeJoin())) break;  // the failure of one send is no verdict; the next poll tries again
            // The new wait counts from now, not from the missed deadline, so a caller that polls
            // late does not send a burst. With a time-out of 0 the condition holds again at once,
            // and all tries go out in one call.
            --joinAttemptsLeft_;
            ++joinTries_;
            joinSentAt_ = now;
            continue;
        }
        // The default time point stands for no join waiting, so the event is given once.
        joinSentAt_ = Clock::time_point{};
        event->kind = EventKind::JoinTimeout;
        std::snprintf(event->text, sizeof event->text, "no answer to join from %s after %d tries, %d ms each",
                      addressText(server_).c_str(), options_.joinAttempts, options_.timeoutMs);
        return true;
    }
    // Removes just the oldest ping; when several have expired, each gets its own event from a
    // further call.
    if (pingCount_ > 0 && now >= pingSentAt_[pingFirst_] + timeout) {
        pingFirst_ = (pingFirst_ + 1) % MAX_PINGS_IN_FLIGHT;
        --pingCount_;
        event->kind = EventKind::PingTimeout;
        std::snprintf(event->text, sizeof event->text, "no answer to ping from %s within %d ms",
                      addressText(server_).c_str(), options_.timeoutMs);
        return true;
    }
    return false;
}

// The two results are separate: the return value says whether to go on reading, `produced` whether
// the event was filled. A datagram that is skipped gives true without an event.
bool Connection::receiveEvent(ClientEvent* event, Clock::time_point now, bool* produced) {
    *produced = false;
    uint8_t buf[CONNECTION_RECEIVE_CAPACITY];
    Address from;
    const int got = udpReceive(sock_, buf, sizeof buf, &from, 0);
    if (got == UDP_WOULD_BLOCK) return false;
    if (got < 0) {
        const int code = lastSocketError();
        // A refusal is a single condition in the queue, with datagrams possibly behind it, so
        // reading goes on.
        if (isRefusedSocketError(code)) {
            event->kind = EventKind::NothingListening;
            std::snprintf(event->text, sizeof event->text, "nothing is listening on %s",
                          addressText(server_).c_str());
            *produced = true;
            return true;
        }
        if (isTransientSocketError(code)) return true;  // one datagram's trouble: look at the next
        // A lasting error ends the reading. Returning false makes poll mark the socket as drained,
        // so a caller looping until then does not loop forever on the same error.
        event->kind = EventKind::SocketError;
        event->errorCode = code;
        std::snprintf(event->text, sizeof event->text, "receiving from %s failed, error code %d (%s)",
                      addressText(server_).c_str(), code, socketErrorText(code).c_str());
        *produced = true;
        return false;
    }
    // The server answers from its own port; the address it answers from can
    // differ from the one asked on a host with several.
    if (from.port != server_.port) return true;

    // The raw bytes are kept for lastAnswer before any decoding, so malformed answers can be
    // inspected too.
    std::memcpy(last_, buf, static_cast<size_t>(got));
    lastLength_ = got;
    const std::span<const uint8_t> answer(buf, static_cast<size_t>(got));
    // Tested before the join, even while one waits: read as a signed id this byte is -64, so it
    // cannot be a join's answer.
    if (got == 1 && buf[0] == PING_REPLY) {
        if (pingCount_ == 0) return true;  // its ping timed out already
        event->kind = EventKind::Pong;
        // The pong is credited to the oldest waiting ping. The time ends at the poll's now, so it
        // includes how long the answer lay in the queue.
        event->roundTripNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pingSentAt_[pingFirst_]).count();
        pingFirst_ = (pingFirst_ + 1) % MAX_PINGS_IN_FLIGHT;
        --pingCount_;
        *produced = true;
        return true;
    }
    if (got == 1 && !joinPending() && pingCount_ > 0) {
        // Not a pong, and no join waits: the answer to the oldest ping is wrong.
        pingFirst_ = (pingFirst_ + 1) % MAX_PINGS_IN_FLIGHT;
        --pingCount_;
        event->kind = EventKind::Malformed;
        std::snprintf(event->text, sizeof event->text, "%s", checkPingAnswer(answer).error().c_str());
        *produced = true;
        return true;
    }
    if (got == 1) {
        if (!joinPending()) return true;  // a second answer to a repeated join
        // The wait ends before the answer is judged, so a wrong byte or a full server stops the
        // resends as well.
        joinSentAt_ = Clock::time_point{};
        joinAttemptsLeft_ = 0;
        const Result<int> id = parseJoinAnswer(answer);
        if (id) {
            id_ = id.value();
            event->kind = EventKind::Joined;
            event->id = id_;
        } else {
            event->kind = id.failure() == Failure::ServerFull ? EventKind::ServerFull : EventKind::Malformed;
            std::snprintf(event->text, sizeof event->text, "%s", id.error().c_str());
        }
        *produced = true;
        return true;
    }
    // With decoding off, the event says only that an answer came, without checking it; the caller
    // takes the bytes from lastAnswer.
    if (!options_.decodeUpdates) {
        event->kind = EventKind::Update;
    } else {
        event->kind = decodeUpdateView(answer, &event->update, event->text, sizeof event->text) ? EventKind::Update
                                                                                                  : EventKind::Malformed;
    }
    *produced = true;
    return true;
}

int Connection::poll(ClientEvent* out, int capacity, Clock::time_point now) {
    int count = 0;
    // The flag is cleared only when there is room for the event, so a poll with capacity 0 does
    // not lose it.
    if (refusedSeen_ && count < capacity) {
        refusedSeen_ = false;
        out[count] = ClientEvent{};
        out[count].kind = EventKind::NothingListening;
        std::snprintf(out[count].text, sizeof out[count].text, "nothing is listening on %s",
                      addressText(server_).c_str());
        ++count;
    }
    // What is queued arrived before this poll: it goes first, so that an
    // answer waiting on the socket is never reported as a time-out.
    drained_ = false;
    // The limit keeps a steady stream of datagrams from holding the caller here. Skipped ones
    // count towards it too. When the limit or the capacity ends the loop, drained_ stays false,
    // which tells the caller that more may be queued.
    for (int taken = 0; taken < MAX_DATAGRAMS_PER_POLL && count < capacity; ++taken) {
        bool produced = false;
        // The slot is reset on each round, since count does not advance past a skipped datagram
        // and the caller's array may hold old events.
        out[count] = ClientEvent{};
        const bool more = receiveEvent(&out[count], now, &produced);
        if (produced) ++count;
        if (!more) {
            drained_ = true;
            break;
        }
    }
    // Time-outs use the room that is left. When the array is already full, they and the join
    // resends wait for the next poll. The last slot tried may be reset without being counted, so
    // only the first `count` entries have meaning.
    while (count < capacity) {
        out[count] = ClientEvent{};
        if (!timeoutEvent(&out[count], now)) break;
        ++count;
    }
    return count;
}

}  // namespace skirmish
