/*
 * Turns an event name, a level and typed fields into one line of JSON or text and appends it to
 * log.text. The line's time is whatever log.stamp holds at the call, so the stamp must be set
 * beforehand. logEvent and logEventJson drop levels the log does not want, while logEventAlways
 * and logNotice skip that test. Text values that could break a line apart are escaped before the
 * closing newline is added, which keeps one event on one line.
 */
#include "log/event_log.h"

#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace skirmish {

namespace {

// The index is the enum's number: parsing casts it to LogLevel and logLevelName looks it up, so
// "info" is 2 both ways. A new level must keep that order and also raise the loop bound in
// parseLogLevel.
constexpr const char* LEVEL_NAMES[] = {"off", "error", "info", "debug"};
constexpr const char* FORMAT_NAMES[] = {"text", "json"};

boost::json::string_view jsonText(std::string_view text) { return {text.data(), text.size()}; }

// The characters that end a line for some readers though JSON leaves them
// as they are (U+0085, U+2028, U+2029, in UTF-8): an admin's reason holding
// one would seem to start a line of its own.
constexpr std::string_view LINE_BREAKERS[][2] = {
    {"\xC2\x85", "\\u0085"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};

bool holdsLineBreaker(std::string_view text) {
    for (const auto& breaker : LINE_BREAKERS) {
        if (text.find(breaker[0]) != std::string_view::npos) return true;
    }
    return false;
}

// Each of them from `from` on written as its JSON escape.
void escapeLineBreakers(std::string& text, size_t from) {
    // Callers pass the length the text had before they appended, so earlier lines are neither
    // scanned again nor changed. The usual text without such characters leaves here.
    if (!holdsLineBreaker(std::string_view(text).substr(from))) return;
    for (const auto& [raw, escaped] : LINE_BREAKERS) {
        // The search resumes behind the inserted escape. The two bytes of U+0085 become six
        // characters, so at moves on by six.
        for (size_t at = text.find(raw, from); at != std::string::npos; at = text.find(raw, at + escaped.size())) {
            text.replace(at, raw.size(), escaped);
        }
    }
}

// A text field value stands bare when it holds no space, quote, '=' or line
// breaker; otherwise it is quoted as JSON quotes a string.
void appendTextValue(std::string& out, std::string_view value) {
    // An empty value is not bare and comes out as "", which keeps it visible after the '='. A
    // backslash also forces quoting, so a bare value never looks like an escape.
    const bool bare = !value.empty() && value.find_first_of(" \"=\\") == std::string_view::npos;
    bool control = false;
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there and pass for a
    // control character.
    for (const char c : value) control = control || static_cast<unsigned char>(c) < 0x20;
    if (bare && !control && !holdsLineBreaker(value)) {
        out += value;
        return;
    }
    const size_t from = out.size();
    out += boost::json::serialize(boost::json::value(jsonText(value)));
    escapeLineBreakers(out, from);
}

// Boost's object keeps insertion order, so these three members lead each line. Fields are added
// with operator[], which replaces the value of an existing key, so a field should not be named
// time, level or event.
boost::json::object jsonHead(std::string_view stamp, LogLevel level, const char* event) {
    boost::json::object line;
    line["time"] = jsonText(stamp);
    line["level"] = logLevelName(level);
    line["event"] = event;
    return line;
}

void appendJsonLine(EventLog& log, LogLevel level, const char* event, std::span<const LogField> fields) {
    boost::json::object line = jsonHead(log.stamp, level, event);
    for (const LogField& field : fields) {
        if (const auto* number = std::get_if<int64_t>(&field.value)) {
            line[field.key] = *number;
        } else if (const auto* on = std::get_if<bool>(&field.value)) {
            line[field.key] = *on;
        } else if (const auto* real = std::get_if<double>(&field.value)) {
            // JSON has no NaN or infinity, and null keeps the key in the line.
            line[field.key] = std::isfinite(*real) ? boost::json::value(*real) : boost::json::value(nullptr);
        } else if (const auto* text = std::get_if<std::string_view>(&field.value)) {
            line[field.key] = jsonText(*text);
        } else {
            boost::json::object pairs;
            // The last alternative is a pointer that is followed unchecked, so it must not be
            // null. A new field type needs its own branch above, or std::get throws here.
            for (const auto& [name, value] : *std::get<const LogPairs*>(field.value)) pairs[name] = value;
            line[field.key] = std::move(pairs);
        }
    }
    const size_t from = log.text.size();
    log.text += boost::json::serialize(line);
    escapeLineBreakers(log.text, from);
    log.text += '\n';
}

// Writes stamp, level and event, then key=value pairs, for example id=5 name="a b". Only values
// are quoted; the event name and keys go out unchanged and must hold no spaces or line breaks.
void appendTextLine(EventLog& log, LogLevel level, const char* event, std::span<const LogField> fields) {
    std::string& out = log.text;
    out += log.stamp;
    out += ' ';
    out += logLevelName(level);
    out += ' ';
    out += event;
    for (const LogField& field : fields) {
        out += ' ';
        out += field.key;
        out += '=';
        if (const auto* number = std::get_if<int64_t>(&field.value)) {
            out += std::to_string(*number);
        } else if (const auto* on = std::get_if<bool>(&field.value)) {
            out += *on ? "true" : "false";
        } else if (const auto* real = std::get_if<double>(&field.value)) {
            char digits[32];
            // Gives the shortest text that reads back to the same double. Unlike the JSON line,
            // this one shows NaN and infinities as nan and inf.
            const auto written = std::to_chars(digits, digits + sizeof digits, *real);
            out.append(digits, written.ptr);
        } else if (const auto* text = std::get_if<std::string_view>(&field.value)) {
            appendTextValue(out, *text);
        } else {
            std::string joined;
            for (const auto& [name, value] : *std::get<const LogPairs*>(field.value)) {
                // Pairs a=1 and b=2 join to a=1 b=2. The '=' then makes appendTextValue quote the
                // whole, so the inner pairs cannot be taken for fields of the line.
                joined += (joined.empty() ? "" : " ") + name + "=" + value;
            }
            appendTextValue(out, joined);
        }
    }
    out += '\n';
}

}  // namespace

// The match is exact and case-sensitive; on false *level keeps its value.
bool parseLogLevel(std::string_view text, LogLevel* level) {
    for (int i = 0; i < 4; ++i) {
        if (text == LEVEL_NAMES[i]) {
            *level = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

bool parseLogFormat(std::string_view text, LogFormat* format) {
    for (int i = 0; i < 2; ++i) {
        if (text == FORMAT_NAMES[i]) {
            *format = static_cast<LogFormat>(i);
            return true;
        }
    }
    return false;
}

const char* logLevelName(LogLevel level) { return LEVEL_NAMES[static_cast<int>(level)]; }
const char* logFormatName(LogFormat format) { return FORMAT_NAMES[static_cast<int>(format)]; }

void logEvent(EventLog& log, LogLevel level, const char* event, std::initializer_list<LogField> fields) {
    logEvent(log, level, event, std::span<const LogField>(fields.begin(), fields.size()));
}

void logEvent(EventLog& log, LogLevel level, const char* event, std::span<const LogField> fields) {
    // Tested before any formatting, so an unwanted event costs no string work.
    if (!log.wants(level)) return;
    if (log.format == LogFormat::Json) {
        appendJsonLine(log, level, event, fields);
    } else {
        appendTextLine(log, level, event, fields);
    }
}

// The level is only printed here and does not decide whether the line is written.
void logEventAlways(EventLog& log, LogLevel level, const char* event, std::initializer_list<LogField> fields) {
    const std::span<const LogField> all(fields.begin(), fields.size());
    if (log.format == LogFormat::Json) {
        appendJsonLine(log, level, event, all);
    } else {
        appendTextLine(log, level, event, all);
    }
}

// jsonMembers is the inside of an object, such as "a":1,"b":2, and is pasted in unchanged. It must
// hold at least one member, because a comma is put before it, and no raw line break. The line is
// JSON whatever log.format says.
void logEventJson(EventLog& log, LogLevel level, const char* event, const std::string& jsonMembers) {
    if (!log.wants(level)) return;
    std::string head = boost::json::serialize(jsonHead(log.stamp, level, event));
    head.pop_back();  // the closing brace: the members follow
    log.text += head + "," + jsonMembers + "}\n";
}

// In text format the plain sentence is the entire line, without stamp, level, event or fields;
// those appear only in JSON.
void logNotice(EventLog& log, LogLevel level, const char* event, std::initializer_list<LogField> fields,
               std::string_view plain) {
    if (log.format == LogFormat::Json) {
        appendJsonLine(log, level, event, std::span<const LogField>(fields.begin(), fields.size()));
        return;
    }
    log.text += plain;
    log.text += '\n';
}

// RFC 3339 in UTC with milliseconds.
std::string utcNowText() {
    using namespace std::chrono;
    // Flooring to milliseconds first leaves a remainder of 0 to 999 for the last field, and
    // flooring to days leaves a time of day under 24 hours. For example, 90061005 ms after the
    // epoch is one day plus 01:01:01.005, giving 1970-01-02T01:01:01.005Z.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    // A four-digit year makes 24 characters, which fit the buffer with the terminating zero.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace skirmish
