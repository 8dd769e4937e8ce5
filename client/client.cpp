/*
 * Turns the event-driven Connection into calls that block. A call that expects an answer empties
 * the queue, sends through the connection, then sits in awaitEvent, which alternates between
 * polling and sleeping on the socket until a fitting event or a deadline. The event then becomes a
 * Result. Requests without an answer are passed straight on. Since time-outs and join resends
 * happen only inside a poll, they make progress only while one of the waiting calls runs.
 */
#include "client/client.h"

#include <algorithm>
#include <utility>

#include "client/answers.h"
#include "platform/address_text.h"

namespace skirmish {

using Clock = std::chrono::steady_clock;

Result<Client> Client::open(const std::string& host, uint16_t port, ClientOptions options) {
    Address server;
    std::string error;
    if (!resolveAddress(host, port, &server, &error)) return Result<Client>::fail(Failure::UnknownHost, error);
    return open(server, options);
}

Result<Client> Client::open(const Address& server, ClientOptions options) {
    // The connection corrects its own copy in the same way; this one drives the loop in ping, the
    // limit in join and the texts. With 0 attempts, ping would report a time-out without sending
    // anything.
    if (options.attempts < 1) options.attempts = 1;
    Result<Connection> connection =
        Connection::open(server, ConnectionOptions{options.timeoutMs, options.attempts, options.localPort});
    if (!connection) return Result<Client>::fail(connection.failure(), connection.error());
    return Result<Client>::success(Client(*std::move(connection), options));
}

Client::Client(Client&& other) noexcept = default;
Client& Client::operator=(Client&& other) noexcept = default;
Client::~Client() = default;

std::string Client::serverText() const { return addressText(server()); }

// One poll may stop early because its array is full or its datagram limit is reached, so it is
// repeated until the connection says the socket is empty. Time-outs that fall due meanwhile are
// thrown away as well.
void Client::dropQueued() {
    ClientEvent events[4];
    do {
        connection_.poll(events, 4, Clock::now());
    } while (!connection_.drained());
}

// The poll comes before the deadline check, so an answer already queued is found even when the
// deadline has passed.
bool Client::awaitEvent(bool (*wanted)(EventKind), Clock::time_point deadline, ClientEvent* event) {
    while (true) {
        const auto now = Clock::now();
        // Takes one event at a time, so whatever follows the wanted one stays queued in the
        // socket. The bytes are copied at once, because the connection overwrites them with the
        // next datagram.
        if (connection_.poll(event, 1, now) == 1) {
            const auto answer = connection_.lastAnswer();
            lastAnswer_.assign(answer.begin(), answer.end());
            if (wanted(event->kind)) return true;
            continue;
        }
        if (now >= deadline) return false;
        // Until something arrives, or the next time-out the connection hands out.
        const auto until = std::min(deadline, connection_.nextDeadline());
        // Rounded up, and at least 1 ms. A poll can return nothing although a deadline is already
        // past, for instance when a join could not be resent; a wait of 0 would then spin.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const UdpSocket sock = socket();
        bool ready = false;
        udpWaitAny(&sock, 1, &ready, static_cast<int>(std::max<int64_t>(wait, 1)));
    }
}

namespace {

template <typename T>
Result<T> failWith(const ClientEvent& event) {
    // Time-outs are dealt with by the callers before they get here, so what the chain does not
    // name is a malformed answer.
    const Failure failure = event.kind == EventKind::ServerFull         ? Failure::ServerFull
                            : event.kind == EventKind::SocketError      ? Failure::Socket
                            : event.kind == EventKind::NothingListening ? Failure::Refused
                                                                        : Failure::Malformed;
    return Result<T>::fail(failure, event.text);
}

}  // namespace

Result<int> Client::join() {
    dropQueued();
    const auto start = Clock::now();
    if (auto sent = connection_.join(start); !sent) return Result<int>::fail(sent.failure(), sent.error());
    ClientEvent event;
    // One time-out longer than the connection needs. With 3 attempts of 500 ms its JoinTimeout is
    // due after about 1500 ms and this limit at 2000 ms, so the limit is only a backstop.
    const auto limit = start + (options_.attempts + 1) * std::chrono::milliseconds(options_.timeoutMs);
    const bool answered = awaitEvent(
        [](EventKind k) {
            return k == EventKind::Joined || k == EventKind::ServerFull || k == EventKind::Malformed ||
                   k == EventKind::JoinTimeout || k == EventKind::SocketError || k == EventKind::NothingListening;
        },
        limit, &event);
    if (!answered || event.kind == EventKind::JoinTimeout) {
        return Result<int>::fail(Failure::Timeout, "no answer to join from " + serverText() + " within " +
                                                       std::to_string(options_.timeoutMs) + " ms (" +
                                                       std::to_string(options_.attempts) + " tries)");
    }
    if (event.kind != EventKind::Joined) return failWith<int>(event);
    return Result<int>::success(event.id);
}

Result<Sent> Client::useId(int id) { return connection_.useId(id); }

Result<Update> Client::report(uint8_t state, float x, float y, float z) {
    // Checked before the queue is emptied, so a call without an id changes nothing.
    if (id() == 0) return Result<Update>::fail(Failure::Usage, "report needs a player id: join first");
    dropQueued();
    if (auto sent = connection_.report(state, x, y, z); !sent) return Result<Update>::fail(sent.failure(), sent.error());
    ClientEvent event;
    // The connection keeps no timer for reports, so the deadline given here is the only one, and
    // no second report is sent.
    const bool answered = awaitEvent(
        [](EventKind k) {
            return k == EventKind::Update || k == EventKind::Malformed || k == EventKind::SocketError ||
                   k == EventKind::NothingListening;
        },
        Clock::now() + std::chrono::milliseconds(options_.timeoutMs), &event);
    if (!answered) {
        return Result<Update>::fail(Failure::Timeout, "no answer to report from " + serverText() + " within " +
                                                          std::to_string(options_.timeoutMs) + " ms");
    }
    if (event.kind == EventKind::SocketError || event.kind == EventKind::NothingListening) return failWith<Update>(event);
    // A Malformed event also comes this way: decoding the stored bytes again gives either the
    // Update or the decoder's own failure.
    return decodeUpdate(lastAnswer_);
}

Result<Sent> Client::shoot(float x, float y, float z) { return connection_.shoot(x, y, z); }
Result<Sent> Client::hit(int victim, int damage) { return connection_.hit(victim, damage); }
Result<Sent> Client::respawn(uint8_t arg) { return connection_.respawn(arg); }
Result<Sent> Client::quit() { return connection_.quit(); }

Result<std::chrono::nanoseconds> Client::ping() {
    using Nanos = std::chrono::nanoseconds;
    for (int attempt = 0; attempt < options_.attempts; ++attempt) {
        dropQueued();
        const auto start = Clock::now();
        if (auto sent = connection_.ping(start); !sent) return Result<Nanos>::fail(sent.failure(), sent.error());
        ClientEvent event;
        // The connection gives up on a ping after one time-out, and that event normally ends the
        // wait. The longer limit, 1100 ms for a time-out of 500, only catches the case where it
        // does not come.
        const bool answered = awaitEvent(
            [](EventKind k) {
                return k == EventKind::Pong || k == EventKind::PingTimeout || k == EventKind::Malformed ||
                       k == EventKind::SocketError || k == EventKind::NothingListening;
            },
            start + 2 * std::chrono::milliseconds(options_.timeoutMs) + std::chrono::milliseconds(100), &event);
        if (answered && event.kind == EventKind::Pong) return Result<Nanos>::success(Nanos(event.roundTripNs));
        // Only silence leads to another attempt. A refusal, a socket error or a wrong answer ends
        // the call at once.
        if (answered && event.kind != EventKind::PingTimeout) return failWith<Nanos>(event);
    }
    return Result<Nanos>::fail(Failure::Timeout, "no answer to ping from " + serverText() + " within " +
                                                     std::to_string(options_.timeoutMs) + " ms (" +
                                                     std::to_string(options_.attempts) + " tries)");
}

}  // namespace skirmish
