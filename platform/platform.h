#pragma once
// The one seam between the server and the operating system: the UDP endpoint,
// the high-resolution counter and the stop signal. One implementation file per
// platform; nothing outside platform/ includes a socket header.
#include <cstdint>
#include <string>

#include "common/address.h"

namespace skirmish {

using Timestamp = uint64_t;

struct UdpSocket {
    intptr_t handle = -1;
};

// Starts the network library. 0 on success, else the library's error code.
int netStartup();

// The error code of the last failed socket call on this thread (errno, WSAGetLastError).
int lastSocketError();

// True when the error concerns one datagram or one destination (interrupted call,
// no buffer space, refused or unreachable peer, oversized datagram): the endpoint
// itself is still usable.
bool isTransientSocketError(int code);

// True when the error is a refused peer: an ICMP port unreachable came back for
// an earlier datagram, so nothing listens at that port.
bool isRefusedSocketError(int code);

// An IPv4 datagram socket, in blocking mode. False on failure (see lastSocketError).
bool udpOpen(UdpSocket* sock);
bool udpBind(UdpSocket sock, const Address& local);
// Fixes the socket's peer, so that the OS reports an ICMP port unreachable from
// it as a refused receive and drops datagrams from anyone else.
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
// the batch's capacity and length and peer are filled in; for a send, they are read.
struct Datagram {
    uint8_t* data = nullptr;
    int length = 0;
    Address peer;
};
constexpr int UDP_MAX_BATCH = 64;  // larger counts are cut to this
// Receives up to `count` datagrams, waiting for the first as udpReceive does and
// taking the rest only if they are already there. Returns how many arrived,
// UDP_WOULD_BLOCK, or -1 on failure (see lastSocketError).
int udpReceiveBatch(UdpSocket sock, Datagram* batch, int count, int capacity, int timeoutMs);
// Sends batch[0..count) in order. Returns how many were sent before the first
// failure (count when all went; see lastSocketError when fewer).
int udpSendBatch(UdpSocket sock, const Datagram* batch, int count);
// Asks for socket buffers of `bytes` each way, halving until the OS accepts.
// Returns the size accepted (0 when none was).
int udpSetBufferSizes(UdpSocket sock, int bytes);

// A raw, monotonic high-resolution counter reading, and its ticks per second.
Timestamp clockRead();
Timestamp clockTicksPerSecond();

// The OS's own text for a socket error code (strerror, FormatMessage).
std::string socketErrorText(int code);

// Whether standard output is a terminal (not a file or a pipe).
bool stdoutIsTerminal();

// SIGINT / SIGTERM (or the console's close events) set a flag and wake a
// blocking udpReceive; stopRequested() reads it.
void installStopHandler();
bool stopRequested();

}  // namespace skirmish
