// Windows Sockets 2 and the performance counter.
#include "platform/socket_address.h"

#include <windows.h>
#include <mswsock.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/local_address.h"
#include "platform/platform.h"

namespace skirmish {

// Missing from some SDK headers: the switches that stop an ICMP "port
// unreachable" (or "TTL expired") for an earlier datagram from failing the next
// receive on the socket.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace {

// The console is written byte for byte as on every other platform: the C
// runtime's text mode would turn each "\n" into "\r\n". Set before main, so
// before any output.
struct BinaryConsole {
    BinaryConsole() {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};
const BinaryConsole binaryConsole;

std::atomic<bool> stopFlag{false};

// The console's control events arrive on a thread of their own. Nothing can
// interrupt another thread's wait on a socket, so every blocking wait runs in
// slices of this length and checks the flag between them.
constexpr int STOP_CHECK_MS = 50;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stopFlag = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process as soon as this returns; waiting here lets
            // the loop print its last line and return from main, which ends
            // this thread with the process.
            stopFlag = true;
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

SOCKET toSocket(UdpSocket sock) { return static_cast<SOCKET>(sock.handle); }

// Turns one of the UDP error reports off; a stack without it keeps the default,
// and the receive path still treats the error as one datagram's.
void disableUdpErrorReport(SOCKET s, DWORD control) {
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, control, &report, static_cast<DWORD>(sizeof report), nullptr, 0, &returned, nullptr, nullptr);
}

// Milliseconds left until `deadline` (GetTickCount64 time), at most one slice.
int sliceUntil(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return 0;
    const ULONGLONG left = deadline - now;
    return left < STOP_CHECK_MS ? static_cast<int>(left) : STOP_CHECK_MS;
}

// Polls `fds` until one is readable, a stop is requested or timeoutMs ends
// (< 0: no end). The number of readable entries, 0 when none, -1 on failure.
int pollReadable(WSAPOLLFD* fds, ULONG count, int timeoutMs) {
    const ULONGLONG deadline = timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (bool first = true;; first = false) {
        if (stopFlag && timeoutMs != 0) return 0;
        int slice = STOP_CHECK_MS;
        if (timeoutMs >= 0) {
            slice = sliceUntil(deadline);
            if (slice == 0 && !first) return 0;
        }
        if (count == 0) {
            Sleep(static_cast<DWORD>(slice));
            continue;
        }
        const int ready = WSAPoll(fds, count, slice);
        if (ready == SOCKET_ERROR) return -1;
        if (ready > 0) return ready;
    }
}

// A datagram's readiness as POSIX poll reports it: data, or an error that the
// next receive returns.
bool isReadable(const WSAPOLLFD& fd) { return (fd.revents & (POLLRDNORM | POLLERR)) != 0; }

// WSARecvMsg is no export of ws2_32: the provider hands it out at run time.
// Null when it does not (recvfrom then, without the local address).
LPFN_WSARECVMSG receiveMessageCall(SOCKET s) {
    static std::atomic<LPFN_WSARECVMSG> found{nullptr};
    LPFN_WSARECVMSG call = found.load(std::memory_order_acquire);
    if (call != nullptr) return call;
    GUID id = WSAID_WSARECVMSG;
    DWORD returned = 0;
    const int error = WSAGetLastError();
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, static_cast<DWORD>(sizeof id), &call,
                 static_cast<DWORD>(sizeof call), &returned, nullptr, nullptr) != 0) {
        WSASetLastError(error);
        return nullptr;
    }
    found.store(call, std::memory_order_release);
    return call;
}

// Receives the datagram that is there (after a poll said so): its bytes,
// its sender and, through WSARecvMsg where `local` is asked for, the address
// it reached. The byte count, UDP_WOULD_BLOCK or -1.
int receiveReady(SOCKET s, uint8_t* buf, int capacity, Address* from, Address* local) {
    sockaddr_storage sa{};
    int got = SOCKET_ERROR;
    LPFN_WSARECVMSG receiveMessage = local != nullptr ? receiveMessageCall(s) : nullptr;
    LocalControl control{};
    WSAMSG message{};
    if (receiveMessage != nullptr) {
        WSABUF data{static_cast<ULONG>(capacity), reinterpret_cast<char*>(buf)};
        message.name = reinterpret_cast<LPSOCKADDR>(&sa);
        message.namelen = static_cast<INT>(sizeof sa);
        message.lpBuffers = &data;
        message.dwBufferCount = 1;
        message.Control = WSABUF{static_cast<ULONG>(sizeof control.bytes), reinterpret_cast<char*>(control.bytes)};
        DWORD length = 0;
        if (receiveMessage(s, &message, &length, nullptr, nullptr) == 0) got = static_cast<int>(length);
    } else {
        int len = static_cast<int>(sizeof sa);
        got = recvfrom(s, reinterpret_cast<char*>(buf), capacity, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    }
    if (got == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) return UDP_WOULD_BLOCK;
        // A longer datagram filled the buffer with its first bytes and lost the
        // rest: it is handled as those bytes, as POSIX cuts it.
        if (code != WSAEMSGSIZE) return -1;
        got = capacity;
    }
    if (!fromSockaddr(sa, from)) *from = Address{};
    if (local != nullptr) {
        *local = receiveMessage != nullptr ? readDestinationControl(control.bytes, message.Control.len) : Address{};
    }
    return got;
}

