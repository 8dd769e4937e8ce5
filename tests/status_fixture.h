/*
 * Builds one populated Snapshot on the heap for tests to render. Each call makes a new object, so
 * a test that alters its sample cannot disturb another. The values are literals that the JSON
 * tests assert on, so a change here needs the same change in their expectations.
 */
#pragma once
// A snapshot with something in every field, for the renderers' tests.
#include <memory>

#include "status/snapshot.h"

namespace skirmish {

// endReason and results are left unset on purpose: a test relies on this sample rendering without
// a "match" member.
inline std::shared_ptr<Snapshot> sampleSnapshot() {
    auto s = std::make_shared<Snapshot>();
    s->sequence = 7;
    s->uptimeSeconds = 12.5;
    s->server = ServerFacts{"0.1.0", "0.0.0.0", 1234, 1700000000.25,
                            {{"port", int64_t{1234}}, {"quiet", true}, {"idle_timeout", int64_t{30}},
                             {"max_rate", int64_t{200}}, {"log_level", std::string("info")}}};
    s->counters.datagramsReceived = 1000;
    s->counters.requestsOf(RequestKind::Report) = 900;
    s->counters.requestsOf(RequestKind::Shot) = 40;
    s->counters.refused(Refusal::ForeignPlayer) = 3;
    s->counters.refused(Refusal::NoShot) = 4;
    s->counters.socketErrorsOf(SocketCall::Send) = 1;
    s->counters.kills = 2;
    s->playerCapacity = 126;
    s->liveBullets = 5;
    s->players = {
        PlayerView{1, 'w', true, 75, 2, 1.5f, 0.0f, -3.25f, 0.5, "127.0.0.1:40001"},
        PlayerView{2, '-', false, 0, 0, 10.0f, 1.0f, 4.0f, 2.0, "127.0.0.1:40002"},
    };
    s->recentShots = {RecentShot{1, 2.0f, 0.0f, 3.0f, 0.25}};
    s->handling.counts[0] = 10;  // <= 5 us
    s->handling.counts[4] = 3;   // <= 100 us
    s->handling.counts[HANDLING_BUCKET_COUNT] = 1;  // over the last bound
    s->handling.sumSeconds = 0.02;
    // Equals the sum of the bucket counts above: 10 + 3 + 1.
    s->handling.batches = 14;
    return s;
}

}  // namespace skirmish
