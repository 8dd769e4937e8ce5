/* skirmish.h: the match server's client library for C and for any engine that
 * binds C (C99; no C++ needed by the caller).
 *
 * One skirmish_client is one player's connection over its own UDP socket.
 * Nothing here waits: requests go out at once, and the server's answers are
 * decoded into events when the game calls skirmish_poll, typically once a
 * frame. Joins and pings time out by themselves (see skirmish_options).
 *
 * Threading: a client may be used from any thread, but from one at a time;
 * calls on one client must not overlap (guard it with a lock if several
 * threads share it). Different clients are independent and may be driven from
 * different threads at once. No call keeps a pointer it was given.
 *
 * Errors: calls return SKIRMISH_OK (0) or a negative skirmish_status;
 * skirmish_status_text names the code and skirmish_last_error gives the text
 * of the client's last failure, with the value that failed. */
#ifndef SKIRMISH_H
#define SKIRMISH_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SKIRMISH_BUILDING_DLL)
#    define SKIRMISH_API __declspec(dllexport)
#  elif defined(SKIRMISH_STATIC)
#    define SKIRMISH_API
#  else
#    define SKIRMISH_API __declspec(dllimport)
#  endif
#elif defined(SKIRMISH_BUILDING_DLL)
#  define SKIRMISH_API __attribute__((visibility("default")))
#else
#  define SKIRMISH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct skirmish_client skirmish_client;

typedef enum skirmish_status {
    SKIRMISH_OK = 0,
    SKIRMISH_ERROR_ARGUMENT = -1, /* a null pointer, a bad value, or no player id yet */
    SKIRMISH_ERROR_HOST = -2,     /* the host could not be read or resolved */
    SKIRMISH_ERROR_SOCKET = -3,   /* a socket call failed */
    SKIRMISH_ERROR_MEMORY = -4,   /* out of memory */
    SKIRMISH_ERROR_INTERNAL = -5  /* anything else (a fault of the library) */
} skirmish_status;

typedef struct skirmish_options {
    int32_t timeout_ms;    /* wait for one answer to a join or a ping (default 500) */
    int32_t join_attempts; /* joins sent before SKIRMISH_EVENT_JOIN_TIMEOUT (default 3) */
    uint16_t local_port;   /* the port to send from; 0 lets the OS pick (default) */
} skirmish_options;

typedef enum skirmish_event_kind {
    SKIRMISH_EVENT_JOINED = 1,            /* player_id holds the id handed out */
    SKIRMISH_EVENT_SERVER_FULL = 2,       /* the join was answered: every id is taken */
    SKIRMISH_EVENT_UPDATE = 3,            /* a report's answer: health, score, players, bullets */
    SKIRMISH_EVENT_PONG = 4,              /* a ping's answer: round_trip_ns */
    SKIRMISH_EVENT_JOIN_TIMEOUT = 5,      /* no answer to the join after every attempt */
    SKIRMISH_EVENT_PING_TIMEOUT = 6,      /* no answer to a ping within timeout_ms */
    SKIRMISH_EVENT_NOTHING_LISTENING = 7, /* the server's address refused a datagram */
    SKIRMISH_EVENT_MALFORMED = 8,         /* an answer that breaks the formats: text */
    SKIRMISH_EVENT_SOCKET_ERROR = 9       /* a receive failed: error_code, text */
} skirmish_event_kind;

/* A reply holds at most this many player and bullet entries together. */
#define SKIRMISH_MAX_ENTRIES 21
/* The state character of a player who is dead or has not spawned yet. */
#define SKIRMISH_DEAD_STATE 0xFF
#define SKIRMISH_EVENT_TEXT_SIZE 160

typedef struct skirmish_player {
    int32_t id; /* 1 to 127 */
    int32_t state; /* the state character, 0 to 255; SKIRMISH_DEAD_STATE while dead */
    float x, y, z;
} skirmish_player;

