/*
 * Sorts command-line words into options and plain words, and parses bounded numbers.
 * splitArguments checks each option against the caller's two name lists and stops at the first
 * error, leaving in out what it had gathered so far. The number parsers write their result only on
 * success.
 */
#include "arguments/arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace skirmish {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool splitArguments(int argc, const char* const* argv, const OptionNames& names, Arguments* out, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Searching backwards from position 0 tests the prefix alone. A bare "--" counts as an
        // option too, and is unknown unless listed.
        if (word.rfind("--", 0) != 0) {
            out->words.push_back(word);
            continue;
        }
        std::string name = word;
        std::string value;
        const auto eq = word.find('=');
        const bool inline_ = eq != std::string::npos;
        if (inline_) {
            // Splits at the first '=': "--a=b=c" gives the name "--a" and the value "b=c". Names
            // keep their dashes, so the lists must hold them too.
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        if (contains(names.valued, name)) {
            if (!inline_) {
                if (i + 1 >= argc) {
                    *error = "option " + name + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, even "--other", and the increment
                // keeps it from being read again.
                value = argv[++i];
            }
        } else if (contains(names.flags, name)) {
            if (inline_) {
                *error = "option " + name + " takes no value";
                return false;
            }
        } else {
            *error = "unknown option '" + word + "'";
            return false;
        }
        out->options.push_back({name, value});
    }
    return true;
}

std::string usageErrorText(const std::string& program, const std::string& error) {
    return program + ": " + error + "\nTry '" + program + " --help' for more information.\n";
}

bool parseInteger(const std::string& text, long long min, long long max, long long* out) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Overflow is reported through ec; a leading '+' or space fails as well.
    if (ec != std::errc() || ptr != end || text.empty() || value < min || value > max) return false;
    *out = value;
    return true;
}

bool parseNumber(const std::string& text, double min, double max, double* out) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars accepts "nan" and "inf", and NaN passes both range comparisons, so isfinite must
    // reject it.
    if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value) || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace skirmish
