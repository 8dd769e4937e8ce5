/*
 * Turns events into lines of text or JSON and appends them to the string held by the log; writing
 * that string out is left to others. The level test comes first, so an event the log does not want
 * costs no formatting here. The time is taken from log.stamp, which must be set before the call,
 * as no clock is read. The two name tables serve both ways, turning words into enum values and
 * back.
 */
#include "protocol/event_log.h"

#include <boost/json.hpp>

namespace skirmish {

namespace {

// Indexed by LogLevel's value, and parseLogLevel casts the index back, so the order must match the
// enum and the loop's bound of 4 the table's size.
constexpr const char* LEVEL_NAMES[] = {"off", "error", "info", "debug"};
constexpr const char* FORMAT_NAMES[] = {"text", "json"};

// A text field value stands bare when it holds no space, quote or '=';
// otherwise it is quoted as JSON quotes a string.
void appendTextValue(std::string& out, std::string_view value) {
    // A backslash or a control character also forces quotes, and so does an empty value, which is
    // written as "".
    const bool bare = !value.empty() && value.find_first_of(" \"=\\") == std::string_view::npos;
    bool control = false;
    // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed and count as
    // control characters.
    for (const char c : value) control = control || static_cast<unsigned char>(c) < 0x20;
    if (bare && !control) {
        out += value;
        return;
    }
    out += boost::json::serialize(boost::json::value(boost::json::string_view(value.data(), value.size())));
}

}  // namespace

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
    if (!log.wants(level)) return;
    if (log.format == LogFormat::Json) {
        boost::json::object line;
        line["time"] = log.stamp;
        line["level"] = logLevelName(level);
        line["event"] = event;
        for (const LogField& field : fields) {
            if (const auto* number = std::get_if<int64_t>(&field.value)) {
                // Assigning by key replaces, so a field keyed time, level or event would overwrite
                // the value set above.
                line[field.key] = *number;
            } else if (const auto* on = std::get_if<bool>(&field.value)) {
                line[field.key] = *on;
            } else {
                const std::string_view text = std::get<std::string_view>(field.value);
                line[field.key] = boost::json::string_view(text.data(), text.size());
            }
        }
        log.text += boost::json::serialize(line);
        log.text += '\n';
        return;
    }
    log.text += log.stamp;
    log.text += ' ';
    log.text += logLevelName(level);
    log.text += ' ';
    log.text += event;
    for (const LogField& field : fields) {
        log.text += ' ';
        log.text += field.key;
        log.text += '=';
        if (const auto* number = std::get_if<int64_t>(&field.value)) {
            log.text += std::to_string(*number);
        } else if (const auto* on = std::get_if<bool>(&field.value)) {
            log.text += *on ? "true" : "false";
        } else {
            appendTextValue(log.text, std::get<std::string_view>(field.value));
        }
    }
    log.text += '\n';
}

// Writes JSON whatever log.format says. jsonMembers must hold at least one ready-made member
// without outer braces: given "a":1, the head loses its closing brace and the line ends in
// ,"a":1}.
void logEventJson(EventLog& log, LogLevel level, const char* event, const std::string& jsonMembers) {
    if (!log.wants(level)) return;
    boost::json::object line;
    line["time"] = log.stamp;
    line["level"] = logLevelName(level);
    line["event"] = event;
    std::string head = boost::json::serialize(line);
    head.pop_back();  // the closing brace: the members follow
    log.text += head + "," + jsonMembers + "}\n";
}

}  // namespace skirmish
