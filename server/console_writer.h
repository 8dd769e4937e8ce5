#pragma once
// The console's way out to standard output. The game loop hands its text to a
// writer thread through a buffer of its own, so that a reader that stalls for a
// moment (a terminal scrolled back, a pipe read in bursts) costs the match
// nothing. Unlike the event log the console never drops a byte: while the
// buffer is full the loop waits for room, and post() says so, to be counted.
// Stopping writes everything queued, in order, for as long as that takes.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace skirmish {

// A few seconds of a busy match's console (10 players at 30 Hz print some
// 90 KB a second), far more than a pipe holds.
constexpr size_t CONSOLE_BUFFER_BYTES = 4 << 20;

// Writes some of the bytes: how many (at least 1), or -1 when the output failed.
using ConsoleOutput = std::function<long(const char* data, size_t size)>;

class ConsoleWriter {
public:
    // An empty output is standard output. At most bufferBytes wait for it.
    explicit ConsoleWriter(size_t bufferBytes = CONSOLE_BUFFER_BYTES, ConsoleOutput output = {});
    ~ConsoleWriter();  // stop()
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues text after everything posted before it, waiting for room while the
    // buffer is full: true when it had to wait. Once the output has failed the
    // text is dropped (nobody can read it); after stop() it is written on the
    // caller's thread. One thread posts.
    bool post(std::string_view text);
    // Writes everything queued, then ends the thread. Safe to call more than once.
    void stop();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace skirmish
