#pragma once
// The one seam between the server and the operating system: the UDP endpoint,
// the high-resolution counter and the stop signal. One implementation file per
// platform; nothing outside platform/ includes a socket header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/timestamp.h"

namespace skirmish {

struct UdpSocket {
    intptr_t handle = -1;
    AddressFamily family = AddressFamily::Ipv4;  // an IPv6 socket sends to IPv4 peers as v4-mapped
};

// Starts the network library. 0 on success, else the library's error code.
int netStartup();

// The error code of the last failed socket call on this thread (errno, WSAGetLastError).
int lastSocketError();

// True when the error concerns one datagram or one destination (interrupted call,
// no buffer space, refused or unreachable peer, oversized datagram): the endpoint
// itself is still usable.
bool isTransientSocketError(int code);
// True when the error says nothing listens at the peer (an ICMP port
// unreachable, reported on a connected socket): ECONNREFUSED, WSAECONNRESET.
bool isRefusedSocketError(int code);
// The OS's own text for an error code (strerror, FormatMessage), for log lines.
std::string socketErrorText(int code);

// A datagram socket of the family, in blocking mode. False on failure (see lastSocketError).
bool udpOpen(UdpSocket* sock, AddressFamily family = AddressFamily::Ipv4);
// Binds to `local`, which is of the socket's family. An IPv6 socket bound to
// :: is dual-stack: it serves IPv4 peers too, which it sees as IPv4
// Addresses. Any other IPv6 address serves IPv6 only. A socket bound to a
// wildcard address (0.0.0.0, ::) learns each datagram's destination, which
// the batched receive reports and the batched send answers from.
bool udpBind(UdpSocket sock, const Address& local);
// Sends to and receives from `peer` only, and learns of an ICMP port
// unreachable from it: the next receive or send fails with a refused error
// (see isRefusedSocketError). For clients.
bool udpConnect(UdpSocket sock, const Address& peer);
void udpClose(UdpSocket sock);
// The port the socket is bound to (after binding to port 0), or 0 on failure.
uint16_t udpLocalPort(UdpSocket sock);

constexpr int UDP_WOULD_BLOCK = -2;
// Receives one datagram into buf (longer ones are cut to capacity). timeoutMs < 0
// waits until a datagram arrives or a stop is requested, 0 only polls.
// Returns the byte count, UDP_WOULD_BLOCK when nothing arrived in time (or a stop
// was requested), or -1 on failure (see lastSocketError).
int udpReceive(UdpSocket sock, uint8_t* buf, int capacity, Address* from, int timeoutMs);
// Sends one datagram (length 0 sends an empty one). False on failure.
bool udpSend(UdpSocket sock, const uint8_t* data, int length, const Address& to);

// Waits until at least one of the sockets is readable, a stop is requested or
// timeoutMs ends (< 0 waits without end). Sets ready[i] for each readable socket
// and returns how many are, 0 when none is, or -1 on failure. For clients that
// drive many sockets from one loop.
int udpWaitAny(const UdpSocket* socks, int count, bool* ready, int timeoutMs);

// Batched I/O: one datagram of a batch. For a receive, data points at a buffer of
// the batch's capacity and length, peer and local are filled in; for a send, they are read.
struct Datagram {
    uint8_t* data = nullptr;
    int length = 0;
    Address peer;
    // This host's end, port 0: on a receive the address the datagram reached
    // (on a socket bound to a wildcard address; else the unspecified Address),
    // on a send the source it leaves from (the unspecified Address: the one
    // the routes choose). A link-local IPv6 address keeps its interface.
    Address local;
};
constexpr int UDP_MAX_BATCH = 64;  // larger counts are cut to this
// Receives up to `count` datagrams, waiting for the first as udpReceive does and
// taking the rest only if they are already there. Returns how many arrived,
// UDP_WOULD_BLOCK, or -1 on failure (see lastSocketError).
int udpReceiveBatch(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs);
// The same, one receive call per datagram: the batch of platforms without a
// batched receive call, built everywhere so that its tests run everywhere.
int udpReceiveEach(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs);
// Sends batch[0..count) in order. Returns how many were sent before the first
// failure (count when all went; see lastSocketError when fewer).
int udpSendBatch(UdpSocket sock, const Datagram* batch, int count);
// Asks for socket buffers of `bytes` each way, halving until the OS accepts.
// Returns the size accepted (0 when none was).
int udpSetBufferSizes(UdpSocket sock, int bytes);

// A raw, monotonic high-resolution counter reading, and its ticks per second.
Timestamp clockRead();
Timestamp clockTicksPerSecond();

// Whether standard output is a terminal (not a file or a pipe).
bool stdoutIsTerminal();
// Writes to standard error with the OS's own call, past stdio and its lock, so
// that a thread blocked here on a full pipe holds nothing anyone else needs.
// Returns the bytes written (at least 1), or -1 on failure.
long writeStandardError(const char* data, size_t size);
// The same for standard output (the console's writer thread).
long writeStandardOutput(const char* data, size_t size);

// SIGINT / SIGTERM (or the console's close events) set a flag and wake a
// blocking udpReceive; stopRequested() reads it.
void installStopHandler();
bool stopRequested();

}  // namespace skirmish
