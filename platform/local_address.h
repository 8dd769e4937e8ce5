#pragma once
// Inside platform/ (and its tests) only: the control messages that carry a
// datagram's local address. A socket bound to a wildcard address asks the OS
// for each datagram's destination, and its reply names that address as its
// source, so that a client talking to a second address of the host hears the
// reply from the address it sent to (its connected socket, and any stateful
// firewall or NAT on its way, drops a reply from another one).
#include <cstddef>
#include <cstdint>

#include "common/address.h"
#include "platform/socket_address.h"

#if defined(_WIN32)
#include <mswsock.h>  // the control message macros and WSARecvMsg's type
#endif

namespace skirmish {

// Room for the control messages of one datagram, aligned as the OS reads
// them: an IPv4 datagram of a dual-stack socket brings one of each family
// (one alone would be cut off, and the kernel drops what does not fit).
constexpr size_t LOCAL_CONTROL_BYTES = 128;
struct alignas(8) LocalControl {
    uint8_t bytes[LOCAL_CONTROL_BYTES];
};

// Whether `local` names an address to pin (not the unspecified one).
bool isPinnable(const Address& local);

// Asks a socket bound to a wildcard address for each datagram's destination
// (on a dual-stack socket IPv4 ones arrive v4-mapped). False on failure.
bool askForDestinations(intptr_t handle, AddressFamily socketFamily);

// Writes the control message that sends from `local` on a socket of
// `socketFamily`: only the address is pinned, the interface left to the routes,
// but for an IPv6 link-local address, whose scope is its interface. Returns
// its length, 0 (no message) when `local` is unspecified or does not fit.
size_t writeSourceControl(const Address& local, AddressFamily socketFamily, LocalControl* control);

// The destination a received datagram's control messages name, with port 0:
// a v4-mapped one as the IPv4 Address, a link-local IPv6 one with its
// interface. The unspecified Address when none does, or it is a multicast
// address (no reply can be sent from one).
Address readDestinationControl(const uint8_t* control, size_t length);

}  // namespace skirmish
