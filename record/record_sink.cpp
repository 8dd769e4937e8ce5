/*
 * Buffers records and writes the finished ones to a descriptor, tracking progress by offsets into
 * the buffer. Bytes are added, the record's end is marked, and a flush writes up to the last mark.
 * A late flush keeps its place, so a later one resumes there.
 */
#include "record/record_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace skirmish {

namespace {

// A wait for room in a pipe looks at the deadline again this often.
constexpr int WAIT_SLICE_MS = 50;

}  // namespace

void RecordSink::open(int fd) {
    close();
    fd_ = fd;
    struct stat info {};
    cuttable_ = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    waits_ = !cuttable_;
    if (waits_) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// Writes nothing: records still buffered reach the file only through an earlier flush().
void RecordSink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RecordSink::add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

size_t RecordSink::recordsLeft() const {
    // A record whose end equals done_ is wholly written: with ends 10, 25, 40 and 25 bytes done,
    // one is left.
    return static_cast<size_t>(ends_.end() - std::upper_bound(ends_.begin(), ends_.end(), done_));
}

RecordSink::Flushed RecordSink::flush(const Deadline& deadline) {
    const size_t whole = ends_.empty() ? 0 : ends_.back();
    while (done_ < whole) {
        const ssize_t wrote = ::write(fd_, buffer_.data() + done_, whole - done_);
        if (wrote > 0) {
            done_ += static_cast<size_t>(wrote);
            out_ += static_cast<uint64_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && waits_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point limit = deadline();
            if (now >= limit) return Flushed::Late;
            // Rounded up, so that a wait under a millisecond does not become a zero timeout and
            // spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, static_cast<int>(std::min<int64_t>(left, WAIT_SLICE_MS)));  // an error shows in the next write
            continue;
        }
        // Saved before cutBack(), whose ftruncate() may change errno. A write of 0 bytes sets no
        // errno, so it counts as EIO.
        error_ = wrote < 0 ? errno : EIO;
        cutBack();
        return Flushed::Failed;
    }
    // What follows the last whole record (nothing, between records) stays.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    // The offsets counted from the old buffer start, so they go with the erased bytes.
    ends_.clear();
    done_ = 0;
    return Flushed::Done;
}

// The file ends at the last record written whole.
void RecordSink::cutBack() {
    const auto after = std::upper_bound(ends_.begin(), ends_.end(), done_);
    const size_t wholeEnd = after == ends_.begin() ? 0 : *(after - 1);
    // With ends 10 and 25, 18 bytes done and out_ at 118, the last 8 bytes belong to an unfinished
    // record, so the file is cut to 110.
    const uint64_t cut = out_ - (done_ - wholeEnd);
    if (cuttable_ && cut != out_ && ftruncate(fd_, static_cast<off_t>(cut)) == 0) out_ = cut;
}

}  // namespace skirmish
