/*
 * Brings addresses and text into one canonical BanRange form and keeps the bans on such ranges in
 * hash tables. Bits past the prefix are cleared and IPv4-mapped IPv6 is rewritten as IPv4, so two
 * spellings of one range compare equal and share a key. BanList picks a table by family and prefix
 * length, with endpoints held apart, and the used-length lists tell a search which tables to
 * probe. A timed ban is also queued by its end, and removeExpired drains that queue; until then a
 * search passes over an ended ban by itself. An added ban must advance the generation, because
 * banned trusts answers remembered under the current one.
 */
#include "protocol/ban_list.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "platform/address_text.h"

namespace skirmish {

namespace {

int fullLength(AddressFamily family) { return family == AddressFamily::Ipv6 ? 128 : 32; }

// The first `bits` bits of a 64-bit half set.
uint64_t maskOf(int bits) {
    // masked passes the prefix itself for the upper half and prefix - 64 for the lower, so bits
    // runs from -64 to 128. Both ends are answered before the shift, since shifting a 64-bit value
    // by 64 or more is undefined.
    if (bits <= 0) return 0;
    if (bits >= 64) return ~uint64_t{0};
    return ~uint64_t{0} << (64 - bits);
}

// Clears the bits past the prefix.
BanRange masked(BanRange range) {
    if (range.family == AddressFamily::Ipv4) {
        // A /24 gives the mask 0xFFFFFF00. /0 is a case of its own because shifting a 32-bit value
        // by 32 is undefined.
        range.low &= range.prefix == 0 ? 0 : (~uint32_t{0} << (32 - range.prefix)) & 0xFFFFFFFFu;
        return range;
    }
    // At /48 the upper half keeps 48 bits and the lower gets maskOf(-16), which is 0; at /96 the
    // upper half stays whole and the lower keeps its first 32 bits.
    range.high &= maskOf(range.prefix);
    range.low &= maskOf(range.prefix - 64);
    return range;
}

// Reads eight bytes as a big-endian number, so the address's first bit is the half's top bit,
// which is where maskOf starts counting.
uint64_t bytesToHalf(const std::array<uint8_t, 16>& bytes, int from) {
    uint64_t half = 0;
    for (int i = from; i < from + 8; ++i) half = half << 8 | bytes[static_cast<size_t>(i)];
    return half;
}

constexpr uint64_t MAPPED_TAG = 0xFFFF00000000ull;  // ::ffff:0:0/96's last half, less the address

// ::ffff:0:0/96 and the ranges and endpoints inside it as the IPv4 ones they name.
BanRange mappedAsV4(BanRange range) {
    // A prefix below 96 also covers addresses outside the mapped block, so it has no IPv4
    // equivalent and stays IPv6.
    if (range.family != AddressFamily::Ipv6 || range.prefix < 96 || range.high != 0 ||
        (range.low & ~uint64_t{0xFFFFFFFFu}) != MAPPED_TAG) {
        return range;
    }
    range.family = AddressFamily::Ipv4;
    range.low &= 0xFFFFFFFFu;
    range.prefix -= 96;
    return range;
}

}  // namespace

BanRange rangeOfAddress(const Address& address) {
    BanRange range;
    range.family = address.family;
    if (address.isV6()) {
        range.high = bytesToHalf(address.ipv6, 0);
        range.low = bytesToHalf(address.ipv6, 8);
        range.prefix = 128;
    } else {
        range.low = address.ipv4;
        range.prefix = 32;
    }
    return mappedAsV4(range);
}

BanRange rangeOfPrefix(const Address& address, int prefix) {
    BanRange range = rangeOfAddress(address);
    // The clamp comes after the mapped rewrite, so a mapped address is held to 32 bits like any
    // IPv4 one: prefix 48 on it gives 32.
    range.prefix = std::clamp(prefix, 0, fullLength(range.family));
    return masked(range);
}

BanRange rangeOfEndpoint(const Address& address) {
    BanRange range = rangeOfAddress(address);
    // Port 0 means every port, so an address whose port is 0 yields the whole-address range here.
    range.port = address.port;
    return range;
}

// The address is brought to the range's own form and compared for equality, so the range must
// already have its bits past the prefix cleared; one that has not equals nothing.
bool rangeHolds(const BanRange& range, const Address& address) {
    BanRange of = rangeOfAddress(address);
    if (range.port != 0) {
        of.port = address.port;
        return of == range;
    }
    if (range.family != of.family) return false;
    of.prefix = range.prefix;
    return masked(of) == range;
}

bool banReasonAcceptable(std::string_view reason, std::string* why) {
    if (reason.size() > MAX_BAN_REASON_BYTES) {
        *why = "is longer than " + std::to_string(MAX_BAN_REASON_BYTES) + " bytes";
        return false;
    }
    for (const char c : reason) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast lets UTF-8 text through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *why = "holds a control character";
            return false;
        }
    }
    return true;
}

