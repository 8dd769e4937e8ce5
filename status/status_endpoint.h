#pragma once
// The status endpoint as the game loop sees it: started after the bind, told
// about each turn and batch, stopped on the way out. All it does on the loop's
// thread is copy the match into a snapshot about every 50 ms, and only when
// something changed (or a second went by, so the ages in it stay true).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "protocol/counters.h"
#include "state/game.h"
#include "status/http_server.h"
#include "status/snapshot_box.h"
#include "status/snapshot_builder.h"

namespace skirmish {

// The longest the loop may block while the endpoint runs, so that /healthz
// sees it turn.
constexpr int STATUS_LOOP_WAIT_MS = 500;
constexpr int STATUS_PUBLISH_MS = 50;

struct StatusConfig {
    ListenAddress listen;
    std::string token;
    NoticeSink notices;  // where the HTTP thread's failures go
};

class StatusEndpoint {
public:
    // Binds and starts serving (the pages answer 503 until the first
    // snapshot). False, with what failed, otherwise.
    bool start(const StatusConfig& config, ListenFailure* failure);
    // The address bound: "127.0.0.1:41234", and as a URL "http://127.0.0.1:41234/".
    const ListenAddress& bound() const { return server_.bound(); }
    std::string url() const;
    // What every snapshot carries, given once the address is bound so that the
    // facts can name it, and before the first turn. logDropped, when given, is
    // the event log's count of dropped lines.
    void describe(ServerFacts facts, Timestamp ticksPerSecond, Timestamp now,
                  const std::atomic<uint64_t>* logDropped = nullptr);

    void recordBatch(Timestamp ticks) { builder_->recordBatch(ticks); }
    // Once per loop turn; changed: the turn handled a datagram or a timer.
    void turn(const Game& game, const Counters& counters, Timestamp now, bool changed);
    // The loop's wait limit (ms, -1: none), shortened to the next beat or the
    // publication of a pending change.
    int waitLimitMs(int ms, Timestamp now) const;
    void stop() { server_.stop(); }
    // The match ended by itself: the next snapshot, published at once, carries its results.
    void matchEnded(const Game& game, const Counters& counters, Timestamp now, std::string reason,
                    std::vector<PlayerResult> results);

private:
    SnapshotBox box_;
    StatusHttpServer server_;
    std::unique_ptr<SnapshotBuilder> builder_;
    Timestamp ticksPerSecond_ = 1;
    Timestamp lastPublished_ = 0;
    bool pending_ = true;  // a change not yet published
};

}  // namespace skirmish
