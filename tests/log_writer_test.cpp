// The log writer: a bounded queue that drops and counts what does not fit,
// says so once it has caught up, and writes everything queued on stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_writer.h"
#include "tests/helpers/gated_output.h"

namespace skirmish {

namespace {

using namespace std::chrono_literals;

std::string numbered(const char* prefix, int n) { return std::string(prefix) + std::to_string(n) + "\n"; }

}  // namespace

// The writer is held on its first line; a queue of 64 bytes takes six more
// lines of 10 and drops the rest, and a line longer than the queue. The line
// that says so comes after those kept, in the log's format.
TEST(LogWriter, DropsWhatDoesNotFitAndSaysSoAfterWhatCameBefore) {
    const struct {
        LogFormat format;
        const char* toldStart;
        const char* toldEnd;
    } cases[] = {
        {LogFormat::Text, "20", "Z error log_dropped lines=5\n"},
        {LogFormat::Json, "{\"time\":\"20", "Z\",\"level\":\"error\",\"event\":\"log_dropped\",\"lines\":5}\n"},
    };
    for (const auto& c : cases) {
        const auto gate = std::make_shared<GatedOutput>();
        LogWriter writer(c.format, LogWriterLimits{64, 10s}, GatedOutput::of(gate));
        writer.post("first\n");
        gate->waitEntered(1);
        std::string batch;
        for (int i = 10; i < 20; ++i) batch += numbered("line-10", i);  // 10 bytes each
        writer.post(batch);
        writer.post(std::string(100, 'x') + "\n");
        EXPECT_EQ(writer.dropped().load(), 5u);
        gate->release();
        writer.stop();
        const std::string written = gate->text();
        std::string kept = "first\n";
        for (int i = 10; i < 16; ++i) kept += numbered("line-10", i);
        ASSERT_EQ(written.rfind(kept, 0), 0u) << written;
        const std::string told = written.substr(kept.size());
        EXPECT_EQ(told.rfind(c.toldStart, 0), 0u) << told;
        EXPECT_TRUE(told.ends_with(c.toldEnd)) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    }
}

// Lines from several threads at once, with the output slow to take them:
// stop() writes every one, each thread's in the order it posted them.
TEST(LogWriter, StopWritesEveryQueuedLineInOrder) {
    auto taken = std::make_shared<std::string>();
    LogWriter writer(LogFormat::Text, LogWriterLimits{}, [taken](const char* data, size_t size) -> long {
        const size_t some = size < 7 ? size : 7;  // a few bytes a call, like a busy pipe
        taken->append(data, some);
        return static_cast<long>(some);
    });
    constexpr int THREADS = 4, LINES = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([&writer, t] {
            for (int i = 0; i < LINES; ++i) {
                std::string line = std::to_string(t);
                line += ' ';
                line += std::to_string(i);
                writer.post(line + "\n");
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    writer.stop();
    EXPECT_EQ(writer.dropped().load(), 0u);
    std::vector<int> next(THREADS, 0);
    size_t lines = 0;
    for (size_t at = 0; at < taken->size(); ++lines) {
        const size_t end = taken->find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const int t = std::stoi(taken->substr(at));
        const int i = std::stoi(taken->substr(taken->find(' ', at) + 1));
        EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
        at = end + 1;
    }
    EXPECT_EQ(lines, size_t(THREADS * LINES));
    writer.post("after the stop\n");
    EXPECT_EQ(writer.dropped().load(), 1u);
}

// An output that never takes anything more: stop() gives up after the stall
// limit instead of waiting for good, and the lines it held are lost.
TEST(LogWriter, StopGivesUpOnAnOutputThatTakesNothing) {
    const auto gate = std::make_shared<GatedOutput>();
    {
        LogWriter writer(LogFormat::Text, LogWriterLimits{1024, 100ms}, GatedOutput::of(gate));
        writer.post("held\n");
        gate->waitEntered(1);
        writer.post("queued\n");
        const auto began = std::chrono::steady_clock::now();
        writer.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    }
    gate->release();  // the writer's thread, let go, finishes on its own
    for (int waited = 0; waited < 5000 && gate->text() != "held\nqueued\n"; waited += 10) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(gate->text(), "held\nqueued\n");
}

TEST(LogWriter, AFailingOutputCountsTheLinesItLost) {
    LogWriter writer(LogFormat::Text, LogWriterLimits{}, [](const char*, size_t) -> long { return -1; });
    writer.post("a\nb\n");
    writer.stop();
    EXPECT_EQ(writer.dropped().load(), 2u);
}

TEST(LogWriter, NoticesAreStampedAndFormatted) {
    const auto gate = std::make_shared<GatedOutput>(true);
    LogWriter writer(LogFormat::Json, LogWriterLimits{}, GatedOutput::of(gate));
    writer.noticeSink()(LogLevel::Error, "agones_off", {{"error", "bad port"}}, "plain");
    writer.stop();
    const std::string written = gate->text();
    EXPECT_EQ(written.rfind("{\"time\":\"20", 0), 0u) << written;
    EXPECT_TRUE(written.ends_with("Z\",\"level\":\"error\",\"event\":\"agones_off\",\"error\":\"bad port\"}\n"))
        << written;
}

}  // namespace skirmish
