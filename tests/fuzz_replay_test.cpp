// Replays the fuzz corpus and every past finding through the fuzzers' checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_cases.h"

namespace skirmish {

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `run` over every file under fuzz/<kind>/<target>; returns how many ran.
template <typename Run>
int replay(const char* target, Run run) {
    int ran = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(SKIRMISH_FUZZ_DIR) / kind / target;
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::vector<uint8_t> input = readFile(entry.path());
            EXPECT_EQ(run(input.data(), input.size()), "") << entry.path();
            ++ran;
        }
    }
    return ran;
}

}  // namespace

TEST(FuzzReplay, DatagramCorpusAndFindings) { EXPECT_GT(replay("datagram", runDatagramCase), 0); }

TEST(FuzzReplay, SessionCorpusAndFindings) { EXPECT_GT(replay("session", runSessionCase), 0); }

}  // namespace skirmish
