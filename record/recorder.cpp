#include "record/recorder.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <vector>

#include "record/capture_packet.h"
#include "record/record_sink.h"

namespace skirmish {

namespace {

constexpr uint64_t CAPTURE_FILE_HEADER = 24;
constexpr uint64_t CAPTURE_RECORD_HEADER = 16;
constexpr int CAPTURE_SNAPLEN = 65535;
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(5);
constexpr auto DROP_REPORT_EVERY = std::chrono::seconds(1);
constexpr auto FLUSH_EVERY = std::chrono::milliseconds(100);
constexpr size_t CAPTURE_BUFFER_BYTES = 1 << 20;  // big writes, few calls

// libpcap writes the capture's file header into its sink through a stream of
// its own, unbuffered. The packets the writer puts into the sink itself, each
// record in one piece: pcap_dump() took two calls through the stream per
// packet, which cost the writer more than building the packet.
FILE* streamInto(RecordSink* sink) {
    cookie_io_functions_t calls{};
    calls.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        static_cast<RecordSink*>(cookie)->add(data, size);
        return static_cast<ssize_t>(size);
    };
    FILE* stream = fopencookie(sink, "w", calls);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct Recorder::Shared {
    RecorderLimits limits;
    NoticeSink notices;
    std::string name;
    pcap_t* dead = nullptr;
    pcap_dumper_t* dumper = nullptr;  // writes into `capture`
    RecordSink capture;
    RecordSink side;
    RecordingStart start;

    // The queue: the loop writes slots[tail & mask] and moves tail on, the
    // writer takes [head, tail) and moves head on. What each side writes
    // lies on a cache line of its own, so that neither slows the other.
    std::vector<RecordSlot> slots;
    uint64_t mask = 0;
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<uint64_t> tail{0};
    uint64_t headSeen = 0;  // the loop's last look at head: the queue has at least this much room
    alignas(64) std::atomic<bool> active{true};  // false once the limit or a failure ended the capture
    std::atomic<bool> stopping{false};
    // The stop's deadline for the files (steady clock, ns); none until stop().
    std::atomic<int64_t> stopDeadlineNs{INT64_MAX};
    bool late = false;  // the deadline came before the files took everything
    std::atomic<uint64_t> dropped{0};
    alignas(64) std::atomic<uint64_t> bytes{0};  // as of the last flush
    uint64_t written = 0;                        // the writer's own count
    uint64_t leftAtStop = 0;                     // of the drops: left out at a late stop
    bool leftCounted = false;
    uint64_t reported = 0;                       // drops told so far
    SteadyClock::time_point lastReport{};
    Timestamp endAt = 0;
    int endStatus = 0;
    SteadyClock::time_point lastFlush{};
    bool unflushed = false;  // written since the last flush

    ~Shared() { closeFiles(); }

    bool hasRoom(uint64_t at);

    void notice(LogLevel level, const char* event, std::initializer_list<LogField> fields, const std::string& plain) {
        if (notices) notices(level, event, fields, plain);
    }

    // Clears active first so that the loop stops queueing. The error code comes in as a value
    // because later library calls may change errno.
    void fail(const char* what, int code) {
        active.store(false, std::memory_order_release);
        const std::string text = std::strerror(code);
        notice(LogLevel::Error, "record_failed", {{"file", name}, {"text", text}},
               "skirmish-server: recording to " + name + " stopped: cannot " + what + ": " + text);
        closeFiles();
    }

    void closeFiles() {
        if (dumper != nullptr) pcap_dump_close(dumper);
        if (dead != nullptr) pcap_close(dead);
        dumper = nullptr;
        dead = nullptr;
        capture.close();
        side.close();
    }

    SteadyClock::time_point deadline() const {
        const int64_t ns = stopDeadlineNs.load(std::memory_order_acquire);
        if (ns == INT64_MAX) return SteadyClock::time_point::max();
        return SteadyClock::time_point(std::chrono::nanoseconds(ns));
    }

    void sideLine(const std::string& line) {
        side.add(line.data(), line.size());
        side.endRecord();
    }

    // One slot into the files; false once the capture has ended.
    bool write(const RecordSlot& slot) {
        if (slot.kind == RecordKind::IdleTurn) {
            sideLine(recordingIdleTurnLine(slot.at));
            return true;
        }
        if (slot.kind == RecordKind::OperatorAction) {
            sideLine(recordingOperatorActionLine(
                slot.at, std::string_view(reinterpret_cast<const char*>(slot.bytes), slot.length)));
            return true;
        }
        // The record whole in one piece, its header (the file's own layout,
        // in the machine's order, as libpcap writes it) before the packet, so
        // that it goes into the sink with one copy.
        uint8_t record[CAPTURE_RECORD_HEADER + CAPTURE_HEADER_MAX + REPLY_BUFFER_SIZE];
        const Address self = serverEndFor(start.server, slot.peer, slot.local);
        const bool sent = slot.kind == RecordKind::Sent;
        const size_t length = buildCapturePacket(sent ? self : slot.peer, sent ? slot.peer : self, slot.bytes,
                                                 slot.length, record + CAPTURE_RECORD_HEADER);
        const uint64_t total = written + CAPTURE_RECORD_HEADER + length;
        if (total > limits.maxBytes) {
            active.store(false, std::memory_order_release);
            notice(LogLevel::Info, "record_limit",
                   {{"file", name}, {"bytes", static_cast<int64_t>(written)},
                    {"max_bytes", static_cast<int64_t>(limits.maxBytes)}},
                   "skirmish-server: recording to " + name + " ended at its size limit of " +
                       std::to_string(limits.maxBytes) + " bytes");
            return false;  // no end line: a replay stops where the capture does
        }
        const int64_t ns = recordingWallNs(start, slot.at);
        const uint32_t header[4] = {static_cast<uint32_t>(ns / 1000000000),
                                    static_cast<uint32_t>(ns % 1000000000),  // nanoseconds in this file
                                    static_cast<uint32_t>(length), static_cast<uint32_t>(length)};
        static_assert(sizeof header == CAPTURE_RECORD_HEADER);
        std::memcpy(record, header, sizeof header);
        capture.add(record, CAPTURE_RECORD_HEADER + length);
        capture.endRecord();
        written = total;
        return true;
    }

    // Writes out the records buffered, the capture's first; false when the
    // recording can go no further (a failure, or the stop's deadline).
    bool flush() {
        unflushed = false;
        lastFlush = SteadyClock::now();
        if (!capture.isOpen()) return false;
        // A pipe read slowly may hold the writer here for long: the drops are told meanwhile too.
        const RecordSink::Deadline until = [this] {
            reportDropsIfDue(false);
            return deadline();
        };
        const RecordSink::Flushed captured = capture.flush(until);
        bytes.store(capture.bytesOut(), std::memory_order_relaxed);
        if (captured == RecordSink::Flushed::Failed) {
            fail("write the capture file", capture.error());
            return false;
        }
        if (captured == RecordSink::Flushed::Done) {
            const RecordSink::Flushed sided = side.flush(until);
            if (sided == RecordSink::Flushed::Failed) {
                fail("write the side file", side.error());
                return false;
            }
            if (sided == RecordSink::Flushed::Done) return true;
        }
        late = true;
        return false;
    }

    // Takes what is queued; true when there was anything. The files are
    // flushed when the queue runs dry, a while has passed or a buffer is big:
    // a busy match is written in big pieces, a quiet one promptly.
    bool drain() {
        const uint64_t from = head.load(std::memory_order_relaxed);
        const uint64_t to = tail.load(std::memory_order_acquire);
        const bool took = from != to;
        bool limited = false;  // the size limit came: the capture ends
        bool going = active.load(std::memory_order_acquire);
        uint64_t at = from;
        for (; at < to && going; ++at) {
            if (!write(slots[at & mask])) {
                limited = true;
                break;
            }
            if (capture.bufferedBytes() >= CAPTURE_BUFFER_BYTES) {
                head.store(at + 1, std::memory_order_release);  // room for the loop while the file takes it
                going = flush();
            }
        }
        if (late) {
            head.store(at, std::memory_order_release);  // the rest is counted as dropped at the stop
            return took;
        }
        head.store(to, std::memory_order_release);
        if (limited) {
            flush();  // the records before the limit
            closeFiles();
            return took;
        }
        if (!going || !capture.isOpen()) return took;
        unflushed |= took;
        if (unflushed && (!took || SteadyClock::now() - lastFlush >= FLUSH_EVERY)) flush();
        return took;
    }

    // At a stop that came before the files took everything: what was left
    // out, counted with the drops.
    void countLeftOver(uint64_t notDatagrams) {
        leftCounted = true;
        const uint64_t queued = tail.load(std::memory_order_acquire) - head.load(std::memory_order_acquire);
        const uint64_t left = queued + capture.recordsLeft() + side.recordsLeft() - notDatagrams;
        leftAtStop = left;
        dropped.fetch_add(left, std::memory_order_relaxed);
    }

    // A line when datagrams were dropped since the last: at most one a second, unless `now`.
    void reportDropsIfDue(bool now) {
        const uint64_t drops = dropped.load(std::memory_order_relaxed);
        const auto at = SteadyClock::now();
        if (drops == reported || (!now && at - lastReport < DROP_REPORT_EVERY)) return;
        reportDrops(drops);
        reported = drops;
        lastReport = at;
    }

    void run() {
        lastReport = SteadyClock::now() - DROP_REPORT_EVERY;
        for (;;) {
            if (limits.beforeWrite) limits.beforeWrite();
            const bool last = stopping.load(std::memory_order_acquire);
            const bool took = drain();
            if (late) countLeftOver(0);
            reportDropsIfDue(last || late);
            if (last || late) break;
            if (!took) std::this_thread::sleep_for(IDLE_PAUSE);
        }
        // No end line after a late stop: a replay stops where the capture does.
        // The end line once everything else is out (left out, it is no datagram).
        if (!late && active.load() && side.isOpen() && flush()) {
            sideLine(recordingEndLine(endAt, endStatus));
            if (!flush() && late) {
                countLeftOver(1);
                reportDropsIfDue(true);
            }
        }
        if (late && !leftCounted) {
            countLeftOver(0);
            reportDropsIfDue(true);
        }
        closeFiles();
    }

    void reportDrops(uint64_t drops) {
        if (leftAtStop > 0) {
            notice(LogLevel::Error, "record_dropped",
                   {{"file", name}, {"dropped", static_cast<int64_t>(drops)},
                    {"at_stop", static_cast<int64_t>(leftAtStop)}},
                   "skirmish-server: recording to " + name + " dropped " + std::to_string(drops) + " datagrams, " +
                       (leftAtStop == drops ? std::string("all") : std::to_string(leftAtStop) + " of them") +
                       " at the stop (its file took no more within " + std::to_string(limits.stopWithin.count()) +
                       " ms)");
            return;
        }
        notice(LogLevel::Error, "record_dropped", {{"file", name}, {"dropped", static_cast<int64_t>(drops)}},
               "skirmish-server: recording to " + name + " dropped " + std::to_string(drops) +
                   " datagrams so far (its writer fell behind)");
    }
};

Recorder::Recorder(RecorderLimits limits, NoticeSink notices) : shared_(std::make_shared<Shared>()) {
    shared_->limits = std::move(limits);
    shared_->notices = std::move(notices);
    // A power of two, so that a slot's place is a mask, not a division.
    size_t slots = 1;
    while (slots < shared_->limits.queueSlots) slots *= 2;
    shared_->slots.resize(slots);
    // With 5 slots asked for there are 8 and the mask is 7, so position 10 falls in slot 2.
    shared_->mask = slots - 1;
}

Recorder::~Recorder() { stop(0, 0); }

bool Recorder::open(const std::string& path, std::string* error) {
    const int capture = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (capture < 0) {
        *error = "cannot record to " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string sidePath = recordingMetaPath(path);
    const int side = ::open(sidePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (side < 0) {
        *error = "cannot record to " + sidePath + ": " + std::strerror(errno);
        ::close(capture);
        return false;
    }
    return open(capture, side, path, error);
}

bool Recorder::open(int capture, int side, const std::string& name, std::string* error) {
    Shared& s = *shared_;
    s.name = name;
    s.capture.open(capture);
    s.side.open(side);
    s.dead = pcap_open_dead_with_tstamp_precision(DLT_RAW, CAPTURE_SNAPLEN, PCAP_TSTAMP_PRECISION_NANO);
    if (s.dead == nullptr) {
        *error = "cannot record to " + name + ": libpcap could not start";
        s.closeFiles();
        return false;
    }
    FILE* stream = streamInto(&s.capture);
    if (stream == nullptr) {
        *error = "cannot record to " + name + ": " + std::strerror(errno);
        s.closeFiles();
        return false;
    }
    s.dumper = pcap_dump_fopen(s.dead, stream);
    if (s.dumper == nullptr) {
        *error = "cannot record to " + name + ": " + pcap_geterr(s.dead);
        std::fclose(stream);
        s.closeFiles();
        return false;
    }
    s.capture.endRecord();  // the file header
    // It goes out now, so that a file that cannot be written is an error at start-up.
    const RecordSink::Deadline never = [] { return SteadyClock::time_point::max(); };
    if (s.capture.flush(never) != RecordSink::Flushed::Done) {
        *error = "cannot write " + name + ": " + std::strerror(s.capture.error());
        s.closeFiles();
        return false;
    }
    s.written = CAPTURE_FILE_HEADER;
    s.bytes.store(CAPTURE_FILE_HEADER);
    return true;
}

void Recorder::start(const RecordingStart& start) {
    Shared& s = *shared_;
    s.start = start;
    if (!s.side.isOpen()) return;
    s.sideLine(recordingMetaHeader(start));
    s.flush();
    thread_ = std::thread([shared = shared_] {
        pthread_setname_np(pthread_self(), "skirmish-record");  // where its CPU time goes, in top and /proc
        shared->run();
    });
}

// Room for one more: known from the last look at head, else looked at again.
bool Recorder::Shared::hasRoom(uint64_t at) {
    // headSeen can only lag behind the real head, so it may understate the room but never
    // overstate it. The shared counter is read only when the old value says full.
    if (at - headSeen < slots.size()) return true;
    headSeen = head.load(std::memory_order_acquire);
    return at - headSeen < slots.size();
}

int Recorder::post(RecordKind kind, Timestamp at, const Datagram* datagrams, int count) {
    Shared& s = *shared_;
    if (!s.active.load(std::memory_order_relaxed)) return 0;
    uint64_t tail = s.tail.load(std::memory_order_relaxed);
    int dropped = 0;
    for (int i = 0; i < count; ++i) {
        if (!s.hasRoom(tail)) {
            dropped = count - i;
            break;
        }
        RecordSlot& slot = s.slots[tail & s.mask];
        const Datagram& datagram = datagrams[i];
        slot.at = at;
        slot.peer = datagram.peer;
        slot.local = datagram.local;
        slot.kind = kind;
        const int length = datagram.length < 0 ? 0 : datagram.length;
        slot.length = static_cast<uint16_t>(length > REPLY_BUFFER_SIZE ? REPLY_BUFFER_SIZE : length);
        if (slot.length > 0) std::memcpy(slot.bytes, datagram.data, slot.length);
        ++tail;
    }
    s.tail.store(tail, std::memory_order_release);
    if (dropped > 0) s.dropped.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_relaxed);
    return dropped;
}

void Recorder::postIdleTurn(Timestamp at) { postNote(RecordKind::IdleTurn, at, {}); }

void Recorder::postOperatorAction(Timestamp at, std::string_view action) {
    postNote(RecordKind::OperatorAction, at, action);
}

void Recorder::postNote(RecordKind kind, Timestamp at, std::string_view text) {
    Shared& s = *shared_;
    if (!s.active.load(std::memory_order_relaxed)) return;
    const uint64_t tail = s.tail.load(std::memory_order_relaxed);
    if (!s.hasRoom(tail)) {
        s.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    RecordSlot& slot = s.slots[tail & s.mask];
    slot.at = at;
    slot.peer = Address{};
    slot.kind = kind;
    slot.length = static_cast<uint16_t>(std::min<size_t>(text.size(), sizeof slot.bytes));
    if (slot.length > 0) std::memcpy(slot.bytes, text.data(), slot.length);
    s.tail.store(tail + 1, std::memory_order_release);
}

bool Recorder::recording() const { return shared_->active.load(std::memory_order_relaxed); }
uint64_t Recorder::dropped() const { return shared_->dropped.load(std::memory_order_relaxed); }
uint64_t Recorder::bytesWritten() const { return shared_->bytes.load(std::memory_order_relaxed); }

void Recorder::stop(Timestamp at, int status) {
    if (!thread_.joinable()) {
        shared_->closeFiles();
        return;
    }
    shared_->endAt = at;
    shared_->endStatus = status;
    const auto deadline = SteadyClock::now() + shared_->limits.stopWithin;
    shared_->stopDeadlineNs.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count(),
        std::memory_order_release);
    shared_->stopping.store(true, std::memory_order_release);
    thread_.join();
}

}  // namespace skirmish
