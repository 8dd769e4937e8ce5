// The report handler alone: ns per position report for a full round of players,
// with an empty bullet log and with a long one already delivered to everyone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/handlers.h"
#include "skirmish/version.h"

namespace skirmish {

namespace {

Timestamp counter(void* context) { return ++*static_cast<Timestamp*>(context); }

struct BenchMatch : Match {
    Timestamp ticks = 0;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<Address> senders;
    Reply reply;
    size_t expectedLog = 0;

    BenchMatch(int players, size_t deliveredBullets) : expectedLog(deliveredBullets) {
        game.clock.source = counter;
        game.clock.context = &ticks;
        console.quiet = true;
        for (int i = 0; i < players; ++i) {
            const Address from = Address::v4(LOOPBACK_IP, static_cast<uint16_t>(20000 + i));
            const uint8_t join = static_cast<uint8_t>(MSG_JOIN);
            handleRequest(*this, Request{&join, 1, from}, reply);
            const uint8_t respawn[3] = {static_cast<uint8_t>(MSG_RESPAWN), reply.bytes[0], 0};
            handleRequest(*this, Request{respawn, 3, from}, reply);
            std::vector<uint8_t> report(REPORT_SIZE);
            writeEntry(report.data(), Entry{static_cast<uint8_t>(i + 1), 'a', 1.0f * i, 2.0f, 3.0f});
            reports.push_back(report);
            senders.push_back(from);
        }
        // A long history: bullets fired and already delivered to every
        // reporting player. One silent player (id 127) is owed them all, so
        // they stay in the log and every report searches past them.
        if (deliveredBullets > 0) createPlayer(game, 127, clockNow(game.clock));
        for (size_t i = 0; i < deliveredBullets; ++i) {
            appendBullet(game.bullets, Bullet{1.0f, 2.0f, 3.0f, clockNow(game.clock), 1});
        }
        // Mark them sent, as a long match would have.
        const Timestamp sent = clockNow(game.clock);
        forEachPlayer(game.players, [&](PlayerId id, Player& p) {
            if (id == 127) return;
            p.watermark = sent;
            p.nextBullet = bulletLogEnd(game.bullets);
        });
        for (int round = 0; round < 3; ++round) reportRound();
        console.text.clear();
    }

    void reportRound() {
        for (size_t i = 0; i < reports.size(); ++i) {
            handleRequest(*this, Request{reports[i].data(), REPORT_SIZE, senders[i]}, reply);
            benchmark::DoNotOptimize(reply.length);
        }
        if (liveBullets(game.bullets) != expectedLog) std::abort();  // the history must stay in place
        console.text.clear();
    }
};

void reportRound(benchmark::State& state) {
    BenchMatch match(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) match.reportRound();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_report"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(reportRound)
    ->ArgNames({"players", "bullets"})
    ->Args({16, 0})
    ->Args({126, 0})
    ->Args({16, 1000000})
    ->Args({125, 1000000});

}  // namespace skirmish

// --version as every program of the project answers it; every other word is
// the benchmark library's own.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("skirmish-report-bench " SKIRMISH_VERSION "\n", stdout);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
