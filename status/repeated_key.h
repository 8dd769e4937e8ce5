#pragma once
// The first key that an object of a JSON text holds twice. A parser keeps the
// last of them, so a body such as {"id":126,"id":1} would act on what a
// reader of the first key does not see; the admin API refuses it instead.
#include <optional>
#include <string>
#include <string_view>

namespace skirmish {

// The repeated key, if any; nothing for a text that is not JSON (the parser
// that reads it says why).
std::optional<std::string> repeatedJsonKey(std::string_view text);

}  // namespace skirmish
