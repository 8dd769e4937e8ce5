// POSIX sockets and clock.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/local_address.h"
#include "platform/platform.h"
#include "platform/socket_address.h"

namespace skirmish {

namespace {

// The handler runs on whichever thread the signal lands on, the status
// endpoint's or the Agones client's as well as the loop's: a lock-free atomic
// is safe both inside a handler and between threads (a sig_atomic_t only for
// a handler on the thread that reads it).
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int wakePipe[2] = {-1, -1};  // the stop handler writes here to wake a blocking wait

void onStopSignal(int) {
    stopFlag = true;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

}  // namespace

int netStartup() { return 0; }

int lastSocketError() { return errno; }

bool isTransientSocketError(int code) {
    switch (code) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case ENOBUFS:
        case ENOMEM:
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EMSGSIZE:
        case EPERM:   // a firewall rule dropped this one destination
        case EACCES:  // a broadcast destination
        case EINVAL:  // a destination no datagram can go to (port 0)
        case EADDRNOTAVAIL:
            return true;
        default:
            return false;
    }
}

bool isRefusedSocketError(int code) { return code == ECONNREFUSED; }

std::string socketErrorText(int code) {
    // The XSI strerror_r fills the buffer; the GNU one may return a static text instead.
    char buffer[256] = "";
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(code, buffer, sizeof buffer);
#else
    if (strerror_r(code, buffer, sizeof buffer) != 0) return "error " + std::to_string(code);
    return buffer;
#endif
}

bool udpOpen(UdpSocket* sock, AddressFamily family) {
    const int fd = socket(family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    // A blocking receive gives up after this long, so a stop signal that lands
    // just before it is seen within a quarter second.
    const timeval limit{0, 250000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sock->handle = fd;
    sock->family = family;
    return true;
}

bool udpBind(UdpSocket sock, const Address& local) {
    const int fd = static_cast<int>(sock.handle);
    if (sock.family == AddressFamily::Ipv6) {
        // Dual-stack only on the any-address, whatever the system's default.
        const int v6Only = local.isV6() && local.ipv6 == IPV6_ANY ? 0 : 1;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0) return false;
    }
    sockaddr_storage sa{};
    const socklen_t length = toSockaddr(local, sock.family, &sa);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0) return false;
    return isPinnable(local) || askForDestinations(sock.handle, sock.family);
}

bool udpConnect(UdpSocket sock, const Address& peer) {
    sockaddr_storage sa{};
    const socklen_t length = toSockaddr(peer, sock.family, &sa);
    return connect(static_cast<int>(sock.handle), reinterpret_cast<const sockaddr*>(&sa), length) == 0;
}

void udpClose(UdpSocket sock) {
    if (sock.handle >= 0) close(static_cast<int>(sock.handle));
}

uint16_t udpLocalPort(UdpSocket sock) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(static_cast<int>(sock.handle), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    Address local;
    return fromSockaddr(sa, &local) ? local.port : 0;
}

namespace {

// Waits until the socket is readable, a stop is requested or the timeout ends.
// 1 when readable, UDP_WOULD_BLOCK otherwise, -1 on failure.
int waitReadable(int fd, int timeoutMs) {
    if (stopFlag) return UDP_WOULD_BLOCK;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const int ready = poll(fds, wakePipe[0] >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? UDP_WOULD_BLOCK : -1;  // a signal: the caller checks the stop flag
    if (ready == 0 || !(fds[0].revents & (POLLIN | POLLERR))) return UDP_WOULD_BLOCK;
    return 1;
}

}  // namespace

int udpReceive(UdpSocket sock, uint8_t* buf, int capacity, Address* from, int timeoutMs) {
    const int fd = static_cast<int>(sock.handle);
    if (timeoutMs != 0) {
        const int ready = waitReadable(fd, timeoutMs);
        if (ready != 1) return ready;
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const ssize_t got = recvfrom(fd, buf, static_cast<size_t>(capacity), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sa), &len);
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? UDP_WOULD_BLOCK : -1;
    if (!fromSockaddr(sa, from)) *from = Address{};
    return static_cast<int>(got);
}

bool udpSend(UdpSocket sock, const uint8_t* data, int length, const Address& to) {
    sockaddr_storage sa{};
    const socklen_t saLength = toSockaddr(to, sock.family, &sa);
    return sendto(static_cast<int>(sock.handle), data, static_cast<size_t>(length), 0,
                  reinterpret_cast<const sockaddr*>(&sa), saLength) >= 0;
}

int udpWaitAny(const UdpSocket* socks, int count, bool* ready, int timeoutMs) {
    thread_local std::vector<pollfd> fds;
    fds.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) fds[i] = {static_cast<int>(socks[i].handle), POLLIN, 0};
    const int got = poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
    if (got < 0) return errno == EINTR ? 0 : -1;
    int readable = 0;
    for (int i = 0; i < count; ++i) {
        ready[i] = (fds[i].revents & (POLLIN | POLLERR)) != 0;
        readable += ready[i];
    }
    return readable;
}

int udpReceiveBatch(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs) {
#if defined(__linux__)
    const int fd = static_cast<int>(sock.handle);
    if (count > UDP_MAX_BATCH) count = UDP_MAX_BATCH;
    // Waiting without a deadline: one blocking call that returns as soon as the
    // first datagram is in, with whatever else is queued (no poll first). A stop
    // signal interrupts it; the socket's receive timeout bounds the one race,
    // a signal that lands just before the call.
    const bool blockInCall = timeoutMs < 0;
    if (blockInCall && stopFlag) return UDP_WOULD_BLOCK;
    if (timeoutMs != 0 && !blockInCall) {
        const int ready = waitReadable(fd, timeoutMs);
        if (ready != 1) return ready;
    }
    mmsghdr messages[UDP_MAX_BATCH];
    iovec vectors[UDP_MAX_BATCH];
    sockaddr_storage peers[UDP_MAX_BATCH];
    LocalControl controls[UDP_MAX_BATCH];  // filled only on a socket bound to a wildcard address
    for (int i = 0; i < count; ++i) {
        vectors[i] = {batch[i].data, static_cast<size_t>(capacity)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &peers[i];
        messages[i].msg_hdr.msg_namelen = sizeof peers[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i].bytes;
        messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
    }
    const int got =
        recvmmsg(fd, messages, static_cast<unsigned>(count), blockInCall ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? UDP_WOULD_BLOCK : -1;
    for (int i = 0; i < got; ++i) {
        batch[i].length = static_cast<int>(messages[i].msg_len);
        if (!fromSockaddr(peers[i], &batch[i].peer)) batch[i].peer = Address{};
        batch[i].local = readDestinationControl(controls[i].bytes, messages[i].msg_hdr.msg_controllen);
    }
    return got;
#else
    return udpReceiveEach(sock, batch, count, capacity, timeoutMs);
#endif
}

int udpReceiveEach(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs) {
    if (count > UDP_MAX_BATCH) count = UDP_MAX_BATCH;
    if (count <= 0) return 0;
    if (timeoutMs != 0) {
        const int ready = waitReadable(static_cast<int>(sock.handle), timeoutMs);
        if (ready != 1) return ready;
    }
    // The first call that gets nothing ends the batch; when it is the very
    // first, its result (nothing waiting, or the failure) is the batch's.
    int got = 0;
    int last = UDP_WOULD_BLOCK;
    while (got < count) {
        last = udpReceive(sock, batch[got].data, capacity, &batch[got].peer, 0);
        if (last < 0) break;
        batch[got].local = Address{};  // a receive call without control messages cannot tell
        batch[got++].length = last;
    }
    return got > 0 ? got : last;
}

int udpSendBatch(UdpSocket sock, const Datagram* batch, int count) {
    if (count > UDP_MAX_BATCH) count = UDP_MAX_BATCH;
#if defined(__linux__)
    const int fd = static_cast<int>(sock.handle);
    mmsghdr messages[UDP_MAX_BATCH];
    iovec vectors[UDP_MAX_BATCH];
    sockaddr_storage peers[UDP_MAX_BATCH];
    LocalControl controls[UDP_MAX_BATCH];
    for (int i = 0; i < count; ++i) {
        const socklen_t peerLength = toSockaddr(batch[i].peer, sock.family, &peers[i]);
        vectors[i] = {batch[i].data, static_cast<size_t>(batch[i].length)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &peers[i];
        messages[i].msg_hdr.msg_namelen = peerLength;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        // From the address the request reached; none on a socket bound to one address.
        const size_t controlLength = writeSourceControl(batch[i].local, sock.family, &controls[i]);
        if (controlLength > 0) {
            messages[i].msg_hdr.msg_control = controls[i].bytes;
            messages[i].msg_hdr.msg_controllen = controlLength;
        }
    }
    int sent = 0;
    while (sent < count) {
        const int done = sendmmsg(fd, messages + sent, static_cast<unsigned>(count - sent), 0);
        if (done <= 0) break;
        sent += done;
    }
    return sent;
#else
    int sent = 0;
    while (sent < count && udpSend(sock, batch[sent].data, batch[sent].length, batch[sent].peer)) ++sent;
    return sent;
#endif
}

int udpSetBufferSizes(UdpSocket sock, int bytes) {
    const int fd = static_cast<int>(sock.handle);
    for (int size = bytes; size >= 4096; size /= 2) {
#if defined(SO_RCVBUFFORCE)
        // Past the system's limit when the process may (Linux, CAP_NET_ADMIN).
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0 &&
            setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) == 0) {
            return size;
        }
#endif
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 &&
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) {
            // Linux caps the request at its limit without failing: report what it granted.
            int granted = 0;
            socklen_t length = sizeof granted;
            if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 && granted > 0 && granted < size) {
                return granted;
            }
            return size;
        }
    }
    return 0;
}

Timestamp clockRead() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Timestamp>(ts.tv_sec) * 1000000000u + static_cast<Timestamp>(ts.tv_nsec);
}

Timestamp clockTicksPerSecond() { return 1000000000u; }

void installStopHandler() {
    if (wakePipe[0] < 0 && pipe(wakePipe) == 0) {
        for (int fd : wakePipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a console write blocked on a full pipe goes on after the
    // signal instead of failing and losing what stdio held. The waits still
    // wake: poll is never restarted, nor a receive on a socket with a receive
    // time-out, and the handler also writes the wake-up pipe.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return stopFlag; }

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

long writeDescriptor(int fd, const char* data, size_t size) {
    for (;;) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) return static_cast<long>(written);
        if (written < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

long writeStandardError(const char* data, size_t size) { return writeDescriptor(STDERR_FILENO, data, size); }

long writeStandardOutput(const char* data, size_t size) { return writeDescriptor(STDOUT_FILENO, data, size); }

}  // namespace skirmish
