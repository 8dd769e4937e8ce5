#pragma once
// Command-line words for the tools: "--name value" or "--name=value" options,
// flags, and the words in between. A word is an option only when it starts
// with "--", so negative numbers such as -10 stay plain words.
#include <string>
#include <vector>

namespace skirmish {

struct OptionNames {
    std::vector<std::string> valued;  // options that take a value
    std::vector<std::string> flags;   // options that take none
};

struct Arguments {
    struct Option {
        std::string name;
        std::string value;  // empty for a flag
    };
    std::vector<Option> options;  // in command-line order
    std::vector<std::string> words;
};

// False with `error` naming the word on an unknown option, a missing value or
// a value given to a flag.
bool splitArguments(int argc, const char* const* argv, const OptionNames& names, Arguments* out, std::string* error);

// What a program prints on standard error for bad usage, as a line of its own
// under the error so that the error stays in sight: "skirmish-cli: no request
// given\nTry 'skirmish-cli --help' for more information.\n".
std::string usageErrorText(const std::string& program, const std::string& error);

// Whole decimal numbers within [min, max]; false on anything else.
bool parseInteger(const std::string& text, long long min, long long max, long long* out);
// Decimal numbers (e.g. 2.5, -1e3) within [min, max]; false on anything else,
// including nan and inf.
bool parseNumber(const std::string& text, double min, double max, double* out);

}  // namespace skirmish
