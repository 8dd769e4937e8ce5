#pragma once
// The operator's token, which unlocks players' addresses. Taken from an
// "Authorization: Bearer TOKEN" header or a "token" query parameter, and
// compared in constant time so a timing probe learns nothing of it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace skirmish {

// True when given equals expected; the time depends on given's length only.
// An empty expected token (none configured) matches nothing.
bool tokensEqual(std::string_view expected, std::string_view given);

// The token a request carries: the Bearer credential of its Authorization
// header if any (the scheme in any case), else the value of the target's
// "token" query parameter (percent-decoded), else empty.
std::string requestToken(std::string_view authorization, std::string_view target);

// The Bearer credential of an Authorization header (the scheme in any case),
// else empty.
std::string bearerToken(std::string_view authorization);

// The value of the target's query parameter `name`, percent-decoded; nullopt
// when the query has none.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);

// The token kept in a file, so that it is not on the command line for every
// user to see: the file's text without its trailing line end. False, with an
// error naming the path, when the file cannot be read, is empty or holds more
// than one line, or is longer than MAX_TOKEN_FILE_BYTES.
constexpr size_t MAX_TOKEN_FILE_BYTES = 4096;
// `what` names the file in the error ("status token file").
bool readTokenFile(const std::string& path, std::string* token, std::string* error,
                   const char* what = "status token file");

// The target without its query: "/status?token=x" gives "/status".
std::string_view targetPath(std::string_view target);

}  // namespace skirmish
