// The console writer: text that fits is queued without waiting, even while the
// output takes nothing; text past the room waits for the output (and says so),
// and every byte comes out in order; a stop writes everything queued.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/console_writer.h"
#include "tests/helpers/gated_output.h"

namespace skirmish {

namespace {

// Console text of every shape: lines of several lengths, "Ping" with no line
// break, and one piece longer than any buffer below.
std::vector<std::string> consoleTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(std::to_string(i) + ",w,1.000000,2.000000,3.000000\n");
    texts.insert(texts.begin() + 100, "PingPingPing");
    texts.insert(texts.begin() + 200, std::string(1000, 'x') + "\n");
    return texts;
}

}  // namespace

// With the writer's thread stuck in its output, a buffer of 8 bytes takes 8
// bytes without a wait: the loop waits only when the buffer is full.
TEST(ConsoleWriter, TextThatFitsIsQueuedWithoutWaitingWhileTheOutputIsStuck) {
    const auto gate = std::make_shared<GatedOutput>();
    ConsoleWriter writer(8, GatedOutput::of(gate));
    EXPECT_FALSE(writer.post("Ping"));
    gate->waitEntered(1);
    EXPECT_FALSE(writer.post("Ping"));
    gate->release();
    writer.stop();
    EXPECT_EQ(gate->text(), "PingPing");
}

// Buffers from 1 byte up, outputs that take a few bytes a call (so the ring
// wraps at every position) or everything: a text longer than the buffer waits
// for the output, and the output gets every byte in the order posted.
TEST(ConsoleWriter, TextPastTheRoomWaitsForTheOutputAndEveryByteComesOutInOrder) {
    const struct {
        size_t bufferBytes;
        size_t perCall;
    } cases[] = {{1, 1}, {5, 3}, {64, 7}, {64, SIZE_MAX}, {4096, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE("buffer " + std::to_string(c.bufferBytes) + ", per call " + std::to_string(c.perCall));
        const auto gate = std::make_shared<GatedOutput>(true, c.perCall);
        ConsoleWriter writer(c.bufferBytes, GatedOutput::of(gate));
        std::string posted;
        for (const std::string& text : consoleTexts()) {
            const bool waited = writer.post(text);
            if (text.size() > c.bufferBytes) {
                EXPECT_TRUE(waited) << text.size() << " bytes went in without a wait";
            }
            posted += text;
        }
        writer.stop();
        EXPECT_EQ(gate->text(), posted);
    }
}

// The queued bytes wrap round the ring's end while the writer is between two
// writes: a ring of 8 holding "b".."i" from its third byte on, "i" at its
// start. The writer's next write must stop at the ring's end and take "i" after.
TEST(ConsoleWriter, AWriteStopsAtTheRingsEndWhenTheQueuedBytesWrap) {
    const auto gate = std::make_shared<GatedOutput>();
    ConsoleWriter writer(8, GatedOutput::of(gate));
    EXPECT_FALSE(writer.post("ab"));
    gate->waitEntered(1);           // writing "ab", held
    EXPECT_FALSE(writer.post("cdefgh"));  // the ring is full
    gate->grant(1);                 // "a" out: the queue starts at 1
    gate->waitEntered(2);           // writing "b".."h", held
    EXPECT_FALSE(writer.post("i"));  // into the ring's first byte
    gate->grant(1);                 // "b" out: the queue starts at 2 and wraps
    gate->waitEntered(3);
    gate->release();
    writer.stop();
    EXPECT_EQ(gate->text(), "abcdefghi");
}

// Held shut, the output has everything queued once stop() returns; what is
// posted after the stop is written at once.
TEST(ConsoleWriter, AStopWritesEverythingQueuedBeforeItReturns) {
    const auto gate = std::make_shared<GatedOutput>(false, 10);
    ConsoleWriter writer(1 << 20, GatedOutput::of(gate));
    std::string posted;
    for (const std::string& text : consoleTexts()) {
        EXPECT_FALSE(writer.post(text));
        posted += text;
    }
    gate->waitEntered(1);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->release();
    });
    writer.stop();
    EXPECT_EQ(gate->text(), posted);
    opener.join();
    EXPECT_FALSE(writer.post("Server stopped\n"));
    EXPECT_EQ(gate->text(), posted + "Server stopped\n");
}

// An output that fails (standard output closed) can never make room: the text
// is dropped, and neither the poster nor the stop waits for it.
TEST(ConsoleWriter, AFailedOutputDropsTheTextAndHoldsNobodyUp) {
    int calls = 0;
    ConsoleWriter writer(4, [&calls](const char*, size_t) -> long {
        ++calls;
        return -1;
    });
    EXPECT_TRUE(writer.post("0123456789"));  // waited for the output, which failed
    EXPECT_FALSE(writer.post("0123456789"));
    writer.stop();
    EXPECT_EQ(calls, 1);
}

}  // namespace skirmish
