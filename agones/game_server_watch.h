#pragma once
// The GameServer as the SDK server streams it: GET /watch/gameserver held open
// on a connection and a thread of its own (so a held stream never delays the
// health pings), each line a version of the object, handed to the game loop.
// A stream that fails or ends is opened again after a back-off that doubles up
// to a limit, for as long as the server runs: one notice when the watch is
// lost, one when it is back.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agones/agones_client.h"
#include "agones/agones_options.h"
#include "common/game_server_handover.h"

namespace skirmish {

// One line of the watch ({"result": {...}}) or the answer of GET /gameserver
// (the object itself): its state, labels and annotations. False, with the
// reason, when it is no such object.
bool parseGameServer(std::string_view text, GameServerSeen* seen, std::string* error);

class GameServerWatch {
public:
    GameServerWatch(AgonesOptions options, GameServerHandover& handover, AgonesLog log = logToStderr);
    ~GameServerWatch();  // stop()
    GameServerWatch(const GameServerWatch&) = delete;
    GameServerWatch& operator=(const GameServerWatch&) = delete;

    void start();
    // Ends the held stream at once and joins the thread.
    void stop();

private:
    class Stream;
    void run();
    // True when stop() was called, or comes within `wait`.
    bool stopRequestedWithin(std::chrono::milliseconds wait);
    // One watch: opened, read to its end. True when it was answered (the
    // stream had begun); its failure in *error either way.
    bool watchOnce(std::string* error);
    void opened();
    void failed(const std::string& error);
    void took(std::string_view line);

    AgonesOptions options_;
    GameServerHandover& handover_;
    AgonesLog log_;
    boost::asio::io_context io_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int failures_ = 0;     // tries in a row that failed, so that a streak is told once
    bool unread_ = false;  // the last GameServer sent could not be read
};

}  // namespace skirmish
