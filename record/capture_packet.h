#pragma once
// One datagram as a capture file holds it: an IPv4 or IPv6 header and a UDP
// header in front of the payload (raw IP, no link layer), so that capture
// tools read the recording as they read the wire. The server's own address
// and port are one end; the peer is the other.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/address.h"

namespace skirmish {

// The largest header in front of a payload (IPv6 and UDP).
constexpr int CAPTURE_HEADER_MAX = 48;

// The server's end for a peer: the local address the datagram reached (or
// left from) with the server's port, when the port reported one (a wildcard
// bind); else `server` itself when the families match, else the unspecified
// address of the peer's family with the server's port (an IPv4 peer of a
// server bound to ::, in a recording that holds no local addresses).
Address serverEndFor(const Address& server, const Address& peer, const Address& local = Address{});

// Writes the headers and the payload into out (room for CAPTURE_HEADER_MAX +
// size bytes): from `from` to `to`, both of one family. Returns the length.
size_t buildCapturePacket(const Address& from, const Address& to, const uint8_t* payload, size_t size,
                          uint8_t* out);

// A packet read back: its ends and where its payload lies.
struct CapturedDatagram {
    Address from;
    Address to;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};

// Reads a packet written by buildCapturePacket (or any raw IPv4 or IPv6 UDP
// packet without extension headers); false when it is none.
bool parseCapturePacket(const uint8_t* packet, size_t length, CapturedDatagram* out);

}  // namespace skirmish
