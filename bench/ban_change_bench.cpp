// What one admin ban costs the game loop with a large ban file: the loop's
// turn that runs the command (the ban put in force and handed to the ban
// file's thread), with 10,000 and 1,000,000 bans in force. The thread writes
// the file meanwhile, from its own copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/address_text.h"
#include "server/ban_store.h"
#include "server/moderation.h"

namespace skirmish {

namespace {

void BM_AdminBanWithBansInForce(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("skirmish-ban-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    std::vector<StoredBan> bans;
    bans.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        bans.push_back(StoredBan{rangeOfAddress(Address::v4(0x0A000000u + i, 0)), 0, "bench"});
    }
    BanStore store((folder / "bans").string(), nullptr);
    std::string error;
    if (!store.open(bans, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    store.start();
    Moderation moderation;
    moderation.ticksPerSecond = 1000;
    moderation.attachStore(&store);
    moderation.load(bans, 1);
    AdminQueue queue;
    moderation.attach(&queue);
    Match match;
    uint32_t next = 0x01000000u;  // before every ban in force: the most a sorted table moves
    std::vector<std::future<AdminOutcome>> answers;
    for (auto _ : state) {
        state.PauseTiming();
        auto command = std::make_unique<AdminCommand>();
        command->kind = AdminCommand::Kind::Ban;
        command->range = rangeOfAddress(Address::v4(next++, 0));
        command->reason = "bench";
        answers.push_back(command->answer.get_future());
        queue.push(std::move(command));
        match.log.text.clear();
        state.ResumeTiming();
        moderation.turn(match, 2);
    }
    for (std::future<AdminOutcome>& answer : answers) answer.wait();
    store.stop();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AdminBanWithBansInForce)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(50);

// The loop's once-a-second look for bans that are over, none of them yet.
void BM_ExpiryCheckWithBansInForce(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    Moderation moderation;
    moderation.ticksPerSecond = 1000;
    std::vector<StoredBan> bans;
    for (uint32_t i = 0; i < count; ++i) {
        bans.push_back(StoredBan{rangeOfAddress(Address::v4(0x0A000000u + i, 0)), 1800000000, "bench"});
    }
    moderation.wallMillis = [] { return int64_t{1700000000000}; };
    moderation.load(bans, 1);
    Match match;
    Timestamp now = 1;
    for (auto _ : state) {
        now += 1000;  // a second on: the check is due
        moderation.turn(match, now);
    }
}
BENCHMARK(BM_ExpiryCheckWithBansInForce)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

}  // namespace skirmish

BENCHMARK_MAIN();
