/*
 * Turns ban text into masked ranges and answers whether an address falls under a ban in force. A
 * range's family and prefix length pick one sorted list, and its two address halves are the key
 * inside it, so each path masks a range before it compares or stores it. Lookups go through a
 * small memory of addresses known to be clear, then through the lengths that noteLengths has
 * listed. Two things must therefore follow a change: a new generation when an address could become
 * banned, and a fresh list of lengths when one gains its first ban or loses its last.
 */
#include "protocol/ban_list.h"

#include <algorithm>
#include <charconv>

#include "platform/address_text.h"

namespace skirmish {

namespace {

int fullLength(AddressFamily family) { return family == AddressFamily::Ipv6 ? 128 : 32; }

// The first `bits` bits of a 64-bit half set.
uint64_t maskOf(int bits) {
    // Both ends are handled apart because shifting a 64-bit value by 64 or more is undefined.
    // Negative counts do arrive: a /48 masks the low half with 48 - 64 = -16 bits, which must
    // clear it all.
    if (bits <= 0) return 0;
    if (bits >= 64) return ~uint64_t{0};
    return ~uint64_t{0} << (64 - bits);
}

// Clears the bits past the prefix.
BanRange masked(BanRange range) {
    if (range.family == AddressFamily::Ipv4) {
        range.low &= range.prefix == 0 ? 0 : (~uint32_t{0} << (32 - range.prefix)) & 0xFFFFFFFFu;
        return range;
    }
    range.high &= maskOf(range.prefix);
    range.low &= maskOf(range.prefix - 64);
    return range;
}

uint64_t bytesToHalf(const std::array<uint8_t, 16>& bytes, int from) {
    uint64_t half = 0;
    // The first byte ends up in the top bits, so a prefix covers the high end of the number and
    // keys sort in address order.
    for (int i = from; i < from + 8; ++i) half = half << 8 | bytes[static_cast<size_t>(i)];
    return half;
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
    return range;
}

bool rangeHolds(const BanRange& range, const Address& address) {
    if (range.family != address.family) return false;
    BanRange of = rangeOfAddress(address);
    of.prefix = range.prefix;
    return masked(of) == range;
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

bool parseBanRange(std::string_view text, BanRange* out, std::string* error) {
    const size_t slash = text.find('/');
    const std::string addressPart(text.substr(0, slash));
    Address address;
    // A '%' introduces an IPv6 zone, which a BanRange has no field for, so such text is refused
    // before parsing. The port is given as 0 because the range leaves it out.
    if (addressPart.find('%') != std::string::npos || !parseAddress(addressPart, 0, &address)) {
        *error = quoted(text, "is not an IPv4 or IPv6 address or range (203.0.113.0/24, 2001:db8::/32)");
        return false;
    }
    BanRange range = rangeOfAddress(address);
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        int prefix = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // from_chars stops at the first non-digit and accepts a minus sign, so the end and the
        // sign are both checked: "24x" and "-1" fail. The upper bound depends on the family, so
        // /33 passes for IPv6 but not for IPv4.
        if (digits.empty() || digits.size() > 3 || ec != std::errc() || end != digits.data() + digits.size() ||
            prefix < 0 || prefix > fullLength(range.family)) {
            *error = quoted(text, "has no prefix length from 0 to " + std::to_string(fullLength(range.family)) +
                                      " after its '/'");
            return false;
        }
        range.prefix = prefix;
    }
    *out = masked(range);
    return true;
}

std::string banRangeText(const BanRange& range) {
    Address address;
    if (range.family == AddressFamily::Ipv6) {
        std::array<uint8_t, 16> bytes{};
        for (size_t i = 0; i < 8; ++i) {
            // Undoes bytesToHalf: i = 0 shifts by 56 and yields the top byte, i = 7 shifts by 0
            // and yields the lowest.
            bytes[i] = static_cast<uint8_t>(range.high >> (56 - 8 * i));
            bytes[i + 8] = static_cast<uint8_t>(range.low >> (56 - 8 * i));
        }
        address = Address::v6(bytes, 0);
    } else {
        address = Address::v4(static_cast<uint32_t>(range.low), 0);
    }
    return hostText(address) + "/" + std::to_string(range.prefix);
}

void BanList::noteLengths() {
    for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
        const Lengths& lengths = lengthsOf(family);
        std::vector<int>& used = family == AddressFamily::Ipv6 ? v6Used_ : v4Used_;
        used.clear();
        // Counting down gives the longest-first order. Rebuilding looks at every length of both
        // families, so callers do it only when a length may have filled or emptied.
        for (int length = static_cast<int>(lengths.size()) - 1; length >= 0; --length) {
            if (!lengths[static_cast<size_t>(length)].empty()) used.push_back(length);
        }
    }
}

void BanList::add(const Ban& ban) {
    const BanRange range = masked(ban.range);
    // The prefix is used directly as an index, so it must lie within 0 to 32 for IPv4 or 0 to 128
    // for IPv6.
    std::vector<Entry>& entries = lengthsOf(range.family)[static_cast<size_t>(range.prefix)];
    const Key key{range.high, range.low};
    const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, const Key& k) { return e.key < k; });
    // Needed for a replacement too: an address remembered as clear after its ban ended is banned
    // again if that ban gets a later end.
    changed();
    if (at != entries.end() && at->key == key) {
        at->until = ban.until;
        at->reason = ban.reason;
        return;
    }
    entries.insert(at, Entry{key, ban.until, ban.reason});
    ++size_;
    // A size of 1 means this length was empty until now, and search would not visit it unless it
    // is listed.
    if (entries.size() == 1) noteLengths();
}