// "'TEXT' why", built by appending (GCC 12 misreads the chain of operator+ here).
namespace {

std::string quoted(std::string_view text, std::string_view why) {
    std::string out = "'";
    out.append(text);
    out += "' ";
    out.append(why);
    return out;
}

}  // namespace

namespace {

// "203.0.113.7:40001" or "[2001:db8::7]:40001"; false on anything else.
bool parseEndpoint(std::string_view text, BanRange* out) {
    std::string host;
    std::string_view digits;
    if (text.starts_with('[')) {
        const size_t close = text.find("]:");
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        digits = text.substr(close + 2);
    } else {
        const size_t colon = text.find(':');
        // A second colon would make this an IPv6 address without brackets, where the port could
        // not be told from the last group.
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return false;
        host = std::string(text.substr(0, colon));
        digits = text.substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first character that is no digit, so the end must be checked too, or
    // "40001x" would pass as 40001. Port 0 is refused because in a BanRange it stands for every
    // port.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        return false;
    }
    Address address;
    // A scope after '%' is refused, as a BanRange has no field to keep it in.
    if (host.find('%') != std::string::npos || !parseAddress(host, static_cast<uint16_t>(port), &address)) return false;
    if (text.starts_with('[') != address.isV6()) return false;  // "[1.2.3.4]:5", "::1:5" are neither
    *out = rangeOfEndpoint(address);
    return true;
}

}  // namespace

bool parseBanRange(std::string_view text, BanRange* out, std::string* error) {
    // IPv6 text has at least two colons, so a single one marks an IPv4 endpoint. Text with a '/'
    // skips this branch and is read as an address with a prefix.
    const bool oneColon = std::count(text.begin(), text.end(), ':') == 1;
    if (text.find('/') == std::string_view::npos && (text.starts_with('[') || oneColon)) {
        if (parseEndpoint(text, out)) return true;
        *error = quoted(text, "is not an endpoint (203.0.113.7:40001, [2001:db8::7]:40001, a port from 1 to 65535)");
        return false;
    }
    const size_t slash = text.find('/');
    const std::string addressPart(text.substr(0, slash));
    Address address;
    if (addressPart.find('%') != std::string::npos || !parseAddress(addressPart, 0, &address)) {
        *error = quoted(text, "is not an IPv4 or IPv6 address or range (203.0.113.0/24, 2001:db8::/32)");
        return false;
    }
    BanRange range = rangeOfAddress(address);
    range.family = address.family;  // the prefix is read against the family written
    if (address.isV6()) {
        range.high = bytesToHalf(address.ipv6, 0);
        range.low = bytesToHalf(address.ipv6, 8);
        range.prefix = 128;
    }
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        int prefix = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // The sign is tested because from_chars accepts a minus for an int, and the whole text
        // after the slash must be used up.
        if (digits.empty() || digits.size() > 3 || ec != std::errc() || end != digits.data() + digits.size() ||
            prefix < 0 || prefix > fullLength(range.family)) {
            *error = quoted(text, "has no prefix length from 0 to " + std::to_string(fullLength(range.family)) +
                                      " after its '/'");
            return false;
        }
        range.prefix = prefix;
    }
    *out = mappedAsV4(masked(range));
    return true;
}

std::string banRangeText(const BanRange& range) {
    Address address;
    if (range.family == AddressFamily::Ipv6) {
        std::array<uint8_t, 16> bytes{};
        for (size_t i = 0; i < 8; ++i) {
            // Undoes bytesToHalf: i = 0 takes the top byte (shift 56), i = 7 the lowest (shift 0).
            bytes[i] = static_cast<uint8_t>(range.high >> (56 - 8 * i));
            bytes[i + 8] = static_cast<uint8_t>(range.low >> (56 - 8 * i));
        }
        address = Address::v6(bytes, 0);
    } else {
        address = Address::v4(static_cast<uint32_t>(range.low), 0);
    }
    if (range.port != 0) {
        address.port = range.port;
        return addressText(address);
    }
    return hostText(address) + "/" + std::to_string(range.prefix);
}

