#include "record/recorder.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "record/capture_packet.h"

namespace skirmish {

namespace {

constexpr uint64_t CAPTURE_FILE_HEADER = 24;
constexpr uint64_t CAPTURE_RECORD_HEADER = 16;
constexpr int CAPTURE_SNAPLEN = 65535;
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(5);
constexpr auto DROP_REPORT_EVERY = std::chrono::seconds(1);
constexpr auto FLUSH_EVERY = std::chrono::milliseconds(100);
constexpr size_t CAPTURE_BUFFER_BYTES = 1 << 20;

}  // namespace

struct Recorder::Shared {
    RecorderLimits limits;
    NoticeSink notices;
    std::string name;
    pcap_t* dead = nullptr;
    pcap_dumper_t* dumper = nullptr;
    FILE* side = nullptr;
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
    std::atomic<uint64_t> dropped{0};
    alignas(64) std::atomic<uint64_t> bytes{0};  // as of the last flush
    uint64_t written = 0;                        // the writer's own count
    Timestamp endAt = 0;
    int endStatus = 0;
    std::chrono::steady_clock::time_point lastFlush{};
    bool unflushed = false;  // written since the last flush

    ~Shared() { closeFiles(); }

    bool hasRoom(uint64_t at);

    void notice(LogLevel level, const char* event, std::initializer_list<LogField> fields, const std::string& plain) {
        if (notices) notices(level, event, fields, plain);
    }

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
        if (side != nullptr) std::fclose(side);
        dumper = nullptr;
        dead = nullptr;
        side = nullptr;
    }

    // One slot into the files; false once the capture has ended.
    bool write(const RecordSlot& slot) {
        if (slot.kind == RecordKind::IdleTurn) {
            std::fputs(recordingIdleTurnLine(slot.at).c_str(), side);
            return true;
        }
        uint8_t packet[CAPTURE_HEADER_MAX + REPLY_BUFFER_SIZE];
        const Address self = serverEndFor(start.server, slot.peer, slot.local);
        const bool sent = slot.kind == RecordKind::Sent;
        const size_t length = buildCapturePacket(sent ? self : slot.peer, sent ? slot.peer : self, slot.bytes,
                                                 slot.length, packet);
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
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        header.ts.tv_usec = static_cast<suseconds_t>(ns % 1000000000);  // nanoseconds in this file
        header.caplen = static_cast<bpf_u_int32>(length);
        header.len = header.caplen;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, packet);
        written = total;
        return true;
    }

    // Writes out what the streams hold; on a failure the recording stops.
    void flush() {
        unflushed = false;
        lastFlush = std::chrono::steady_clock::now();
        bytes.store(written, std::memory_order_relaxed);
        if (dumper == nullptr) return;
        errno = 0;
        if (pcap_dump_flush(dumper) != 0) {
            fail("write the capture file", errno != 0 ? errno : EIO);
        } else if (std::fflush(side) != 0) {
            fail("write the side file", errno != 0 ? errno : EIO);
        }
    }

    // Takes what is queued; true when there was anything. The files are
    // flushed when the queue runs dry or a while has passed: a busy match is
    // written in big pieces, a quiet one promptly.
    bool drain() {
        const uint64_t from = head.load(std::memory_order_relaxed);
        const uint64_t to = tail.load(std::memory_order_acquire);
        bool open = active.load(std::memory_order_acquire);
        for (uint64_t i = from; i < to && open; ++i) open = write(slots[i & mask]);
        head.store(to, std::memory_order_release);
        const bool took = from != to;
        if (!open) {
            if (side != nullptr) std::fflush(side);
            closeFiles();
            return took;
        }
        unflushed |= took;
        if (unflushed && (!took || std::chrono::steady_clock::now() - lastFlush >= FLUSH_EVERY)) flush();
        return took;
    }

    void run() {
        uint64_t reported = 0;
        auto lastReport = std::chrono::steady_clock::now() - DROP_REPORT_EVERY;
        for (;;) {
            if (limits.beforeWrite) limits.beforeWrite();
            const bool last = stopping.load(std::memory_order_acquire);
            const bool took = drain();
            const uint64_t drops = dropped.load(std::memory_order_relaxed);
            const auto now = std::chrono::steady_clock::now();
            if (drops != reported && (last || now - lastReport >= DROP_REPORT_EVERY)) {
                notice(LogLevel::Error, "record_dropped", {{"file", name}, {"dropped", static_cast<int64_t>(drops)}},
                       "skirmish-server: recording to " + name + " dropped " + std::to_string(drops) +
                           " datagrams so far (its writer fell behind)");
                reported = drops;
                lastReport = now;
            }
            if (last) break;
            if (!took) std::this_thread::sleep_for(IDLE_PAUSE);
        }
        if (active.load() && side != nullptr) {
            std::fputs(recordingEndLine(endAt, endStatus).c_str(), side);
            flush();
        }
        closeFiles();
    }
};

Recorder::Recorder(RecorderLimits limits, NoticeSink notices) : shared_(std::make_shared<Shared>()) {
    shared_->limits = std::move(limits);
    shared_->notices = std::move(notices);
    // A power of two, so that a slot's place is a mask, not a division.
    size_t slots = 1;
    while (slots < shared_->limits.queueSlots) slots *= 2;
    shared_->slots.resize(slots);
    shared_->mask = slots - 1;
}

Recorder::~Recorder() { stop(0, 0); }

bool Recorder::open(const std::string& path, std::string* error) {
    FILE* capture = std::fopen(path.c_str(), "wb");
    if (capture == nullptr) {
        *error = "cannot record to " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string sidePath = recordingMetaPath(path);
    FILE* side = std::fopen(sidePath.c_str(), "w");
    if (side == nullptr) {
        *error = "cannot record to " + sidePath + ": " + std::strerror(errno);
        std::fclose(capture);
        return false;
    }
    return open(capture, side, path, error);
}

bool Recorder::open(FILE* capture, FILE* side, const std::string& name, std::string* error) {
    Shared& s = *shared_;
    s.name = name;
    s.side = side;
    s.dead = pcap_open_dead_with_tstamp_precision(DLT_RAW, CAPTURE_SNAPLEN, PCAP_TSTAMP_PRECISION_NANO);
    if (s.dead == nullptr) {
        *error = "cannot record to " + name + ": libpcap could not start";
        std::fclose(capture);
        s.closeFiles();
        return false;
    }
    std::setvbuf(capture, nullptr, _IOFBF, CAPTURE_BUFFER_BYTES);  // big writes, few calls
    s.dumper = pcap_dump_fopen(s.dead, capture);
    if (s.dumper == nullptr) {
        *error = "cannot record to " + name + ": " + pcap_geterr(s.dead);
        std::fclose(capture);
        s.closeFiles();
        return false;
    }
    // The file header goes out now, so that a file that cannot be written is
    // an error at start-up.
    errno = 0;
    if (pcap_dump_flush(s.dumper) != 0) {
        *error = "cannot write " + name + ": " + std::strerror(errno != 0 ? errno : EIO);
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
    if (s.side == nullptr) return;
    std::fputs(recordingMetaHeader(start).c_str(), s.side);
    std::fflush(s.side);
    thread_ = std::thread([shared = shared_] { shared->run(); });
}

// Room for one more: known from the last look at head, else looked at again.
bool Recorder::Shared::hasRoom(uint64_t at) {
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

void Recorder::postIdleTurn(Timestamp at) {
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
    slot.kind = RecordKind::IdleTurn;
    slot.length = 0;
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
    shared_->stopping.store(true, std::memory_order_release);
    thread_.join();
}

}  // namespace skirmish
