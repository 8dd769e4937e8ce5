#include "status/access_token.h"

#include <cstddef>

namespace skirmish {

bool tokensEqual(std::string_view expected, std::string_view given) {
    if (expected.empty()) return false;
    // Every byte of given is compared, against expected repeated, so neither
    // the position of a mismatch nor expected's length shows in the time.
    unsigned diff = expected.size() == given.size() ? 0u : 1u;
    for (size_t i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
    }
    return diff == 0 && !given.empty();
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string requestToken(std::string_view authorization, std::string_view target) {
    constexpr std::string_view BEARER = "Bearer ";
    if (authorization.size() > BEARER.size() && authorization.substr(0, BEARER.size()) == BEARER) {
        return std::string(authorization.substr(BEARER.size()));
    }
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, 6) == "token=") return percentDecode(pair.substr(6));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace skirmish
