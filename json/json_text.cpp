/*
 * Walks a Boost.JSON value depth first and appends its text to a single string, so nested arrays
 * and objects are built in place. Doubles are formatted here, containers recurse, and every other
 * kind goes to Boost's serializer.
 */
#include "json/json_text.h"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>

namespace skirmish {

namespace json = boost::json;

namespace {

void appendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char digits[32];  // the longest shortest form: "-2.2250738585072014e-308", 24 characters
    // Without a precision argument to_chars picks the shortest round-trip form. It writes no
    // terminating zero, hence the append by pointer range, and the buffer always suffices, so the
    // error code is not read.
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

}  // namespace

void appendJson(std::string& out, const json::value& value) {
    switch (value.kind()) {
    case json::kind::double_:
        appendNumber(out, value.get_double());
        return;
    case json::kind::array: {
        out += '[';
        bool first = true;
        for (const json::value& item : value.get_array()) {
            if (!first) out += ',';
            first = false;
            // Recursion goes as deep as the value is nested.
            appendJson(out, item);
        }
        out += ']';
        return;
    }
    case json::kind::object: {
        out += '{';
        bool first = true;
        for (const json::key_value_pair& member : value.get_object()) {
            if (!first) out += ',';
            first = false;
            // The serializer quotes and escapes the key.
            out += json::serialize(member.key());
            out += ':';
            appendJson(out, member.value());
        }
        out += '}';
        return;
    }
    default:  // null, bool, whole numbers and strings have no second way to be written
        out += json::serialize(value);
        return;
    }
}

std::string writeJson(const json::value& value) {
    std::string out;
    appendJson(out, value);
    return out;
}

}  // namespace skirmish
