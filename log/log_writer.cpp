#include "log/log_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace skirmish {

struct LogWriter::Shared {
    LogFormat format;
    LogWriterLimits limits;
    LogOutput output;  // called on the writer thread only
    std::atomic<uint64_t> dropped{0};

    std::mutex mutex;
    std::condition_variable wake;      // for the writer: lines queued, or stop
    std::condition_variable progress;  // for stop(): the output took bytes, or the writer ended
    // Under the mutex:
    std::string queued;
    uint64_t unreported = 0;  // lines dropped since the last line that said so
    uint64_t writes = 0;      // output calls that took bytes
    bool stopping = false;
    bool finished = false;    // the writer thread has ended
    bool closed = false;      // stop() returned: nothing more is written

    bool idle() const { return queued.empty() && unreported == 0; }

    // Writes all of the bytes, or counts the lines left as lost when the output fails.
    void writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const long written = output(bytes.data(), bytes.size());
            if (written <= 0) {
                dropped.fetch_add(static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')),
                                  std::memory_order_relaxed);
                return;
            }
            bytes.remove_prefix(std::min(bytes.size(), static_cast<size_t>(written)));
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++writes;
            }
            progress.notify_all();
        }
    }

    std::string droppedLine(uint64_t lines) const {
        EventLog log;
        log.level = LogLevel::Error;
        log.format = format;
        log.stamp = utcNowText();
        logEvent(log, LogLevel::Error, "log_dropped", {{"lines", static_cast<int64_t>(lines)}});
        return log.text;
    }

    void run() {
        std::string chunk;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !idle() || stopping; });
            if (idle()) break;  // stopping, and everything is written
            chunk.swap(queued);
            const uint64_t lost = std::exchange(unreported, 0);
            lock.unlock();
            writeAll(chunk);
            chunk.clear();
            // The lines dropped came after those just written: the queue was full of them.
            if (lost > 0) writeAll(droppedLine(lost));
            lock.lock();
        }
        finished = true;
        lock.unlock();
        progress.notify_all();
    }
};

LogWriter::LogWriter(LogFormat format, LogWriterLimits limits, LogOutput output)
    : shared_(std::make_shared<Shared>()) {
    shared_->format = format;
    shared_->limits = limits;
    shared_->output = output ? std::move(output) : LogOutput(writeStandardError);
    shared_->queued.reserve(limits.queueBytes);
    thread_ = std::thread([shared = shared_] { shared->run(); });
}

LogWriter::~LogWriter() { stop(); }

const std::atomic<uint64_t>& LogWriter::dropped() const { return shared_->dropped; }

void LogWriter::post(std::string_view lines) {
    if (lines.empty()) return;
    Shared& s = *shared_;
    uint64_t lost = 0;
    bool wasIdle = false;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        wasIdle = s.idle();
        const size_t room = s.closed ? 0 : s.limits.queueBytes - std::min(s.limits.queueBytes, s.queued.size());
        if (lines.size() <= room) {
            s.queued += lines;
        } else {
            // Line by line: each that still fits is queued, the others are dropped.
            size_t left = room;
            while (!lines.empty()) {
                const size_t end = lines.find('\n');
                const size_t length = end == std::string_view::npos ? lines.size() : end + 1;
                if (length <= left) {
                    s.queued += lines.substr(0, length);
                    left -= length;
                } else {
                    ++lost;
                }
                lines.remove_prefix(length);
            }
            s.unreported += s.closed ? 0 : lost;
        }
    }
    if (lost > 0) s.dropped.fetch_add(lost, std::memory_order_relaxed);
    // The writer waits only when it had nothing to do.
    if (wasIdle) s.wake.notify_one();
}

void LogWriter::notice(LogLevel level, const char* event, std::initializer_list<LogField> fields,
                       std::string_view plain) {
    EventLog log;
    log.format = shared_->format;
    log.stamp = utcNowText();
    logNotice(log, level, event, fields, plain);
    post(log.text);
}

NoticeSink LogWriter::noticeSink() {
    return [this](LogLevel level, const char* event, std::initializer_list<LogField> fields, std::string_view plain) {
        notice(level, event, fields, plain);
    };
}

void LogWriter::stop() {
    if (!thread_.joinable()) return;
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stopping = true;
    s.wake.notify_one();
    // As long as the output keeps taking bytes, however slowly, wait for it.
    for (uint64_t seen = s.writes; !s.finished; seen = s.writes) {
        if (!s.progress.wait_for(lock, s.limits.stopStall, [&] { return s.finished || s.writes != seen; })) break;
    }
    const bool finished = s.finished;
    s.closed = true;
    lock.unlock();
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();  // blocked on the output for good; it holds its own share of the state
    }
}

}  // namespace skirmish