typedef struct skirmish_bullet {
    int32_t shooter; /* 1 to 127 */
    float x, y, z;
} skirmish_bullet;

typedef struct skirmish_event {
    int32_t kind;          /* a skirmish_event_kind */
    int32_t player_id;     /* JOINED */
    int64_t round_trip_ns; /* PONG */
    int32_t error_code;    /* SOCKET_ERROR: the OS's code */
    int32_t has_health, health; /* UPDATE: health, when it changed */
    int32_t has_score, score;   /* UPDATE: score, when it changed */
    int32_t player_count;       /* UPDATE: players[0..player_count), ascending id */
    int32_t bullet_count;       /* UPDATE: bullets[0..bullet_count), firing order */
    skirmish_player players[SKIRMISH_MAX_ENTRIES];
    skirmish_bullet bullets[SKIRMISH_MAX_ENTRIES];
    char text[SKIRMISH_EVENT_TEXT_SIZE]; /* what happened, for time-outs and errors; "" otherwise */
} skirmish_event;

/* Fills *options with the defaults. */
SKIRMISH_API void skirmish_options_default(skirmish_options* options);

/* Opens a client for the server at host:port. host is an IPv4 or IPv6 address
 * ("127.0.0.1", "::1") or a host name, looked up with the system resolver;
 * options may be NULL for the defaults. On success *out holds
 * the client; on failure *out is NULL, and when error is not NULL the reason
 * is written there (error_size bytes, cut to fit). */
SKIRMISH_API int skirmish_open(const char* host, uint16_t port, const skirmish_options* options,
                               skirmish_client** out, char* error, int32_t error_size);
/* Closes the socket and frees the client; NULL is ignored. It sends no quit. */
SKIRMISH_API void skirmish_close(skirmish_client* client);

/* Requests; each returns once its datagram is sent. */
SKIRMISH_API int skirmish_join(skirmish_client* client);
SKIRMISH_API int skirmish_report(skirmish_client* client, uint8_t state, float x, float y, float z);
SKIRMISH_API int skirmish_shoot(skirmish_client* client, float x, float y, float z);
/* This player is the shooter; damage -128 to 127 (negative heals). */
SKIRMISH_API int skirmish_hit(skirmish_client* client, int32_t victim, int32_t damage);
SKIRMISH_API int skirmish_respawn(skirmish_client* client, uint8_t argument);
/* Quits and forgets the id. */
SKIRMISH_API int skirmish_quit(skirmish_client* client);
SKIRMISH_API int skirmish_ping(skirmish_client* client);

/* Takes what happened since the last poll into events[0..capacity) without
 * waiting: the answers queued on the socket, then the time-outs due. Returns
 * the number of events (0 when nothing happened) or a negative status. What
 * does not fit stays for the next poll. */
SKIRMISH_API int skirmish_poll(skirmish_client* client, skirmish_event* events, int32_t capacity);

/* The player id, 0 before SKIRMISH_EVENT_JOINED and after a quit. */
SKIRMISH_API int skirmish_player_id(const skirmish_client* client);
/* The OS socket (a file descriptor, or a SOCKET on Windows), for engines that
 * wait on their own loop: when it is readable, call skirmish_poll. Join and
 * ping time-outs still need a poll by skirmish_next_timeout_ms. -1 for NULL. */
SKIRMISH_API intptr_t skirmish_socket(const skirmish_client* client);
/* Milliseconds until a join or ping time-out falls due (0 when one is due),
 * or -1 when none is pending. */
SKIRMISH_API int32_t skirmish_next_timeout_ms(const skirmish_client* client);

/* The name of a status code, e.g. "SKIRMISH_ERROR_SOCKET: a socket call failed". */
SKIRMISH_API const char* skirmish_status_text(int status);
/* The text of the client's last failed call ("" when none failed); valid until
 * the next call on that client. */
SKIRMISH_API const char* skirmish_last_error(const skirmish_client* client);

#ifdef __cplusplus
}
#endif

#endif /* SKIRMISH_H */
