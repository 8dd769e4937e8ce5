#pragma once
// The spectator page (status/page/spectator.html), embedded at build time.
#include <string_view>

namespace skirmish {

extern const std::string_view SPECTATOR_PAGE;

}  // namespace skirmish
