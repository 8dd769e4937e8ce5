#pragma once
// JSON text with numbers as people write them. Boost.JSON's serializer gives
// every double an exponent (2.4257357528E1, 1.5E0, 0E0); this writer gives the
// shortest text that reads back to the same double (24.257357528, 1.5, 0),
// with an exponent only where that is shorter (1e+21, 1e-07). Strings, keys
// and whole numbers are still written by Boost.JSON.
#include <string>

#include <boost/json/value.hpp>

namespace skirmish {

// A double that JSON cannot carry (NaN, an infinity) is written as null.
void appendJson(std::string& out, const boost::json::value& value);
std::string writeJson(const boost::json::value& value);

}  // namespace skirmish