bool parseKickScope(std::string_view text, KickScope* out, std::string* why) {
    if (text == "endpoint" || text == "address") {
        *out = KickScope{text == "endpoint" ? KickScope::Kind::Endpoint : KickScope::Kind::Address, 0};
        return true;
    }
    int prefix = -1;
    // Text without a leading '/' leaves digits empty, so it falls into the refusal below; a bare
    // "24" is not accepted.
    const std::string_view digits = text.starts_with('/') ? text.substr(1) : std::string_view();
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || digits.size() > 3 || ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 ||
        prefix > 128) {
        *why = quoted(text, "is not endpoint, address or a prefix length from /0 to /128");
        return false;
    }
    *out = KickScope{KickScope::Kind::Prefix, prefix};
    return true;
}

std::string kickScopeText(const KickScope& scope) {
    switch (scope.kind) {
        case KickScope::Kind::Endpoint: return "endpoint";
        case KickScope::Kind::Address: return "address";
        case KickScope::Kind::Prefix: break;
    }
    std::string text = "/";  // appended: GCC 12 misreads "/" + std::to_string here
    text += std::to_string(scope.prefix);
    return text;
}

BanRange rangeOfKick(const Address& sender, const KickScope& scope) {
    switch (scope.kind) {
        case KickScope::Kind::Endpoint: return rangeOfEndpoint(sender);
        case KickScope::Kind::Address: return rangeOfAddress(sender);
        case KickScope::Kind::Prefix: break;
    }
    return rangeOfPrefix(sender, scope.prefix);
}

// Rebuilds both lists from the tables. It has to run whenever a prefix table gains its first ban
// or loses its last: search probes the listed lengths alone, so a length left out would hide its
// bans.
void BanList::noteLengths() {
    for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
        const Lengths& lengths = family == AddressFamily::Ipv6 ? v6_ : v4_;
        std::vector<int>& used = family == AddressFamily::Ipv6 ? v6Used_ : v4Used_;
        used.clear();
        for (int length = static_cast<int>(lengths.size()) - 1; length >= 0; --length) {
            if (!lengths[static_cast<size_t>(length)].empty()) used.push_back(length);
        }
    }
}

// The prefix indexes the vector directly, so it must lie in 0 to 32 for IPv4 and 0 to 128 for
// IPv6. For an endpoint the prefix plays no part.
BanList::Table& BanList::tableOf(const BanRange& range) {
    if (range.port != 0) return range.family == AddressFamily::Ipv6 ? v6Endpoints_ : v4Endpoints_;
    return (range.family == AddressFamily::Ipv6 ? v6_ : v4_)[static_cast<size_t>(range.prefix)];
}

const BanList::Table* BanList::findTable(const BanRange& range) const {
    if (range.port != 0) return range.family == AddressFamily::Ipv6 ? &v6Endpoints_ : &v4Endpoints_;
    const Lengths& lengths = range.family == AddressFamily::Ipv6 ? v6_ : v4_;
    if (range.prefix < 0 || static_cast<size_t>(range.prefix) >= lengths.size()) return nullptr;
    return &lengths[static_cast<size_t>(range.prefix)];
}

void BanList::add(const Ban& ban) {
    const BanRange range = ban.range.port != 0 ? ban.range : masked(ban.range);
    Table& table = tableOf(range);
    // The new ban may hold an address remembered as clear, so those answers must stop counting.
    changed();
    // try_emplace leaves an existing entry as it was, hence the assignment below when the range
    // was already banned.
    const auto [at, added] = table.try_emplace(Key{range.high, range.low, range.port}, Held{ban.until, ban.reason});
    if (!added) at->second = Held{ban.until, ban.reason};
    // A replaced ban's earlier entry stays in the queue, as a priority_queue cannot remove from
    // its middle; removeExpired recognises it by its differing end.
    if (ban.until != BAN_FOREVER) due_.push(Due{ban.until, range});
    if (!added) return;
    ++size_;
    // Size 1 right after an insertion means the table was empty before. Endpoint tables have no
    // length to note.
    if (table.size() == 1 && range.port == 0) noteLengths();
}

bool BanList::remove(const BanRange& given) {
    const BanRange range = given.port != 0 ? given : masked(given);
    Table& table = tableOf(range);
    if (table.erase(Key{range.high, range.low, range.port}) == 0) return false;
    changed();
    --size_;
    if (table.empty() && range.port == 0) noteLengths();
    return true;
}

bool BanList::banned(const Address& address, Timestamp now) {
    if (size_ == 0) return false;
    // The port is part of the remembered address, since an endpoint ban can hold one port of an
    // address and leave another clear.
    const BanRange self = rangeOfEndpoint(address);
    const uint64_t mixed =
        (self.high ^ self.low ^ static_cast<uint64_t>(self.family) ^ (uint64_t{self.port} << 40)) * 0x9E3779B97F4A7C15ull;
    // The top 8 bits of the product pick one of the 256 slots.
    Clear& slot = clear_[static_cast<size_t>(mixed >> 56) % CLEAR_SLOTS];
    // The full address is compared, so two addresses sharing a slot merely displace each other and
    // never borrow an answer.
    if (slot.generation == generation_ && slot.address == self) return false;
    if (search(address, now)) return true;
    // Just the clear answer is stored: a banned one could turn false with time while the
    // generation stays the same.
    slot = Clear{generation_, self};
    return false;
}

