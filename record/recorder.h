#pragma once
// Writes a recording: the capture file (through libpcap) and its side file.
// The game loop hands each datagram to a writer thread through a bounded
// queue of fixed slots and never waits on the disk: a datagram that finds the
// queue full is dropped and counted, and the writer logs the drops. The
// capture ends at its size limit, or at the first failed write, with an event
// line; the match goes on either way.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "log/event_log.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "record/recording_meta.h"

namespace skirmish {

struct RecorderLimits {
    size_t queueSlots = 16384;       // datagrams waiting for the writer, at most (rounded up to a power of two)
    uint64_t maxBytes = 1ULL << 30;  // the capture file's size, at most
    // How long a stop waits for the files to take what is queued (a pipe
    // read slowly); what is left then is dropped and counted.
    std::chrono::milliseconds stopWithin{1000};
    // Called by the writer thread before each pass over the queue (tests hold it there).
    std::function<void()> beforeWrite;
};

enum class RecordKind : uint8_t { Received, Sent, IdleTurn, OperatorAction };

// One datagram (or a turn without one) as the loop hands it over.
struct RecordSlot {
    Timestamp at = 0;
    Address peer;
    Address local;  // the datagram's local address, when the port reported it
    RecordKind kind = RecordKind::Received;
    uint16_t length = 0;
    uint8_t bytes[REPLY_BUFFER_SIZE];
};

class Recorder {
public:
    Recorder(RecorderLimits limits, NoticeSink notices);
    ~Recorder();  // stop()
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the capture file and its side file at `path` (and path.meta);
    // false with the OS's text otherwise. At start-up, before the loop.
    bool open(const std::string& path, std::string* error);
    // Tests: records to descriptors of their own (closed by the recorder).
    bool open(int capture, int side, const std::string& name, std::string* error);
    // Writes the side file's header and starts the writer thread.
    void start(const RecordingStart& start);

    // The loop's side: copies the datagrams into the queue, or counts them as
    // dropped when it is full. Returns how many were dropped.
    int post(RecordKind kind, Timestamp at, const Datagram* datagrams, int count);
    // A turn that took no datagram.
    void postIdleTurn(Timestamp at);
    // A change the operator made in the turn stamped `at` (one word: "kick", "ban", ...).
    void postOperatorAction(Timestamp at, std::string_view action);
    // Whether the recording still takes datagrams (not ended by its limit or a failure).
    bool recording() const;

    // Datagrams dropped for a full queue; bytes in the capture file as of the writer's last flush.
    uint64_t dropped() const;
    uint64_t bytesWritten() const;

    // Writes what is queued and the end line, then ends the thread. Safe to call more than once.
    void stop(Timestamp at, int status);

    struct Shared;

private:
    void postNote(RecordKind kind, Timestamp at, std::string_view text);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace skirmish
