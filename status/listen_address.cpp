/*
 * Turns the text of a listen address into a host and port, and turns the pair back into text or a
 * URL. The stored host has no brackets: parsing strips them, and printing puts them back when the
 * host contains a colon.
 */
#include "status/listen_address.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace skirmish {

bool parseListenAddress(std::string_view text, ListenAddress* out, std::string* error) {
    const std::string shown(text);
    // The last colon, since an IPv6 host has its own: "[::1]:8080" splits into "[::1]" and "8080".
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        *error = "bad status address '" + shown + "': expected ADDR:PORT such as 127.0.0.1:8080 or [::1]:8080";
        return false;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);

    boost::system::error_code ec;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(host), ec);
    if (ec || parsed.is_v6() != bracketed) {
        *error = "bad status address '" + shown + "': expected an IPv4 address or a bracketed IPv6 one";
        return false;
    }
    unsigned port = 0;
    const auto [ptr, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Parsing stops at the first non-digit, so "80x" is caught by the end pointer, and "70000" by
    // the range.
    if (portText.empty() || perr != std::errc() || ptr != portText.data() + portText.size() || port > 65535) {
        *error = "bad status port in '" + shown + "': expected 0 to 65535";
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