bool BanList::search(const Address& address, Timestamp now) const {
    const auto heldIn = [&](const Table& table, const Key& key) {
        const auto at = table.find(key);
        // An ended ban may still be in the table. At now == until it no longer holds, matching the
        // until <= now in removeExpired.
        return at != table.end() && (at->second.until == BAN_FOREVER || now < at->second.until);
    };
    const BanRange self = rangeOfEndpoint(address);
    const bool v6 = self.family == AddressFamily::Ipv6;
    const Table& endpoints = v6 ? v6Endpoints_ : v4Endpoints_;
    if (!endpoints.empty() && heldIn(endpoints, Key{self.high, self.low, self.port})) return true;
    // A range wider than ::ffff:0:0/96 (::/0) holds IPv6 senders only: it
    // says "IPv6", not "every IPv4 sender of a dual-stack socket".
    const Lengths& lengths = v6 ? v6_ : v4_;
    BanRange of = self;
    of.port = 0;
    for (const int length : v6 ? v6Used_ : v4Used_) {
        of.prefix = length;
        const BanRange range = masked(of);
        if (heldIn(lengths[static_cast<size_t>(length)], Key{range.high, range.low, 0})) return true;
    }
    return false;
}

int BanList::removeExpired(Timestamp now, std::vector<BanRange>* removed) {
    int count = 0;
    bool lengthEmptied = false;
    while (!due_.empty() && due_.top().until <= now) {
        // Copied, because pop destroys the entry that top refers to.
        const Due due = due_.top();
        due_.pop();
        Table& table = tableOf(due.range);
        const auto at = table.find(Key{due.range.high, due.range.low, due.range.port});
        // If a ban ending at 100 was replaced by one ending at 200, the entry for 100 finds 200
        // held and is skipped; the entry for 200 removes it later.
        if (at == table.end() || at->second.until != due.until) continue;  // lifted, or given another end
        table.erase(at);
        ++count;
        lengthEmptied = lengthEmptied || (table.empty() && due.range.port == 0);
        if (removed != nullptr) removed->push_back(due.range);
    }
    size_ -= static_cast<size_t>(count);
    // Once after the loop, however many tables emptied. The generation is left alone, as removing
    // ended bans cannot make a clear address banned.
    if (lengthEmptied) noteLengths();
    return count;
}

std::vector<Ban> BanList::all() const {
    std::vector<Ban> out;
    out.reserve(size_);
    const auto byAddress = [](const Ban& a, const Ban& b) {
        return std::tie(a.range.high, a.range.low, a.range.port) < std::tie(b.range.high, b.range.low, b.range.port);
    };
    const auto addTable = [&](const Table& table, AddressFamily family, int prefix) {
        // Marks where this table's bans start, so the sort leaves the tables already written in
        // place.
        const size_t from = out.size();
        for (const auto& [key, held] : table) {
            out.push_back(Ban{BanRange{family, key.high, key.low, prefix, key.port}, held.until, held.reason});
        }
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), byAddress);
    };
    for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
        const Lengths& lengths = family == AddressFamily::Ipv6 ? v6_ : v4_;
        for (size_t length = 0; length < lengths.size(); ++length) {
            addTable(lengths[length], family, static_cast<int>(length));
        }
        // Endpoint keys carry no prefix, so the full length is put back, as rangeOfEndpoint sets
        // it; the range returned then equals the one made from the address.
        addTable(family == AddressFamily::Ipv6 ? v6Endpoints_ : v4Endpoints_, family, fullLength(family));
    }
    return out;
}

void BanList::roomToGrow() {
    for (Lengths* lengths : {&v4_, &v6_}) {
        for (Table& table : *lengths) table.reserve(table.size() * 2);
    }
    v4Endpoints_.reserve(v4Endpoints_.size() * 2);
    v6Endpoints_.reserve(v6Endpoints_.size() * 2);
}

void BanList::clear() {
    changed();
    for (Lengths* lengths : {&v4_, &v6_}) {
        // The tables are emptied but stay in their vectors, which tableOf indexes by prefix
        // length.
        for (Table& table : *lengths) table.clear();
    }
    v4Endpoints_.clear();
    v6Endpoints_.clear();
    due_ = {};
    size_ = 0;
    noteLengths();
}

}  // namespace skirmish
