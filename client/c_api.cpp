// The C API of skirmish.h over the non-blocking Connection. Every entry point
// catches everything: no exception crosses into the caller's C or managed code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/connection.h"
#include "platform/address_text.h"
#include "skirmish.h"

// The handle C callers hold. It owns the connection, so deleting it closes the socket. lastError
// changes only when a call fails with a text; a later success does not clear it.
struct skirmish_client {
    explicit skirmish_client(skirmish::Connection c) : connection(std::move(c)) {}
    skirmish::Connection connection;
    std::string lastError;
    // Events are decoded here, then copied out in the C layout.
    skirmish::ClientEvent scratch[8];
};

namespace skirmish {

namespace {

// Opening and sending fail with Usage or Socket, which have statuses of their own. Protocol
// outcomes such as a full server do not come through here: they reach the caller as events from
// skirmish_poll.
int statusOf(Failure failure) {
    switch (failure) {
        case Failure::None: return SKIRMISH_OK;
        case Failure::Usage: return SKIRMISH_ERROR_ARGUMENT;
        case Failure::Socket: return SKIRMISH_ERROR_SOCKET;
        default: return SKIRMISH_ERROR_INTERNAL;
    }
}

// Runs `call` and turns its Result or any exception into a status; the text of
// a failure is kept as the client's last error.
template <typename Call>
int guarded(skirmish_client* client, Call call) {
    // Checked before the try, since without a client there is nowhere to keep a text. A call that
    // throws leaves the previous lastError in place, so only the returned status tells of it.
    if (client == nullptr) return SKIRMISH_ERROR_ARGUMENT;
    try {
        const Result<Sent> result = call(client->connection);
        if (result) return SKIRMISH_OK;
        client->lastError = result.error();
        return statusOf(result.failure());
    } catch (const std::bad_alloc&) {
        return SKIRMISH_ERROR_MEMORY;
    } catch (...) {
        return SKIRMISH_ERROR_INTERNAL;
    }
}

// A null buffer or a size of 0 means the caller wants no text. Otherwise snprintf cuts the text to
// fit and ends it with a zero: a size of 8 keeps 7 characters.
void writeError(char* error, int32_t size, const std::string& text) {
    if (error != nullptr && size > 0) std::snprintf(error, static_cast<size_t>(size), "%s", text.c_str());
}

// Zeroing comes first, so the array slots past player_count and bullet_count hold zeros rather
// than what the caller's memory held. A new EventKind needs a case in the switch: without one,
// kind would stay at the 0 written here.
void toC(const ClientEvent& from, skirmish_event* to) {
    std::memset(to, 0, sizeof *to);
    switch (from.kind) {
        case EventKind::Joined: to->kind = SKIRMISH_EVENT_JOINED; break;
        case EventKind::ServerFull: to->kind = SKIRMISH_EVENT_SERVER_FULL; break;
        case EventKind::Update: to->kind = SKIRMISH_EVENT_UPDATE; break;
        case EventKind::Pong: to->kind = SKIRMISH_EVENT_PONG; break;
        case EventKind::JoinTimeout: to->kind = SKIRMISH_EVENT_JOIN_TIMEOUT; break;
        case EventKind::PingTimeout: to->kind = SKIRMISH_EVENT_PING_TIMEOUT; break;
        case EventKind::NothingListening: to->kind = SKIRMISH_EVENT_NOTHING_LISTENING; break;
        case EventKind::Malformed: to->kind = SKIRMISH_EVENT_MALFORMED; break;
        case EventKind::SocketError: to->kind = SKIRMISH_EVENT_SOCKET_ERROR; break;
    }
    to->player_id = from.id;
    to->round_trip_ns = from.roundTripNs;
    to->error_code = from.errorCode;
    const UpdateView& u = from.update;
    to->has_health = u.hasHealth;
    to->health = u.health;
    to->has_score = u.hasScore;
    to->score = u.score;
    to->player_count = u.playerCount;
    to->bullet_count = u.bulletCount;
    for (int i = 0; i < u.playerCount; ++i) {
        to->players[i] = skirmish_player{u.players[i].id, u.players[i].state, u.players[i].x, u.players[i].y,
                                         u.players[i].z};
    }
    for (int i = 0; i < u.bulletCount; ++i) {
        to->bullets[i] = skirmish_bullet{u.bullets[i].shooter, u.bullets[i].x, u.bullets[i].y, u.bullets[i].z};
    }
    // The copy below takes the whole buffer, terminator included, so the two arrays must have the
    // same size. Changing one alone stops the build here.
    static_assert(sizeof to->text == sizeof from.text);
    std::memcpy(to->text, from.text, sizeof to->text);
}

}  // namespace

}  // namespace skirmish

