// The control messages of a datagram's local address, for both families and
// both platforms: Linux's in_pktinfo carries the local address of a received
// datagram in ipi_spec_dst (for a broadcast one, the interface's address) and
// takes the source there on send; Windows' IN_PKTINFO has only ipi_addr, the
// destination on receive and the source on send.
#include "platform/local_address.h"

#include <cstring>

namespace skirmish {

namespace {

#if defined(_WIN32)
using ControlHeader = WSACMSGHDR;
using Ipv4Info = IN_PKTINFO;
using Ipv6Info = IN6_PKTINFO;
#define SKIRMISH_CMSG_SPACE WSA_CMSG_SPACE
#define SKIRMISH_CMSG_LEN WSA_CMSG_LEN
#define SKIRMISH_CMSG_DATA WSA_CMSG_DATA
constexpr int ASK_IPV6 = IPV6_PKTINFO;  // Windows asks with the message's own name
in_addr& sourceOf(Ipv4Info& info) { return info.ipi_addr; }
const in_addr& destinationOf(const Ipv4Info& info) { return info.ipi_addr; }
#else
using ControlHeader = cmsghdr;
using Ipv4Info = in_pktinfo;
using Ipv6Info = in6_pktinfo;
#define SKIRMISH_CMSG_SPACE CMSG_SPACE
#define SKIRMISH_CMSG_LEN CMSG_LEN
#define SKIRMISH_CMSG_DATA CMSG_DATA
constexpr int ASK_IPV6 = IPV6_RECVPKTINFO;
in_addr& sourceOf(Ipv4Info& info) { return info.ipi_spec_dst; }
const in_addr& destinationOf(const Ipv4Info& info) { return info.ipi_spec_dst; }
#endif

static_assert(SKIRMISH_CMSG_SPACE(sizeof(Ipv6Info)) + SKIRMISH_CMSG_SPACE(sizeof(Ipv4Info)) <= LOCAL_CONTROL_BYTES);

constexpr uint32_t BROADCAST_IP = 0xFFFFFFFFu;

bool isMulticastV4(uint32_t hostOrderIp) { return (hostOrderIp >> 28) == 0xE; }
bool isLinkLocalV6(const std::array<uint8_t, 16>& bytes) { return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80; }

bool setOption(intptr_t handle, int level, int name) {
    const int on = 1;
#if defined(_WIN32)
    const DWORD value = 1;
    (void)on;
    return setsockopt(static_cast<SOCKET>(handle), level, name, reinterpret_cast<const char*>(&value),
                      static_cast<int>(sizeof value)) == 0;
#else
    return setsockopt(static_cast<int>(handle), level, name, &on, sizeof on) == 0;
#endif
}

// Fills a control message's header and returns where its data goes.
uint8_t* beginMessage(LocalControl* control, int level, int type, size_t dataSize) {
    std::memset(control->bytes, 0, SKIRMISH_CMSG_SPACE(dataSize));
    auto* header = reinterpret_cast<ControlHeader*>(control->bytes);
    header->cmsg_len = SKIRMISH_CMSG_LEN(dataSize);
    header->cmsg_level = level;
    header->cmsg_type = type;
    return reinterpret_cast<uint8_t*>(SKIRMISH_CMSG_DATA(header));
}

Address fromIpv6Info(const Ipv6Info& info) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = 0;
    v6.sin6_addr = info.ipi6_addr;
    sockaddr_storage sa{};
    std::memcpy(&sa, &v6, sizeof v6);
    Address local;
    fromSockaddr(sa, &local);  // v4-mapped: the IPv4 Address
    if (local.isV6() && isLinkLocalV6(local.ipv6)) local.scopeId = static_cast<uint32_t>(info.ipi6_ifindex);
    return local;
}

}  // namespace

bool isPinnable(const Address& local) {
    if (local.isV6()) return local.ipv6 != IPV6_ANY && local.ipv6[0] != 0xFF;
    return local.ipv4 != 0 && local.ipv4 != BROADCAST_IP && !isMulticastV4(local.ipv4);
}