bool BanList::remove(const BanRange& given) {
    const BanRange range = masked(given);
    std::vector<Entry>& entries = lengthsOf(range.family)[static_cast<size_t>(range.prefix)];
    const Key key{range.high, range.low};
    const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, const Key& k) { return e.key < k; });
    if (at == entries.end() || at->key != key) return false;
    changed();
    entries.erase(at);
    --size_;
    if (entries.empty()) noteLengths();
    return true;
}

bool BanList::banned(const Address& address, Timestamp now) {
    if (size_ == 0) return false;
    const BanRange self = rangeOfAddress(address);
    const uint64_t mixed = (self.high ^ self.low ^ static_cast<uint64_t>(self.family)) * 0x9E3779B97F4A7C15ull;
    // The top 8 bits of the product pick one of the 256 slots. Addresses that share a slot
    // displace each other, which costs a search but gives no wrong answer, since the whole address
    // is compared.
    Clear& slot = clear_[static_cast<size_t>(mixed >> 56) % CLEAR_SLOTS];
    if (slot.generation == generation_ && slot.address == self) return false;
    // A banned address is not remembered, because its ban may end without the generation changing.
    if (search(address, now)) return true;
    slot = Clear{generation_, self};
    return false;
}

bool BanList::search(const Address& address, Timestamp now) const {
    const Lengths& lengths = lengthsOf(address.family);
    const std::vector<int>& used = address.isV6() ? v6Used_ : v4Used_;
    BanRange of = rangeOfAddress(address);
    for (const int length : used) {
        of.prefix = length;
        const BanRange range = masked(of);
        const Key key{range.high, range.low};
        const std::vector<Entry>& entries = lengths[static_cast<size_t>(length)];
        const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                         [](const Entry& e, const Key& k) { return e.key < k; });
        if (at == entries.end() || at->key != key) continue;
        // The end is exclusive, matching removeExpired: at now == until the ban is over.
        // BAN_FOREVER is 0 and would look long past, hence its own test.
        if (at->until == BAN_FOREVER || now < at->until) return true;
    }
    return false;
}

int BanList::removeExpired(Timestamp now) {
    int removed = 0;
    for (Lengths* lengths : {&v4_, &v6_}) {
        for (std::vector<Entry>& entries : *lengths) {
            // remove_if keeps the order of the remaining entries, so each list stays sorted for
            // the binary searches.
            const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) {
                return e.until != BAN_FOREVER && now >= e.until;
            });
            removed += static_cast<int>(entries.end() - kept);
            entries.erase(kept, entries.end());
        }
    }
    // The generation stays as it is, because dropping ended bans cannot make a remembered address
    // banned.
    if (removed > 0) {
        size_ -= static_cast<size_t>(removed);
        noteLengths();
    }
    return removed;
}

// Ended bans that removeExpired has not yet taken out are included.
std::vector<Ban> BanList::all() const {
    std::vector<Ban> out;
    out.reserve(size_);
    for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
        const Lengths& lengths = lengthsOf(family);
        for (size_t length = 0; length < lengths.size(); ++length) {
            for (const Entry& e : lengths[length]) {
                out.push_back(Ban{BanRange{family, e.key.high, e.key.low, static_cast<int>(length)}, e.until, e.reason});
            }
        }
    }
    return out;
}

void BanList::clear() {
    changed();
    for (Lengths* lengths : {&v4_, &v6_}) {
        // Only the inner lists are emptied. The outer tables keep their size because add and
        // remove index them by prefix length.
        for (std::vector<Entry>& entries : *lengths) entries.clear();
    }
    size_ = 0;
    noteLengths();
}

}  // namespace skirmish
