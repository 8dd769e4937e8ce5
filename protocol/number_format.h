#pragma once
// Number formatting for the console lines without printf: the same bytes as
// "%d" and as "%f" of a float widened to double (six decimals, round half to
// even on the exact binary value, "nan", "-nan", "inf", "-inf"), on every
// platform's runtime.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace skirmish {

// Longest "%f" of a float: 39 integer digits, a sign, the point and six decimals.
constexpr int FIXED_TEXT_MAX = 48;

inline char* writeInt(char* out, int value) { return std::to_chars(out, out + 12, value).ptr; }

inline char* writeFixed6(char* out, float value) {
    const double wide = static_cast<double>(value);
    if (std::isnan(wide)) {
        const char* text = std::signbit(wide) ? "-nan" : "nan";
        const size_t length = std::strlen(text);
        return std::copy_n(text, length, out);
    }
    return std::to_chars(out, out + FIXED_TEXT_MAX, wide, std::chars_format::fixed, 6).ptr;
}

}  // namespace skirmish
