#pragma once
// The operator's token, which unlocks players' addresses. Taken from an
// "Authorization: Bearer TOKEN" header or a "token" query parameter, and
// compared in constant time so a timing probe learns nothing of it.
#include <string>
#include <string_view>

namespace skirmish {

// True when given equals expected; the time depends on given's length only.
// An empty expected token (none configured) matches nothing.
bool tokensEqual(std::string_view expected, std::string_view given);

// The token a request carries: the Bearer credential of its Authorization
// header if any, else the value of the target's "token" query parameter
// (percent-decoded), else empty.
std::string requestToken(std::string_view authorization, std::string_view target);

// The target without its query: "/status?token=x" gives "/status".
std::string_view targetPath(std::string_view target);

}  // namespace skirmish
