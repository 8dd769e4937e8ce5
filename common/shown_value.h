#pragma once
// A setting as the status endpoint and the event log show it: its name and a
// typed value, so that JSON carries numbers as numbers and switches as booleans.
#include <cstdint>
#include <string>
#include <variant>

namespace skirmish {

using ShownValue = std::variant<int64_t, bool, std::string, double>;

struct NamedValue {
    std::string name;
    ShownValue value;
};

}  // namespace skirmish
