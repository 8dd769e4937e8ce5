#pragma once
// A program's --help text fitted to a terminal's width: a line too long is
// broken between words, and its continuation lines start under the text they
// continue (the description column of an option row, the first option of a
// "usage:" line, or the line's own indentation), so the columns stay aligned.
#include <cstddef>
#include <string>
#include <string_view>

namespace skirmish {

constexpr size_t HELP_WIDTH = 80;

std::string fitHelpText(std::string_view text, size_t width = HELP_WIDTH);

}  // namespace skirmish