using skirmish::Connection;
using skirmish::Result;
using skirmish::Sent;

extern "C" {

// Takes the values from ConnectionOptions, so the C defaults follow the C++ ones without a second
// list.
void skirmish_options_default(skirmish_options* options) {
    if (options == nullptr) return;
    const skirmish::ConnectionOptions defaults;
    options->timeout_ms = defaults.timeoutMs;
    options->join_attempts = defaults.joinAttempts;
    options->local_port = defaults.localPort;
}

// Works in the order argument checks, host lookup, socket, handle, and each failure returns its
// own status with a text in `error` where one is known. The out pointer is cleared before anything
// can fail, so after a failure the caller holds null, which skirmish_close accepts.
int skirmish_open(const char* host, uint16_t port, const skirmish_options* options, skirmish_client** out,
                  char* error, int32_t error_size) {
    if (out == nullptr) return SKIRMISH_ERROR_ARGUMENT;
    *out = nullptr;
    try {
        if (host == nullptr) {
            skirmish::writeError(error, error_size, "no host given");
            return SKIRMISH_ERROR_ARGUMENT;
        }
        skirmish_options chosen;
        skirmish_options_default(&chosen);
        // The caller's struct replaces the defaults as a whole, with no merging of fields. To
        // change one option, a caller fills the struct with skirmish_options_default first.
        if (options != nullptr) chosen = *options;
        // Connection would silently raise such values to its minimum, 0 attempts to 1 for example.
        // Here they are refused, so that the caller learns of the mistake.
        if (chosen.timeout_ms < 0 || chosen.join_attempts < 1) {
            skirmish::writeError(error, error_size,
                                 "bad options: timeout_ms " + std::to_string(chosen.timeout_ms) + " (0 or more), join_attempts " +
                                     std::to_string(chosen.join_attempts) + " (1 or more)");
            return SKIRMISH_ERROR_ARGUMENT;
        }
        skirmish::Address server;
        std::string why;
        if (!skirmish::resolveAddress(host, port, &server, &why)) {
            skirmish::writeError(error, error_size, why);
            return SKIRMISH_ERROR_HOST;
        }
        auto connection = Connection::open(server,
                                           skirmish::ConnectionOptions{chosen.timeout_ms, chosen.join_attempts, chosen.local_port});
        if (!connection) {
            skirmish::writeError(error, error_size, connection.error());
            return skirmish::statusOf(connection.failure());
        }
        *out = new skirmish_client(std::move(connection.value()));
        // Empties the buffer on success, so that it holds no text from an earlier try.
        skirmish::writeError(error, error_size, "");
        return SKIRMISH_OK;
    } catch (const std::bad_alloc&) {
        skirmish::writeError(error, error_size, "out of memory");
        return SKIRMISH_ERROR_MEMORY;
    } catch (...) {
        return SKIRMISH_ERROR_INTERNAL;
    }
}

// Closes the socket but sends nothing: a player who should leave the match calls skirmish_quit
// first. Null is accepted, since deleting it does nothing.
void skirmish_close(skirmish_client* client) { delete client; }

// Returns once the datagram is sent. The id, a refusal or a time-out comes later as an event, and
// resending happens only inside skirmish_poll, so the caller has to keep polling.
int skirmish_join(skirmish_client* client) {
    return skirmish::guarded(client, [](Connection& c) { return c.join(); });
}

int skirmish_report(skirmish_client* client, uint8_t state, float x, float y, float z) {
    return skirmish::guarded(client, [&](Connection& c) { return c.report(state, x, y, z); });
}

int skirmish_shoot(skirmish_client* client, float x, float y, float z) {
    return skirmish::guarded(client, [&](Connection& c) { return c.shoot(x, y, z); });
}

// Both numbers arrive as 32 bits and are range-checked by Connection::hit before they are narrowed
// to a byte. A damage of 200 thus gives SKIRMISH_ERROR_ARGUMENT instead of wrapping to -56.
int skirmish_hit(skirmish_client* client, int32_t victim, int32_t damage) {
    return skirmish::guarded(client, [&](Connection& c) { return c.hit(victim, damage); });
}

int skirmish_respawn(skirmish_client* client, uint8_t argument) {
    return skirmish::guarded(client, [&](Connection& c) { return c.respawn(argument); });
}

int skirmish_quit(skirmish_client* client) {
    return skirmish::guarded(client, [](Connection& c) { return c.quit(); });
}

int skirmish_ping(skirmish_client* client) {
    return skirmish::guarded(client, [](Connection& c) { return c.ping(); });
}

int skirmish_poll(skirmish_client* client, skirmish_event* events, int32_t capacity) {
    // A null array is allowed with a capacity of 0: the loop then does not run, the connection is
    // left alone and the result is 0.
    if (client == nullptr || (events == nullptr && capacity > 0) || capacity < 0) {
        if (client != nullptr) client->lastError = "poll needs an array of events and a capacity of 0 or more";
        return SKIRMISH_ERROR_ARGUMENT;
    }
    try {
        int total = 0;
        const int chunk = static_cast<int>(sizeof client->scratch / sizeof client->scratch[0]);
        while (total < capacity) {
            // Works in batches the size of scratch: a capacity of 20 asks for 8, 8 and then 4. A
            // batch that comes back short ends the loop, because nothing more is ready or the
            // connection reached its limit of datagrams for one poll; what is left waits for the
            // next call.
            const int want = std::min(chunk, capacity - total);
            const int got = client->connection.poll(client->scratch, want);
            // Each batch is copied before the next poll overwrites scratch; total shifts it behind
            // the events already delivered.
            for (int i = 0; i < got; ++i) skirmish::toC(client->scratch[i], &events[total + i]);
            total += got;
            if (got < want) break;
        }
        return total;
    } catch (const std::bad_alloc&) {
        return SKIRMISH_ERROR_MEMORY;
    } catch (...) {
        return SKIRMISH_ERROR_INTERNAL;
    }
}

int skirmish_player_id(const skirmish_client* client) { return client == nullptr ? 0 : client->connection.id(); }

// For waiting in the caller's own event loop. The client still owns the socket, so the caller must
// not close it.
intptr_t skirmish_socket(const skirmish_client* client) {
    return client == nullptr ? -1 : client->connection.socket().handle;
}

// How long a caller may sleep on the socket before it has to poll again. -1 means that no join or
// ping is waiting, so only an arriving datagram matters; 0 means a deadline has passed and a poll
// is due.
int32_t skirmish_next_timeout_ms(const skirmish_client* client) {
    if (client == nullptr) return -1;
    const auto next = client->connection.nextDeadline();
    if (next == Connection::Clock::time_point::max()) return -1;
    // Rounded up: with 0.4 ms left the answer is 1. Rounding down would give 0 and make the caller
    // poll in a tight loop until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Connection::Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

// The texts are literals: they outlive every client and must not be freed.
const char* skirmish_status_text(int status) {
    switch (status) {
        case SKIRMISH_OK: return "SKIRMISH_OK: no error";
        case SKIRMISH_ERROR_ARGUMENT: return "SKIRMISH_ERROR_ARGUMENT: a null pointer, a bad value, or no player id yet";
        case SKIRMISH_ERROR_HOST: return "SKIRMISH_ERROR_HOST: the host could not be read or resolved";
        case SKIRMISH_ERROR_SOCKET: return "SKIRMISH_ERROR_SOCKET: a socket call failed";
        case SKIRMISH_ERROR_MEMORY: return "SKIRMISH_ERROR_MEMORY: out of memory";
        case SKIRMISH_ERROR_INTERNAL: return "SKIRMISH_ERROR_INTERNAL: a fault of the library";
        default: return "unknown skirmish status";
    }
}

// Points into the client's own string, so it holds only until another call fails on this client or
// the client is closed. A caller that needs the text longer copies it.
const char* skirmish_last_error(const skirmish_client* client) {
    return client == nullptr ? "no client" : client->lastError.c_str();
}

}  // extern "C"
