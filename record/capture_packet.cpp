/*
 * Wraps a datagram in raw IP and UDP headers and reads such a packet back. When building, the
 * family of the sending end picks the header layout, then the ports, payload and UDP checksum
 * follow. The parser undoes this by the version in the first byte, without checking checksums.
 * Header fields are big-endian here, while the payload is copied untouched.
 */
#include "record/capture_packet.h"

#include <bit>
#include <cstring>

namespace skirmish {

namespace {

constexpr int IPV4_HEADER = 20;
constexpr int IPV6_HEADER = 40;
constexpr int UDP_HEADER = 8;
constexpr uint8_t PROTOCOL_UDP = 17;

// Most significant byte first: 0x1234 is stored as 12 34, the reverse of writeI16 in wire.h.
void put16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void put32(uint8_t* p, uint32_t value) {
    put16(p, value >> 16);
    put16(p + 2, value & 0xFFFF);
}
uint32_t get32(const uint8_t* p) { return (static_cast<uint32_t>(get16(p)) << 16) | get16(p + 2); }

// The one's-complement sum of big-endian 16-bit words, an odd byte padded.
// The words are added in the machine's order, eight bytes at a time, and the
// folded sum swapped once at the end: a one's-complement sum is the same
// whatever the byte order of its words, once swapped back.
uint32_t addWords(uint32_t sum, const uint8_t* p, size_t size) {
    uint64_t wide = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, p + i, 8);
        // Adding the two 32-bit halves separately keeps carries inside the 64-bit total.
        wide += (eight & 0xFFFFFFFFu) + (eight >> 32);
    }
    for (; i + 2 <= size; i += 2) {
        uint16_t two;
        std::memcpy(&two, p + i, 2);
        wide += two;
    }
    while (wide >> 16) wide = (wide & 0xFFFF) + (wide >> 16);
    uint32_t folded = static_cast<uint32_t>(wide);
    // On a little-endian host the bytes 12 34 were read as 0x3412; the swap gives 0x1234.
    if constexpr (std::endian::native == std::endian::little) folded = ((folded & 0xFF) << 8) | (folded >> 8);
    sum += folded;
    // The odd byte is the high half of a padded word (AB counts as 0xAB00), so in a chain of sums
    // only the last piece may have an odd size.
    if (size % 2 == 1) sum += static_cast<uint32_t>(p[size - 1]) << 8;
    return sum;
}
// One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1, and the complement is
// 0xFFFE.
uint16_t foldChecksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void putAddress(uint8_t* p, const Address& address) {
    if (address.isV6()) {
        std::memcpy(p, address.ipv6.data(), 16);
    } else {
        put32(p, address.ipv4);
    }
}

}  // namespace

Address serverEndFor(const Address& server, const Address& peer, const Address& local) {
    // An all-zero local address counts as not reported.
    const bool reported = local.isV6() ? local.ipv6 != IPV6_ANY : local.ipv4 != 0;
    if (reported && local.family == peer.family) {
        Address end = local;
        end.port = server.port;
        return end;
    }
    if (server.family == peer.family) return server;
    Address end;
    end.family = peer.family;
    end.port = server.port;
    return end;
}

size_t buildCapturePacket(const Address& from, const Address& to, const uint8_t* payload, size_t size,
                          uint8_t* out) {
    // The family of `from` alone sets the layout, but putAddress goes by each address's own, so a
    // mixed pair would write 16 bytes into a 4-byte field or the reverse.
    const bool v6 = from.isV6();
    const size_t ipHeader = v6 ? IPV6_HEADER : IPV4_HEADER;
    const size_t udpLength = UDP_HEADER + size;
    // The checksum fields must be zero while they are summed, and the fields not set below stay
    // zero.
    std::memset(out, 0, ipHeader + UDP_HEADER);
    uint32_t pseudo = 0;  // the UDP checksum's pseudo-header
    if (v6) {
        out[0] = 0x60;
        put16(out + 4, static_cast<uint32_t>(udpLength));
        out[6] = PROTOCOL_UDP;
        out[7] = 64;  // hop limit
        putAddress(out + 8, from);
        putAddress(out + 24, to);
        // Both addresses lie side by side, so one call sums them; length and protocol are added as
        // plain numbers.
        pseudo = addWords(0, out + 8, 32) + static_cast<uint32_t>(udpLength) + PROTOCOL_UDP;
    } else {
        // Version 4 and a header of 5 four-byte words, 20 bytes.
        out[0] = 0x45;
        put16(out + 2, static_cast<uint32_t>(ipHeader + udpLength));
        put16(out + 6, 0x4000);  // don't fragment
        out[8] = 64;             // time to live
        out[9] = PROTOCOL_UDP;
        putAddress(out + 12, from);
        putAddress(out + 16, to);
        // Summed once every other header field is in place.
        put16(out + 10, foldChecksum(addWords(0, out, IPV4_HEADER)));
        pseudo = addWords(0, out + 12, 8) + static_cast<uint32_t>(udpLength) + PROTOCOL_UDP;
    }
    uint8_t* udp = out + ipHeader;
    put16(udp, from.port);
    put16(udp + 2, to.port);
    put16(udp + 4, static_cast<uint32_t>(udpLength));
    if (size > 0) std::memcpy(udp + UDP_HEADER, payload, size);
    // The payload comes last because its size may be odd.
    uint16_t checksum = foldChecksum(addWords(addWords(pseudo, udp, UDP_HEADER), payload, size));
    if (checksum == 0) checksum = 0xFFFF;  // 0 would mean "none"
    put16(udp + 6, checksum);
    return ipHeader + udpLength;
}

// `out` is written only on success, and its payload points into `packet`, which must outlive it.
bool parseCapturePacket(const uint8_t* packet, size_t length, CapturedDatagram* out) {
    if (length < 1) return false;
    size_t ipHeader = 0;
    CapturedDatagram got;
    if ((packet[0] >> 4) == 6) {
        ipHeader = IPV6_HEADER;
        // The length is tested first, so that no byte beyond the packet is read.
        if (length < ipHeader + UDP_HEADER || packet[6] != PROTOCOL_UDP) return false;
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), packet + 8, 16);
        got.from = Address::v6(bytes, 0);
        std::memcpy(bytes.data(), packet + 24, 16);
        got.to = Address::v6(bytes, 0);
    } else if ((packet[0] >> 4) == 4) {
        // The low four bits count four-byte words: 5 gives 20 bytes, 6 gives 24 with options.
        ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
        if (ipHeader < IPV4_HEADER || length < ipHeader + UDP_HEADER || packet[9] != PROTOCOL_UDP) return false;
        got.from = Address::v4(get32(packet + 12), 0);
        got.to = Address::v4(get32(packet + 16), 0);
    } else {
        return false;
    }
    const uint8_t* udp = packet + ipHeader;
    const size_t udpLength = get16(udp + 4);
    // The lower bound keeps the payload size from wrapping below zero. Bytes after the UDP length
    // are ignored: with a 20-byte IP header and a UDP length of 12, a 40-byte packet yields 4
    // payload bytes.
    if (udpLength < UDP_HEADER || ipHeader + udpLength > length) return false;
    got.from.port = get16(udp);
    got.to.port = get16(udp + 2);
    got.payload = udp + UDP_HEADER;
    got.size = udpLength - UDP_HEADER;
    *out = got;
    return true;
}

}  // namespace skirmish
