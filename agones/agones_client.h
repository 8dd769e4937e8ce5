#pragma once
// The game server's side of the Agones SDK, over the SDK server's REST API:
// after the bind, POST /ready (retried with back-off: the SDK server may start
// after the game); then every health interval a POST /health while the game
// loop's heartbeat has moved since the last one, so a stuck loop turns the
// game server Unhealthy; the player count as the label "players" whenever it
// changes; POST /shutdown at the end.
//
// Everything runs on the client's own thread. The game loop only stores into
// GameLoopVitals; a missing, failing or silent SDK server costs it nothing and
// never ends the match: each failure is one notice in the event log.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "agones/agones_options.h"
#include "common/loop_vitals.h"
#include "log/event_log.h"

namespace skirmish {

// One notice for each failure and each recovery: its plain line ("agones:
// POST /ready to 127.0.0.1:9358 connect failed: ..."), and the same as an
// event with its fields.
using AgonesLog = NoticeSink;
// Writes the plain line to standard error (the console is standard output).
void logToStderr(LogLevel level, const char* event, std::initializer_list<LogField> fields, std::string_view plain);

class AgonesClient {
public:
    AgonesClient(AgonesOptions options, const GameLoopVitals& vitals, AgonesLog log = logToStderr);
    ~AgonesClient();  // stop()
    AgonesClient(const AgonesClient&) = delete;
    AgonesClient& operator=(const AgonesClient&) = delete;

    // Starts the thread; call once the game's socket is bound.
    void start();
    // Ends the health pings, sends /shutdown (when /ready was answered) and
    // joins the thread: at most about two request timeouts, whatever the SDK
    // server does.
    void stop();

private:
    void run();
    bool sendReady();
    void tick(uint64_t* lastBeat, int* lastPlayers);
    bool call(const char* method, const std::string& target, const std::string& body);
    // Waits up to `wait`; true when stop() was called meanwhile.
    bool stopRequestedWithin(std::chrono::milliseconds wait);

    AgonesOptions options_;
    const GameLoopVitals& vitals_;
    AgonesLog log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Failures in a row of each call (and stuck intervals of "heartbeat"), so
    // that a streak is logged once when it starts and once when it ends.
    std::map<std::string, int> failing_;
};

}  // namespace skirmish
