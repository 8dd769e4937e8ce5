#pragma once
// The event log: one line per event on standard error, apart from the console
// on standard output, for operators and their log collectors. Each line has an
// RFC 3339 UTC time stamp, a level, the event's name and its fields, as text
// ("2026-12-18T21:40:00.123Z info join id=3 address=127.0.0.1:5000") or as one
// JSON object. The rules record events here; the host hands in the time stamp
// text before each batch and passes the lines on to the log writer, so the
// rules never read a clock of the wall.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/address.h"

namespace skirmish {

enum class LogLevel : uint8_t { Off, Error, Info, Debug };
enum class LogFormat : uint8_t { Text, Json };

// "off", "error", "info", "debug"; false on anything else.
bool parseLogLevel(std::string_view text, LogLevel* level);
// "text", "json"; false on anything else.
bool parseLogFormat(std::string_view text, LogFormat* format);
const char* logLevelName(LogLevel level);
const char* logFormatName(LogFormat format);

// Named values shown together, such as the options in force: one quoted
// "name=value ..." value in text, an object in JSON.
using LogPairs = std::vector<std::pair<std::string, std::string>>;

struct LogField {
    const char* key;
    std::variant<int64_t, bool, std::string_view, const LogPairs*, double> value;

    LogField(const char* k, int64_t v) : key(k), value(v) {}
    LogField(const char* k, bool v) : key(k), value(v) {}
    LogField(const char* k, int v) : key(k), value(static_cast<int64_t>(v)) {}
    LogField(const char* k, double v) : key(k), value(v) {}
    LogField(const char* k, std::string_view v) : key(k), value(v) {}
    LogField(const char* k, const char* v) : key(k), value(std::string_view(v)) {}
    LogField(const char* k, const std::string& v) : key(k), value(std::string_view(v)) {}
    LogField(const char* k, const LogPairs& v) : key(k), value(&v) {}
};

struct EventLog {
    LogLevel level = LogLevel::Off;
    LogFormat format = LogFormat::Text;
    std::string stamp = "1970-01-01T00:00:00.000Z";  // set by the host before each batch
    int64_t stampMs = -1;                             // the millisecond stampNow last wrote into stamp
    std::string text;                                 // pending lines; the host empties it

    bool wants(LogLevel of) const { return of != LogLevel::Off && of <= level; }
};

// Appends one event line when the log wants its level.
void logEvent(EventLog& log, LogLevel level, const char* event, std::initializer_list<LogField> fields);
// The same for fields known only at run time (the options in force).
void logEvent(EventLog& log, LogLevel level, const char* event, std::span<const LogField> fields);

// Appends an event whose fields are already a JSON object's members (nested
// values, such as a match's results) as one JSON line, whatever the format.
void logEventJson(EventLog& log, LogLevel level, const char* event, const std::string& jsonMembers);

// Appends a notice, whatever the level: what the server tells its operator on
// standard error beside the events (where the status endpoint listens, why a
// socket or the Agones SDK failed). In the text format it is the plain line
// given; in JSON the event with its fields, so that every line is one object.
void logNotice(EventLog& log, LogLevel level, const char* event, std::initializer_list<LogField> fields,
               std::string_view plain);

// Appends the event line whatever the level (the operator's actions, which
// are always on record).
void logEventAlways(EventLog& log, LogLevel level, const char* event, std::initializer_list<LogField> fields);

// Where the threads beside the game loop send their notices (logNotice's
// arguments); the field values need only last for the call.
using NoticeSink = std::function<void(LogLevel level, const char* event, std::initializer_list<LogField> fields,
                                      std::string_view plain)>;

// The wall clock now as an event's stamp: "2026-12-18T21:40:00.123Z".
std::string utcNowText();

// A moment (milliseconds since the Unix epoch, years 1970 to 9999) as an
// event's stamp, into out: UTC_STAMP_SIZE characters, no terminator.
constexpr size_t UTC_STAMP_SIZE = 24;
void formatUtcStamp(int64_t unixMs, char* out);

// Sets log.stamp to the wall clock now, as utcNowText gives it; the loop calls
// it before every batch, so it formats only when the millisecond moved on and
// reuses the string's room.
void stampNow(EventLog& log);

}  // namespace skirmish
