#pragma once
// The addresses and ranges whose datagrams the loop drops before the rules.
// Bans are kept by family and prefix length, each length's keys in a hash
// table, so a lookup is one probe per length in use, never a walk of the
// list, and a change costs the same whatever the list's size. A ban ends at a
// time on the host's clock, or never.
#include <array>
#include <functional>
#include <queue>
#include <unordered_map>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/timestamp.h"

namespace skirmish {

// An address range: the family, the address with the bits past the prefix
// cleared, and the prefix length (32 or 128 for a single address); or one
// endpoint, a whole-length address and a port (a kicked player's own, so that
// others behind the same address play on).
// IPv4-mapped IPv6 (::ffff:a.b.c.d, ::ffff:0:0/96 and longer) is kept as the
// IPv4 range it names, as the server takes an IPv4 sender on a dual-stack
// socket as IPv4.
struct BanRange {
    AddressFamily family = AddressFamily::Ipv4;
    uint64_t high = 0;  // IPv6: the first 8 bytes; IPv4: 0
    uint64_t low = 0;   // IPv6: the last 8 bytes; IPv4: the address in host order
    int prefix = 32;
    uint16_t port = 0;  // an endpoint's; 0: every port

    friend bool operator==(const BanRange&, const BanRange&) = default;
};

constexpr Timestamp BAN_FOREVER = 0;  // a ban's end when it lasts until lifted
constexpr size_t MAX_BAN_REASON_BYTES = 200;

struct Ban {
    BanRange range;
    Timestamp until = BAN_FOREVER;  // the host clock's reading at which it ends
    std::string reason;
};

// The range that holds just this address (the port left out); an
// IPv4-mapped one as its IPv4 address.
BanRange rangeOfAddress(const Address& address);
// The range of the address's first `prefix` bits (its family's length at
// most), and the one endpoint (address and port).
BanRange rangeOfPrefix(const Address& address, int prefix);
BanRange rangeOfEndpoint(const Address& address);
// "203.0.113.0/24", "2001:db8::/32", an address alone ("198.51.100.7", "::1",
// a whole-length range), or an endpoint ("203.0.113.7:40001",
// "[2001:db8::7]:40001"). Bits past the prefix are cleared. False, with why
// in *error, on anything else.
bool parseBanRange(std::string_view text, BanRange* out, std::string* error);
// The range as parseBanRange reads it, always with its prefix
// ("203.0.113.0/24"), or the endpoint ("203.0.113.7:40001").
std::string banRangeText(const BanRange& range);
// Whether the address (with its port, for an endpoint) lies in the range.
bool rangeHolds(const BanRange& range, const Address& address);
// A ban's reason as the admin API and the ban file take it: at most
// MAX_BAN_REASON_BYTES, no control character (a NUL, an escape, a CR or a
// tab would reach the log and the file as they are). Else false, with why.
bool banReasonAcceptable(std::string_view reason, std::string* why);

// How much of a kicked player's sender its kick bans: the endpoint (address
// and port: those beside it on one address play on), the whole address, or
// the range of the address's first `prefix` bits (an IPv4 player's range is
// at most its address).
struct KickScope {
    enum class Kind : uint8_t { Endpoint, Address, Prefix };
    Kind kind = Kind::Endpoint;
    int prefix = 0;
    friend bool operator==(const KickScope&, const KickScope&) = default;
};
// "endpoint", "address", or "/N" with N from 0 to 128; else false, with why.
bool parseKickScope(std::string_view text, KickScope* out, std::string* why);
std::string kickScopeText(const KickScope& scope);
BanRange rangeOfKick(const Address& sender, const KickScope& scope);

class BanList {
public:
    // Adds the ban, or replaces the end and reason of the one on the same range.
    void add(const Ban& ban);
    // False when no ban has that very range (a ban on a wider or narrower one stays).
    bool remove(const BanRange& range);
    // Whether a ban in force at `now` holds the address. An address no ban
    // holds is remembered (a few hundred of them, by a hash) until the list
    // changes, so the players' own datagrams skip the searches: a ban that
    // ends only makes fewer addresses banned, so that memory stays true.
    bool banned(const Address& address, Timestamp now);
    // Removes the bans whose end has come; how many went (their ranges added
    // to *removed when given). Only those due are looked at.
    int removeExpired(Timestamp now, std::vector<BanRange>* removed = nullptr);
    // Every ban, IPv4 first, each family by prefix length then address, an
    // endpoint after the addresses of its family.
    std::vector<Ban> all() const;
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Room for each table to double before it is rebuilt: called once a
    // file's bans are loaded, so that a change after a million of them is
    // not the one that rebuilds a table of a million.
    void roomToGrow();

private:
    // A range's key in its family's table of its prefix length, or an
    // endpoint's in the endpoints' table (the port beside the address).
    struct Key {
        uint64_t high, low;
        uint16_t port;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            const uint64_t mixed = (key.high * 0x9E3779B97F4A7C15ull) ^ (key.low + 0x632BE59BD9B4E019ull) ^
                                   (uint64_t{key.port} << 48);
            return static_cast<size_t>((mixed ^ (mixed >> 29)) * 0xBF58476D1CE4E5B9ull);
        }
    };
    struct Held {
        Timestamp until;
        std::string reason;
    };
    // Hash tables: a ban added or lifted costs the same with a million bans
    // as with ten (a sorted table moved up to all of them at each change).
    using Table = std::unordered_map<Key, Held, KeyHash>;
    using Lengths = std::vector<Table>;  // by prefix length

    Table& tableOf(const BanRange& range);
    const Table* findTable(const BanRange& range) const;
    void noteLengths();

    Lengths v4_ = Lengths(33);
    Lengths v6_ = Lengths(129);
    Table v4Endpoints_;
    Table v6Endpoints_;
    bool search(const Address& address, Timestamp now) const;
    void changed() { ++generation_; }

    // The timed bans by end, soonest first; an entry whose ban was lifted or
    // given another end since is passed over when its time comes.
    struct Due {
        Timestamp until;
        BanRange range;
        bool operator>(const Due& other) const { return until > other.until; }
    };
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;

    // Addresses no ban held, as of a generation of the list.
    struct Clear {
        uint64_t generation = 0;  // 0: empty (the list's start at 1)
        BanRange address;
    };
    static constexpr size_t CLEAR_SLOTS = 256;
    std::vector<Clear> clear_ = std::vector<Clear>(CLEAR_SLOTS);
    uint64_t generation_ = 1;
    std::vector<int> v4Used_;  // the prefix lengths that hold a ban, longest first
    std::vector<int> v6Used_;
    size_t size_ = 0;
};

}  // namespace skirmish
