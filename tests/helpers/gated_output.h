#pragma once
// An output for the writers' tests (the event log's, the console's) that the
// test holds shut until it opens it; it records what it took, at most
// `perCall` bytes a call, so that a writer must also cope with partial writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace skirmish {

struct GatedOutput {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    size_t perCall = SIZE_MAX;
    int entered = 0;  // calls begun
    std::string written;

    explicit GatedOutput(bool startOpen = false, size_t bytesPerCall = SIZE_MAX)
        : open(startOpen), perCall(bytesPerCall) {}
    static std::function<long(const char*, size_t)> of(const std::shared_ptr<GatedOutput>& gate) {
        return [gate](const char* data, size_t size) -> long {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->entered;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
            const size_t taken = std::min(size, gate->perCall);
            gate->written.append(data, taken);
            return static_cast<long>(taken);
        };
    }
    void waitEntered(int calls) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= calls; }))
            << "the writer never wrote";
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::string text() {
        const std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

}  // namespace skirmish
