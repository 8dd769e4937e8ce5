/*
 * Finds the token a request carries, reads a token from a file, and compares two tokens. A
 * request's token comes from its authorization value or, failing that, from its query string. A
 * missing token is an empty string, which tokensEqual refuses on either side.
 */
#include "status/access_token.h"

#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace skirmish {

bool tokensEqual(std::string_view expected, std::string_view given) {
    // This also keeps the modulo below from dividing by zero.
    if (expected.empty()) return false;
    // Every byte of given is compared, against expected repeated, so neither
    // the position of a mismatch nor expected's length shows in the time.
    unsigned diff = expected.size() == given.size() ? 0u : 1u;
    for (size_t i = 0; i < given.size(); ++i) {
        // Repetition alone cannot match: for expected "abc" and given "abcabc" every byte agrees,
        // but diff began at 1 because the sizes differ.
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

// Malformed escapes are kept as they stand: "a%20b+c" gives "a b c", while "%zz" and a trailing
// "%4" come out unchanged.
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

// Without a '?', find returns npos and substr then takes the whole target.
std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string bearerToken(std::string_view authorization) {
    // The scheme is a word in any case ("bearer", "BEARER"), then spaces, then the credential.
    constexpr std::string_view BEARER = "bearer";
    // The size must exceed the scheme's, so that the character after it exists to be tested for a
    // space.
    if (authorization.size() > BEARER.size() && boost::beast::iequals(authorization.substr(0, BEARER.size()), BEARER) &&
        authorization[BEARER.size()] == ' ') {
        const size_t credential = authorization.find_first_not_of(' ', BEARER.size());
        // A scheme followed only by spaces falls through to the empty result.
        if (credential != std::string_view::npos) return std::string(authorization.substr(credential));
    }
    return {};
}

// The first match wins, and names are compared undecoded. For "/s?a=1&token=x%2By" and "token",
// the pair "a=1" is passed over and "x+y" is returned. "token=" gives an empty string, a bare
// "token" no match.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            return percentDecode(pair.substr(name.size() + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string requestToken(std::string_view authorization, std::string_view target) {
    std::string bearer = bearerToken(authorization);
    if (!bearer.empty()) return bearer;
    return queryParameter(target, "token").value_or(std::string());
}

bool readTokenFile(const std::string& path, std::string* token, std::string* error, const char* what) {
    const auto fail = [&](const std::string& why) {
        *error = std::string(what) + " '" + path + "': " + why;
        return false;
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail(std::strerror(errno));
    // One byte past the limit tells a file that is too long (or endless, such as a device).
    std::string read(MAX_TOKEN_FILE_BYTES + 1, '\0');
    // Cleared so that a stale value is not reported as the read's error; if the read fails without
    // setting errno, EIO stands in.
    errno = 0;
    read.resize(std::fread(read.data(), 1, read.size(), file));
    const int readError = !std::ferror(file) ? 0 : errno != 0 ? errno : EIO;
    std::fclose(file);
    if (readError != 0) return fail(std::strerror(readError));
    // Checked before line ends are stripped, so they count towards the limit.
    if (read.size() > MAX_TOKEN_FILE_BYTES) return fail("longer than " + std::to_string(MAX_TOKEN_FILE_BYTES) + " bytes");
    while (!read.empty() && (read.back() == '\n' || read.back() == '\r')) read.pop_back();
    if (read.empty()) return fail("empty");
    // Trailing line ends are already gone: "abc\n" passes as "abc", while "abc\ndef" is refused.
    if (read.find_first_of("\r\n") != std::string::npos) return fail("more than one line");
    *token = std::move(read);
    return true;
}

}  // namespace skirmish
