/* A headless bot on the C API: it joins, runs in a circle, shoots now and
 * then, pings, and prints every event it sees. One frame every 16 ms, as a
 * game loop would; nothing in the loop waits for the network.
 *
 *   bot HOST PORT [FRAMES]    (FRAMES defaults to 120, about two seconds)
 *
 * Exits 0 when it joined and saw at least one update, 1 otherwise. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L
#endif

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "skirmish.h"

#if defined(_WIN32)
#include <windows.h>
static void sleep_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void sleep_ms(int ms) {
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    /* The remainder keeps tv_nsec below one full second, as nanosleep requires: 1500 ms becomes 1
       s and 500000000 ns. */
    pause.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}
#endif

#define FRAME_MS 16
#define JOIN_FRAMES 200 /* give up joining after about 3 s */

/* print_event sets these while drain runs; main learns the outcome of the join from them, not from
   the status skirmish_join returns. */
static int joined = 0, updates = 0, gave_up = 0;

static void print_event(const skirmish_event* e) {
    int i;
    switch (e->kind) {
        case SKIRMISH_EVENT_JOINED:
            printf("joined as player %d\n", (int)e->player_id);
            joined = 1;
            break;
        case SKIRMISH_EVENT_UPDATE:
            ++updates;
            if (e->has_health) printf("health %d\n", (int)e->health);
            if (e->has_score) printf("score %d\n", (int)e->score);
            for (i = 0; i < e->player_count; ++i) {
                const skirmish_player* p = &e->players[i];
                if (p->state == SKIRMISH_DEAD_STATE) {
                    printf("player %d is dead\n", (int)p->id);
                } else {
                    printf("player %d at %.2f %.2f %.2f\n", (int)p->id, p->x, p->y, p->z);
                }
            }
            for (i = 0; i < e->bullet_count; ++i) {
                const skirmish_bullet* b = &e->bullets[i];
                printf("bullet from player %d at %.2f %.2f %.2f\n", (int)b->shooter, b->x, b->y, b->z);
            }
            break;
        case SKIRMISH_EVENT_PONG:
            printf("round trip %.3f ms\n", (double)e->round_trip_ns / 1e6);
            break;
        case SKIRMISH_EVENT_SERVER_FULL:
        case SKIRMISH_EVENT_JOIN_TIMEOUT:
            /* Both cases end the join loop through gave_up; only the timeout prints the event's
               own text. */
            printf("cannot join: %s\n", e->kind == SKIRMISH_EVENT_SERVER_FULL ? "server full" : e->text);
            gave_up = 1;
            break;
        default:
            printf("event %d: %s\n", (int)e->kind, e->text);
            break;
    }
}

/* Takes every event queued for this frame. */
static int drain(skirmish_client* client) {
    skirmish_event events[8];
    int got, i;
    /* A full batch of 8 may have left more queued, so polling goes on until a shorter one: 11
       events take polls of 8 and 3, and exactly 8 take a second poll that returns 0. */
    do {
        got = skirmish_poll(client, events, 8);
        if (got < 0) {
            fprintf(stderr, "bot: poll failed: %s\n", skirmish_status_text(got));
            return 0;
        }
        for (i = 0; i < got; ++i) print_event(&events[i]);
    } while (got == 8);
    return 1;
}

/* Returns 1 on success so that calls can be chained in a condition; on failure it only prints,
   leaving main to choose between break and goto. */
static int check(int status, const char* what, skirmish_client* client) {
    if (status == SKIRMISH_OK) return 1;
    fprintf(stderr, "bot: %s failed: %s (%s)\n", what, skirmish_status_text(status), skirmish_last_error(client));
    return 0;
}

int main(int argc, char** argv) {
    skirmish_client* client = NULL;
    char error[256];
    int frames = 120, frame, status;
    long port;

    if (argc < 3) {
        fprintf(stderr, "usage: bot HOST PORT [FRAMES]\n");
        return 2;
    }
    port = strtol(argv[2], NULL, 10);
    /* strtol gives 0 for text without digits, which this range rejects; testing the long first
       also keeps the later cast to uint16_t from wrapping 65536 to 0. */
    if (port < 1 || port > 65535) {
        fprintf(stderr, "bot: bad port '%s': expected 1 to 65535\n", argv[2]);
        return 2;
    }
    if (argc > 3) frames = atoi(argv[3]);

    /* A failure here is reported from the error buffer and returns directly; every later exit goes
       through done, which closes the client. */
    status = skirmish_open(argv[1], (uint16_t)port, NULL, &client, error, (int32_t)sizeof error);
    if (status != SKIRMISH_OK) {
        fprintf(stderr, "bot: cannot open %s:%ld: %s\n", argv[1], port, error);
        return 1;
    }
    if (!check(skirmish_join(client), "join", client)) goto done;
    for (frame = 0; frame < JOIN_FRAMES && !joined && !gave_up; ++frame) {
        if (!drain(client)) goto done;
        if (!joined) sleep_ms(FRAME_MS);
    }
    if (!joined) goto done;
    if (!check(skirmish_respawn(client, 0), "respawn", client)) goto done;

    for (frame = 0; frame < frames; ++frame) {
        /* At 0.05 radians a frame a full circle takes about 126 frames, so the default 120 stop
           just short of one turn. */
        const float angle = (float)frame * 0.05f;
        const float x = 10.0f * cosf(angle), y = 10.0f * sinf(angle);
        if (!check(skirmish_report(client, 'r', x, y, 0.0f), "report", client)) break;
        /* Shots fall on frames 10, 30, 50 and so on, pings on 0, 60, 120, so the two never share a
           frame. */
        if (frame % 20 == 10 && !check(skirmish_shoot(client, x, y, 1.0f), "shoot", client)) break;
        if (frame % 60 == 0 && !check(skirmish_ping(client), "ping", client)) break;
        sleep_ms(FRAME_MS); /* the rest of the frame: render, simulate */
        if (!drain(client)) break;
    }
    /* A break out of the loop also lands here, so quit is attempted after a failed call too, and
       its result does not change the exit code. */
    check(skirmish_quit(client), "quit", client);

done:
    skirmish_close(client);
    printf("%d updates\n", updates);
    return joined && updates > 0 ? 0 : 1;
}
