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

}  // namespace

struct Recorder::Shared {
    RecorderLimits limits;
    NoticeSink notices;
    std::string name;
    pcap_t* dead = nullptr;
    pcap_dumper_t* dumper = nullptr;
    FILE* side = nullptr;
    RecordingStart start;

    // The queue: the loop writes slots[tail % size] and moves tail on, the
    // writer takes [head, tail) and moves head on.
    std::vector<RecordSlot> slots;
    std::atomic<uint64_t> head{0};
    std::atomic<uint64_t> tail{0};
    std::atomic<bool> active{true};  // false once the limit or a failure ended the capture
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> bytes{0};
    Timestamp endAt = 0;
    int endStatus = 0;

    ~Shared() { closeFiles(); }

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
        const Address self = serverEndFor(start.server, slot.peer);
        const bool sent = slot.kind == RecordKind::Sent;
        const size_t length = buildCapturePacket(sent ? self : slot.peer, sent ? slot.peer : self, slot.bytes,
                                                 slot.length, packet);
        const uint64_t total = bytes.load(std::memory_order_relaxed) + CAPTURE_RECORD_HEADER + length;
        if (total > limits.maxBytes) {
            active.store(false, std::memory_order_release);
            notice(LogLevel::Info, "record_limit",
                   {{"file", name}, {"bytes", static_cast<int64_t>(bytes.load())},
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
        bytes.store(total, std::memory_order_relaxed);
        return true;
    }

    // Takes what is queued; true when there was anything.
    bool drain() {
        const uint64_t from = head.load(std::memory_order_relaxed);
        const uint64_t to = tail.load(std::memory_order_acquire);
        bool open = active.load(std::memory_order_acquire);
        for (uint64_t i = from; i < to && open; ++i) open = write(slots[i % slots.size()]);
        head.store(to, std::memory_order_release);
        if (from == to) return false;
        if (!open) {
            std::fflush(side);
            closeFiles();
            return true;
        }
        errno = 0;
        if (pcap_dump_flush(dumper) != 0) {
            fail("write the capture file", errno != 0 ? errno : EIO);
        } else if (std::fflush(side) != 0) {
            fail("write the side file", errno != 0 ? errno : EIO);
        }
        return true;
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
            if (std::fflush(side) != 0) fail("write the side file", errno != 0 ? errno : EIO);
        }
        closeFiles();
    }
};

Recorder::Recorder(RecorderLimits limits, NoticeSink notices) : shared_(std::make_shared<Shared>()) {
    shared_->limits = std::move(limits);
    shared_->notices = std::move(notices);
    shared_->slots.resize(shared_->limits.queueSlots == 0 ? 1 : shared_->limits.queueSlots);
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

int Recorder::post(RecordKind kind, Timestamp at, const Datagram* datagrams, int count) {
    Shared& s = *shared_;
    if (!s.active.load(std::memory_order_relaxed)) return 0;
    const uint64_t head = s.head.load(std::memory_order_acquire);
    uint64_t tail = s.tail.load(std::memory_order_relaxed);
    int dropped = 0;
    for (int i = 0; i < count; ++i) {
        if (tail - head >= s.slots.size()) {
            dropped = count - i;
            break;
        }
        RecordSlot& slot = s.slots[tail % s.slots.size()];
        const Datagram& datagram = datagrams[i];
        slot.at = at;
        slot.peer = datagram.peer;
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
    Datagram none{nullptr, 0, Address{}};
    Shared& s = *shared_;
    if (!s.active.load(std::memory_order_relaxed)) return;
    const uint64_t head = s.head.load(std::memory_order_acquire);
    const uint64_t tail = s.tail.load(std::memory_order_relaxed);
    if (tail - head >= s.slots.size()) {
        s.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    RecordSlot& slot = s.slots[tail % s.slots.size()];
    slot.at = at;
    slot.peer = none.peer;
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
