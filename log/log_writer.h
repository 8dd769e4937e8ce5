#pragma once
// The event log's way out to standard error. The game loop and the threads
// beside it hand whole lines to a writer thread through a bounded queue and
// never wait for the output, so a standard error that nobody reads costs the
// match nothing. A line that does not fit is dropped and counted; once the
// writer has written what came before, it writes one line saying how many.
// Stopping writes what is queued, in order, for as long as the output takes it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "log/event_log.h"

namespace skirmish {

struct LogWriterLimits {
    size_t queueBytes = 1 << 20;  // lines waiting for the output, at most
    // stop() gives up on an output that has taken nothing for this long (a
    // pipe whose reader never reads): the lines still queued are lost.
    std::chrono::milliseconds stopStall{3000};
};

// Writes some of the bytes: how many (at least 1), or -1 when the output failed.
using LogOutput = std::function<long(const char* data, size_t size)>;

class LogWriter {
public:
    // An empty output is standard error.
    explicit LogWriter(LogFormat format, LogWriterLimits limits = {}, LogOutput output = {});
    ~LogWriter();  // stop()
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues whole lines, each ending in '\n'. Any thread; never waits on the
    // output. After stop() every line is dropped.
    void post(std::string_view lines);
    // Queues a notice (see logNotice) stamped now. Any thread.
    void notice(LogLevel level, const char* event, std::initializer_list<LogField> fields, std::string_view plain);
    // notice() as a function for the threads beside the loop; valid while this writer lives.
    NoticeSink noticeSink();
    // Lines dropped so far (for the metrics): those that did not fit, and those
    // a failing output lost.
    const std::atomic<uint64_t>& dropped() const;
    // Writes everything queued, then ends the thread. Safe to call more than once.
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;  // the thread holds it too: it may outlive a stop that gave up
    std::thread thread_;
};

}  // namespace skirmish
