#pragma once
// A file the recording's writer fills with whole records (the capture's
// packets, the side file's lines). Records gather in a buffer and go out in
// big writes. A write that fails part way (a full disk) is cut back to the
// last whole record, so that a regular file never ends inside one. A pipe, a
// socket or a device is written without blocking, its room waited for only
// until a deadline, so that a sink read slowly never holds up the stop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace skirmish {

class RecordSink {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = std::function<Clock::time_point()>;
    enum class Flushed : uint8_t { Done, Failed, Late };

    RecordSink() = default;
    ~RecordSink() { close(); }
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;

    // Takes the descriptor; the sink closes it.
    void open(int fd);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Bytes of the record being built; endRecord() makes it whole.
    void add(const void* data, size_t size);
    void endRecord() { ends_.push_back(buffer_.size()); }

    // Writes the whole records buffered. Room in a pipe is waited for until
    // deadline() (asked again at each wait, so that a stop may bring it
    // nearer): Late when it came first. Failed with the OS's code in error().
    Flushed flush(const Deadline& deadline);
    int error() const { return error_; }

    size_t bufferedBytes() const { return buffer_.size() - done_; }
    // Whole records buffered that are not wholly in the file.
    size_t recordsLeft() const;
    // Bytes in the file.
    uint64_t bytesOut() const { return out_; }

private:
    void cutBack();

    int fd_ = -1;
    bool waits_ = false;     // not a regular file: written without blocking, waited on with poll()
    bool cuttable_ = false;  // a regular file: can be cut back
    std::vector<uint8_t> buffer_;
    std::vector<size_t> ends_;  // where each whole record in buffer_ ends
    size_t done_ = 0;           // bytes of buffer_ written
    uint64_t out_ = 0;
    int error_ = 0;
};

}  // namespace skirmish