// Waits as udpReceive does, then receives.
int receiveOne(UdpSocket sock, uint8_t* buf, int capacity, Address* from, Address* local, int timeoutMs) {
    const SOCKET s = toSocket(sock);
    // The socket blocks, so the receive only runs once a datagram (or its error)
    // is there; a poll with timeout 0 is the non-blocking receive.
    WSAPOLLFD fd{s, POLLRDNORM, 0};
    const int ready = pollReadable(&fd, 1, timeoutMs);
    if (ready < 0) return -1;
    if (fd.revents & POLLNVAL) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    if (ready == 0 || !isReadable(fd)) return UDP_WOULD_BLOCK;
    return receiveReady(s, buf, capacity, from, local);
}

// One datagram of a batch: from its local address through WSASendMsg when
// it names one, else as sendto sends.
bool sendOne(UdpSocket sock, const Datagram& datagram) {
    LocalControl control{};
    const size_t controlLength = writeSourceControl(datagram.local, sock.family, &control);
    if (controlLength == 0) return udpSend(sock, datagram.data, datagram.length, datagram.peer);
    sockaddr_storage sa{};
    const socklen_t saLength = toSockaddr(datagram.peer, sock.family, &sa);
    WSABUF data{static_cast<ULONG>(datagram.length), reinterpret_cast<char*>(datagram.data)};
    WSAMSG message{};
    message.name = reinterpret_cast<LPSOCKADDR>(&sa);
    message.namelen = saLength;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{static_cast<ULONG>(controlLength), reinterpret_cast<char*>(control.bytes)};
    DWORD sent = 0;
    return WSASendMsg(toSocket(sock), &message, 0, &sent, nullptr, nullptr) == 0;
}

}  // namespace

int netStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

int lastSocketError() { return WSAGetLastError(); }

bool isTransientSocketError(int code) {
    switch (code) {
        case WSAEINTR:
        case WSAEWOULDBLOCK:
        case WSAENOBUFS:
        case WSAECONNRESET:    // ICMP port unreachable for an earlier reply
        case WSAENETRESET:     // ICMP TTL expired for an earlier reply
        case WSAEMSGSIZE:
        case WSAECONNREFUSED:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
        case WSAEADDRNOTAVAIL:  // a destination no datagram can go to (port 0)
        case WSAEACCES:         // a broadcast destination
            return true;
        default:
            return false;
    }
}

// A connected socket learns of an ICMP port unreachable as WSAECONNRESET on its
// next receive (WSAECONNREFUSED from some stacks).
bool isRefusedSocketError(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }

std::string socketErrorText(int code) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                  static_cast<DWORD>(sizeof text), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                          text[length - 1] == '.')) {
        --length;
    }
    if (length == 0) return "error " + std::to_string(code);
    return std::string(text, length);
}