bool askForDestinations(intptr_t handle, AddressFamily socketFamily) {
    if (socketFamily == AddressFamily::Ipv4) return setOption(handle, IPPROTO_IP, IP_PKTINFO);
    // An IPv4 datagram of a dual-stack socket: Windows reports it only when
    // asked at the IPv4 level as well, and Linux then adds its local address
    // (of a broadcast, the interface's) to the header's destination that the
    // IPv6 message names. A stack without IPv4 refuses this harmlessly.
    setOption(handle, IPPROTO_IP, IP_PKTINFO);
    return setOption(handle, IPPROTO_IPV6, ASK_IPV6);
}

size_t writeSourceControl(const Address& local, AddressFamily socketFamily, LocalControl* control) {
    if (!isPinnable(local)) return 0;
    if (socketFamily == AddressFamily::Ipv4) {
        if (local.isV6()) return 0;
        Ipv4Info info{};
        sourceOf(info).s_addr = htonl(local.ipv4);  // ifindex 0: the routes choose the interface
        std::memcpy(beginMessage(control, IPPROTO_IP, IP_PKTINFO, sizeof info), &info, sizeof info);
        return SKIRMISH_CMSG_SPACE(sizeof info);
    }
#if defined(_WIN32)
    if (!local.isV6()) {
        // Windows sends an IPv4 datagram of a dual-stack socket from an IPv4 source only.
        Ipv4Info info{};
        sourceOf(info).s_addr = htonl(local.ipv4);
        std::memcpy(beginMessage(control, IPPROTO_IP, IP_PKTINFO, sizeof info), &info, sizeof info);
        return SKIRMISH_CMSG_SPACE(sizeof info);
    }
#endif
    sockaddr_storage sa{};
    toSockaddr(local, AddressFamily::Ipv6, &sa);  // an IPv4 one as ::ffff:a.b.c.d
    Ipv6Info info{};
    info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr;
    info.ipi6_ifindex = local.isV6() && isLinkLocalV6(local.ipv6) ? local.scopeId : 0;
    std::memcpy(beginMessage(control, IPPROTO_IPV6, IPV6_PKTINFO, sizeof info), &info, sizeof info);
    return SKIRMISH_CMSG_SPACE(sizeof info);
}

Address readDestinationControl(const uint8_t* control, size_t length) {
    // Walked by hand over the bytes, as the OS's macros would over a message
    // header: each message's length is checked against what is left. An
    // IPv4 message wins over an IPv6 one (see askForDestinations).
    Address fromIpv6;
    size_t at = 0;
    while (at + sizeof(ControlHeader) <= length) {
        ControlHeader header;
        std::memcpy(&header, control + at, sizeof header);
        const size_t messageLength = static_cast<size_t>(header.cmsg_len);
        if (messageLength < SKIRMISH_CMSG_LEN(0) || messageLength > length - at) break;
        const uint8_t* data = control + at + SKIRMISH_CMSG_LEN(0);
        const size_t dataLength = messageLength - SKIRMISH_CMSG_LEN(0);
        if (header.cmsg_level == IPPROTO_IP && header.cmsg_type == IP_PKTINFO && dataLength >= sizeof(Ipv4Info)) {
            Ipv4Info info;
            std::memcpy(&info, data, sizeof info);
            const Address local = Address::v4(ntohl(destinationOf(info).s_addr), 0);
            if (isPinnable(local)) return local;
        } else if (header.cmsg_level == IPPROTO_IPV6 && header.cmsg_type == IPV6_PKTINFO &&
                   dataLength >= sizeof(Ipv6Info)) {
            Ipv6Info info;
            std::memcpy(&info, data, sizeof info);
            const Address local = fromIpv6Info(info);
            if (isPinnable(local)) fromIpv6 = local;
        }
        at += SKIRMISH_CMSG_SPACE(dataLength);
    }
    return fromIpv6;
}

}  // namespace skirmish
