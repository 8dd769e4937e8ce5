#include "server/console_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace skirmish {

// A ring of bufferBytes: the poster copies in after the queued bytes, the
// writer writes from their start without the lock. The two never touch the
// same bytes: the poster fills only what lies outside [start, start + used).
// Emptied, the ring starts again at its beginning, so that a reader who keeps
// up has the process touch only the first pages of it.
struct ConsoleWriter::Shared {
    ConsoleOutput output;  // called on the writer thread only, until stop()
    std::unique_ptr<char[]> ring;
    size_t capacity = 0;

    std::mutex mutex;
    std::condition_variable queued;  // for the writer: bytes queued, or stop
    std::condition_variable room;    // for the poster: bytes written, or the output failed
    // Under the mutex:
    size_t start = 0;       // the first byte not yet written
    size_t used = 0;        // bytes queued from start on, wrapping round
    bool stopping = false;
    bool failed = false;    // the output failed: nothing more is written
    bool stopped = false;   // the thread has ended: post() writes itself

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            queued.wait(lock, [this] { return used > 0 || stopping; });
            if (used == 0) break;  // stopping, and everything is written
            const char* from = ring.get() + start;
            const size_t length = std::min(used, capacity - start);
            lock.unlock();
            const long written = output(from, length);
            lock.lock();
            if (written > 0) {
                used -= static_cast<size_t>(written);
                start = used == 0 ? 0 : (start + static_cast<size_t>(written)) % capacity;
            } else {
                failed = true;
                used = 0;
            }
            room.notify_one();
        }
    }
};

ConsoleWriter::ConsoleWriter(size_t bufferBytes, ConsoleOutput output) : shared_(std::make_unique<Shared>()) {
    Shared& s = *shared_;
    s.output = output ? std::move(output) : ConsoleOutput(writeStandardOutput);
    s.capacity = std::max<size_t>(bufferBytes, 1);
    s.ring = std::make_unique_for_overwrite<char[]>(s.capacity);  // not cleared: untouched pages stay free
    thread_ = std::thread([&s] { s.run(); });
}

ConsoleWriter::~ConsoleWriter() { stop(); }

bool ConsoleWriter::post(std::string_view text) {
    Shared& s = *shared_;
    bool waited = false;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.stopped) {
        lock.unlock();
        while (!text.empty()) {
            const long written = s.output(text.data(), text.size());
            if (written <= 0) break;
            text.remove_prefix(static_cast<size_t>(written));
        }
        return false;
    }
    while (!text.empty() && !s.failed) {
        if (s.used == s.capacity) {
            waited = true;
            s.room.wait(lock, [&s] { return s.used < s.capacity || s.failed; });
            continue;
        }
        // As much as fits before the ring's end or its start, whichever comes first.
        const size_t end = (s.start + s.used) % s.capacity;
        const size_t length = std::min({text.size(), s.capacity - s.used, s.capacity - end});
        std::memcpy(s.ring.get() + end, text.data(), length);
        text.remove_prefix(length);
        // The writer waits only when it had nothing to do.
        if (s.used == 0) s.queued.notify_one();
        s.used += length;
    }
    return waited;
}

void ConsoleWriter::stop() {
    if (!thread_.joinable()) return;
    Shared& s = *shared_;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
    }
    s.queued.notify_one();
    thread_.join();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.stopped = true;
}

}  // namespace skirmish