bool udpOpen(UdpSocket* sock, AddressFamily family) {
    const SOCKET s = socket(family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return false;
    u_long nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    disableUdpErrorReport(s, SIO_UDP_CONNRESET);
    disableUdpErrorReport(s, SIO_UDP_NETRESET);
    // Without this, another process that sets SO_REUSEADDR could bind the same
    // port and take datagrams meant for this one; POSIX refuses that already.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               static_cast<int>(sizeof exclusive));
    sock->handle = static_cast<intptr_t>(s);
    sock->family = family;
    return true;
}

bool udpBind(UdpSocket sock, const Address& local) {
    if (sock.family == AddressFamily::Ipv6) {
        // Dual-stack only on the any-address (Windows makes IPv6 sockets IPv6-only by default).
        const DWORD v6Only = local.isV6() && local.ipv6 == IPV6_ANY ? 0 : 1;
        if (setsockopt(toSocket(sock), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
                       static_cast<int>(sizeof v6Only)) != 0) {
            return false;
        }
    }
    sockaddr_storage sa{};
    const socklen_t length = toSockaddr(local, sock.family, &sa);
    if (bind(toSocket(sock), reinterpret_cast<const sockaddr*>(&sa), length) != 0) return false;
    return isPinnable(local) || askForDestinations(sock.handle, sock.family);
}

bool udpConnect(UdpSocket sock, const Address& peer) {
    // A client wants to hear that nothing listens: turn the report back on.
    BOOL report = TRUE;
    DWORD returned = 0;
    WSAIoctl(toSocket(sock), SIO_UDP_CONNRESET, &report, static_cast<DWORD>(sizeof report), nullptr, 0, &returned,
             nullptr, nullptr);
    sockaddr_storage sa{};
    const socklen_t length = toSockaddr(peer, sock.family, &sa);
    return connect(toSocket(sock), reinterpret_cast<const sockaddr*>(&sa), length) == 0;
}

void udpClose(UdpSocket sock) {
    if (toSocket(sock) != INVALID_SOCKET) closesocket(toSocket(sock));
}

uint16_t udpLocalPort(UdpSocket sock) {
    sockaddr_storage sa{};
    int len = static_cast<int>(sizeof sa);
    if (getsockname(toSocket(sock), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    Address local;
    return fromSockaddr(sa, &local) ? local.port : 0;
}

int udpReceive(UdpSocket sock, uint8_t* buf, int capacity, Address* from, int timeoutMs) {
    return receiveOne(sock, buf, capacity, from, nullptr, timeoutMs);
}

bool udpSend(UdpSocket sock, const uint8_t* data, int length, const Address& to) {
    sockaddr_storage sa{};
    const socklen_t saLength = toSockaddr(to, sock.family, &sa);
    return sendto(toSocket(sock), reinterpret_cast<const char*>(data), length, 0,
                  reinterpret_cast<const sockaddr*>(&sa), saLength) != SOCKET_ERROR;
}

int udpWaitAny(const UdpSocket* socks, int count, bool* ready, int timeoutMs) {
    thread_local std::vector<WSAPOLLFD> fds;
    fds.resize(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) fds[i] = WSAPOLLFD{toSocket(socks[i]), POLLRDNORM, 0};
    if (pollReadable(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs) < 0) return -1;
    int readable = 0;
    for (int i = 0; i < count; ++i) {
        ready[i] = isReadable(fds[i]);
        readable += ready[i];
    }
    return readable;
}

// Winsock has no batched receive call: one receive per datagram, each with
// the address it reached.
int udpReceiveBatch(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs) {
    if (count > UDP_MAX_BATCH) count = UDP_MAX_BATCH;
    if (count <= 0) return 0;
    const int first = receiveOne(sock, batch[0].data, capacity, &batch[0].peer, &batch[0].local, timeoutMs);
    if (first < 0) return first;
    batch[0].length = first;
    int got = 1;
    while (got < count) {
        Datagram& next = batch[got];
        const int length = receiveOne(sock, next.data, capacity, &next.peer, &next.local, 0);
        if (length < 0) break;  // nothing more waiting, or an error the next call reports
        next.length = length;
        ++got;
    }
    return got;
}

int udpReceiveEach(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs) {
    if (count > UDP_MAX_BATCH) count = UDP_MAX_BATCH;
    if (count <= 0) return 0;
    const int first = udpReceive(sock, batch[0].data, capacity, &batch[0].peer, timeoutMs);
    if (first < 0) return first;
    batch[0].length = first;
    int got = 1;
    while (got < count) {
        const int length = udpReceive(sock, batch[got].data, capacity, &batch[got].peer, 0);
        if (length < 0) break;  // nothing more waiting, or an error the next call reports
        batch[got++].length = length;
    }
    return got;
}

int udpSendBatch(UdpSocket sock, const Datagram* batch, int count) {
    if (count > UDP_MAX_BATCH) count = UDP_MAX_BATCH;
    int sent = 0;
    while (sent < count && sendOne(sock, batch[sent])) ++sent;
    return sent;
}

int udpSetBufferSizes(UdpSocket sock, int bytes) {
    const SOCKET s = toSocket(sock);
    for (int size = bytes; size >= 4096; size /= 2) {
        const char* value = reinterpret_cast<const char*>(&size);
        const int length = static_cast<int>(sizeof size);
        if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, value, length) == 0 &&
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, value, length) == 0) {
            return size;
        }
    }
    return 0;
}

Timestamp clockRead() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<Timestamp>(counter.QuadPart);
}

Timestamp clockTicksPerSecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<Timestamp>(frequency.QuadPart);
}

void installStopHandler() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return stopFlag; }

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

namespace {

long writeDescriptor(int fd, const char* data, size_t size) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int written = _write(fd, data, chunk);
    return written > 0 ? written : -1;
}

}  // namespace

long writeStandardError(const char* data, size_t size) { return writeDescriptor(2, data, size); }

long writeStandardOutput(const char* data, size_t size) { return writeDescriptor(1, data, size); }

}  // namespace skirmish
