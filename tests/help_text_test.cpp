// Help texts fitted to 80 columns: long lines broken between words, each
// continuation under the text it continues; short lines and what has no room
// to break left as they are.
#include <gtest/gtest.h>

#include <string>

#include "arguments/help_text.h"

namespace skirmish {
namespace {

// Checks fitHelpText against a table of hand-written cases. Each row pairs a text and a width with
// the exact output wanted, and one loop runs them all, so a new layout rule is covered by adding a
// row. The rows share no state and their order does not matter.
struct FitCase {
    const char* name;
    // In columns, and inclusive: at 10, "aaaa bbbbb" stays on one line, while "aaaaa bbbbb", 11
    // wide, breaks.
    size_t width;
    std::string text;
    // Compared byte for byte, so continuation indents and a final line break, or its absence,
    // count too.
    std::string fitted;
};

// In the option row, "  --port N  " takes 12 columns and "the UDP port" another 12, which just
// fills the width of 24; "to" therefore starts the next line, behind 12 spaces.
TEST(HelpText, FitsEachLineUnderItsOwnColumn) {
    const FitCase cases[] = {
        {"a short line stays", 20, "  --port N  the port\n", "  --port N  the port\n"},
        {"an option row continues under its description", 24, "  --port N  the UDP port to listen on\n",
         "  --port N  the UDP port\n            to listen on\n"},
        {"a row's description column is the first gap of two spaces", 34,
         "  --max-rate N    refuse requests over N a second\n",
         "  --max-rate N    refuse requests\n                  over N a second\n"},
        {"a usage line continues after the program's name", 30,
         "usage: prog [--a A] [--b B] [--c C] [--d D]\n",
         "usage: prog [--a A] [--b B]\n            [--c C] [--d D]\n"},
        {"a usage form written over lines is fitted as one", 40,
         "usage: prog [--a A] [--b B]\n            [--c C]\n       prog --help\n",
         "usage: prog [--a A] [--b B] [--c C]\n       prog --help\n"},
        {"a bracket of a usage form stays whole", 24, "usage: prog [--a A] [--window N]\n",
         "usage: prog [--a A]\n            [--window N]\n"},
        {"a further usage form continues after the program's name", 30,
         "usage: prog A\n       prog [--status ADDR] --token PATH CMD\n",
         "usage: prog A\n       prog [--status ADDR]\n            --token PATH CMD\n"},
        {"a paragraph continues at its own indentation", 20, "one two three four five six seven\n",
         "one two three four\nfive six seven\n"},
        {"a line one column too long breaks", 10, "aaaaa bbbbb\n", "aaaaa\nbbbbb\n"},
        {"a piece exactly as wide as the width stays whole", 10, "aaaa bbbbb cc\n", "aaaa bbbbb\ncc\n"},
        {"a word longer than the room is left whole", 10, "  abcdefghijklmnop qr\n", "  abcdefghijklmnop\n  qr\n"},
        {"a last line without a line break keeps none", 12, "aaa bbb ccc ddd", "aaa bbb ccc\nddd"},
        {"a column too far right for 20 columns of text hangs at the indentation", 30,
         "  --a-very-long-option-name    text that is long\n",
         "  --a-very-long-option-name\n  text that is long\n"},
        {"lines in a row are fitted one by one", 20, "  -a  one two three four\n  -b  five\n",
         "  -a  one two three\n      four\n  -b  five\n"},
    };
    for (const FitCase& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the name tells
        // which row failed.
        EXPECT_EQ(fitHelpText(c.text, c.width), c.fitted) << c.name;
    }
}

}  // namespace
}  // namespace skirmish
