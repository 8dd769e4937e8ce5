#pragma once
// An output for the writers' tests (the event log's, the console's) that the
// test holds shut until it opens it; it records what it took, at most
// `perCall` bytes a call, so that a writer must also cope with partial writes.
// Held shut, it can also let one call through with a partial write (grant()).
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
    int grants = 0;            // calls let through while shut
    size_t grantBytes = 0;     // what each of them takes, at most
    std::string written;

    explicit GatedOutput(bool startOpen = false, size_t bytesPerCall = SIZE_MAX)
        : open(startOpen), perCall(bytesPerCall) {}
    static std::function<long(const char*, size_t)> of(const std::shared_ptr<GatedOutput>& gate) {
        return [gate](const char* data, size_t size) -> long {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->entered;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open || gate->grants > 0; });
            size_t taken = std::min(size, gate->perCall);
            if (!gate->open) {
                --gate->grants;
                taken = std::min(taken, gate->grantBytes);
            }
            gate->written.append(data, taken);
            return static_cast<long>(taken);
        };
    }
    void waitEntered(int calls) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= calls; }))
            << "the writer never wrote";
    }
    // Still shut, lets the call waiting (or the next) take at most `bytes`.
    void grant(size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++grants;
        grantBytes = bytes;
        changed.notify_all();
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
