/*
 * Turns ADDR:PORT text into a host and a port, and back into text or a URL. Parsing splits the
 * text at its last colon, checks the host, then the port; the first check to fail writes the error
 * and returns, and the output is filled only once all have passed. No name is looked up here. The
 * host is stored without brackets, so printing puts them back when it finds a colon in it.
 */
#include "status/listen_address.h"

#include <boost/asio/ip/address.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>

namespace skirmish {

namespace {

// A host name as DNS spells one: labels of letters, digits and '-', joined by
// dots. One of digits and dots alone is a mistyped IPv4 address, not a name.
bool hostName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    const bool allowed = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
    });
    const bool numeric = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
    });
    return allowed && !numeric;
}

}  // namespace

bool parseListenAddress(std::string_view text, ListenAddress* out, std::string* error, const char* what) {
    const std::string shown(text);
    const std::string bad = std::string("bad ") + what;
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        *error = bad + " address '" + shown +
                 "': expected ADDR:PORT such as 127.0.0.1:8080, [::1]:8080 or localhost:8080";
        return false;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);

    boost::system::error_code ec;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(host), ec);
    const bool literal = !ec && parsed.is_v6() == bracketed;
    if (!literal && (bracketed || !hostName(host))) {
        *error = bad + " address '" + shown + "': expected an IPv4 address, a bracketed IPv6 one or a host name";
        return false;
    }
    unsigned port = 0;
    const auto [ptr, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so its end pointer is checked too:
    // "80x" reads as 80 but is refused, and 65536 parses yet fails the range.
    if (portText.empty() || perr != std::errc() || ptr != portText.data() + portText.size() || port > 65535) {
        *error = bad + " port in '" + shown + "': expected 0 to 65535";
        return false;
    }
    out->host = std::string(host);
    out->port = static_cast<uint16_t>(port);
    return true;
}

std::string listenText(const ListenAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string listenUrl(const ListenAddress& address) { return "http://" + listenText(address) + "/"; }

}  // namespace skirmish
