// Event log lines: the level filter and both formats.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "log/event_log.h"

namespace skirmish {

// An EventLog starts at level off, and logEvent appends finished lines to its text member. The
// stamp is set by hand and copied into each line as it stands, so the expected lines can be exact.
TEST(EventLog, LevelsFilterAndTextValuesQuoteWhenTheyMust) {
    EventLog log;
    log.stamp = "2026-01-02T03:04:05.006Z";
    logEvent(log, LogLevel::Info, "join", {{"id", 3}});
    EXPECT_EQ(log.text, "") << "off logs nothing";
    log.level = LogLevel::Info;
    logEvent(log, LogLevel::Debug, "report", {{"id", 3}});
    EXPECT_EQ(log.text, "") << "debug events stay out at info";
    // A space, a quote, an equals sign, a newline or an empty value brings quotes, because a bare
    // one would blur where the value ends; colons and dots do not. The newline comes out as a
    // backslash and an n, which keeps one event on one line.
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {
        {"127.0.0.1:5000", "127.0.0.1:5000"},
        {"a b", "\"a b\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"k=v", "\"k=v\""},
        {"line\nbreak", "\"line\\nbreak\""},
    };
    for (const auto& c : cases) {
        // Lines accumulate in the text, so without this the second case would be compared with two
        // lines.
        log.text.clear();
        logEvent(log, LogLevel::Error, "socket_error", {{"code", -7}, {"text", c.value}});
        EXPECT_EQ(log.text, std::string("2026-01-02T03:04:05.006Z error socket_error code=-7 text=") + c.shown + "\n")
            << c.value;
    }
}

TEST(EventLog, JsonLinesAreOneObjectEach) {
    EventLog log;
    log.level = LogLevel::Debug;
    log.format = LogFormat::Json;
    log.stamp = "2026-01-02T03:04:05.006Z";
    logEvent(log, LogLevel::Info, "kill", {{"victim", 2}, {"shooter", 1}, {"note", "a \"b\""}});
    // Time, level and event come first, then the fields in the order of the call. Numbers stay
    // bare, and quotes inside a string are escaped.
    EXPECT_EQ(log.text,
              "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"info\",\"event\":\"kill\",\"victim\":2,"
              "\"shooter\":1,\"note\":\"a \\\"b\\\"\"}\n");
}

// Switches are booleans in both formats, also among fields made at run time.
TEST(EventLog, BooleansInBothFormats) {
    EventLog log;
    log.level = LogLevel::Info;
    log.stamp = "2026-01-02T03:04:05.006Z";
    const std::vector<LogField> fields = {{"quiet", true}, {"agones", false}, {"port", 0}};
    logEvent(log, LogLevel::Info, "start", fields);
    EXPECT_EQ(log.text, "2026-01-02T03:04:05.006Z info start quiet=true agones=false port=0\n");
    log.text.clear();
    // The format is read at each call, so the same log and the same fields can be written again as
    // JSON.
    log.format = LogFormat::Json;
    logEvent(log, LogLevel::Info, "start", fields);
    EXPECT_EQ(log.text, "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"info\",\"event\":\"start\",\"quiet\":true,"
                        "\"agones\":false,\"port\":0}\n");
}

TEST(EventLog, ParsesLevelsAndFormats) {
    // Both start at values other than the ones parsed below, so the equality checks prove that the
    // parsers wrote their results.
    LogLevel level = LogLevel::Off;
    LogFormat format = LogFormat::Text;
    EXPECT_TRUE(parseLogLevel("debug", &level));
    EXPECT_EQ(level, LogLevel::Debug);
    EXPECT_FALSE(parseLogLevel("verbose", &level));
    EXPECT_TRUE(parseLogFormat("json", &format));
    EXPECT_EQ(format, LogFormat::Json);
    EXPECT_FALSE(parseLogFormat("xml", &format));
}

}  // namespace skirmish

namespace skirmish {

TEST(EventLog, NoticesArePlainInTextAndEventsInJsonWhateverTheLevel) {
    const LogPairs options = {{"port", "0"}, {"status", "http://127.0.0.1:8080/"}};
    EventLog text;
    text.stamp = "2026-01-02T03:04:05.006Z";
    // In text format the last argument is the whole line: no stamp, level or fields are added.
    logNotice(text, LogLevel::Info, "status_listen", {{"port", 8080}}, "skirmish-server: status on http://x/");
    EXPECT_EQ(text.text, "skirmish-server: status on http://x/\n") << "off, yet the notice is written";
    text.text.clear();
    text.level = LogLevel::Info;
    // A list of pairs becomes one text value, key=value joined by spaces, and is quoted because it
    // holds both.
    logEvent(text, LogLevel::Info, "start", {{"options", options}});
    EXPECT_EQ(text.text, "2026-01-02T03:04:05.006Z info start options=\"port=0 status=http://127.0.0.1:8080/\"\n");

    EventLog json;
    json.format = LogFormat::Json;
    json.stamp = text.stamp;
    // In JSON the fields are written and the plain sentence is left out. The level is still off
    // here.
    logNotice(json, LogLevel::Error, "agones_call_failed", {{"call", "POST /ready"}, {"status", 503}}, "plain");
    EXPECT_EQ(json.text,
              "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"error\",\"event\":\"agones_call_failed\","
              "\"call\":\"POST /ready\",\"status\":503}\n");
    json.text.clear();
    json.level = LogLevel::Info;
    logEvent(json, LogLevel::Info, "start", {{"options", options}});
    // The pairs become a nested object whose values stay strings: port is "0" here, while a
    // numeric field such as status above is a bare 503. The two closing braces end the options and
    // then the event.
    EXPECT_NE(json.text.find(",\"options\":{\"port\":\"0\",\"status\":\"http://127.0.0.1:8080/\"}}"), std::string::npos)
        << json.text;
}

}  // namespace skirmish

namespace skirmish {

// The stamp is built digit by digit: the dates where a field rolls over, and
// the widths a small value must be padded to.
TEST(EventLog, StampsAreRfc3339UtcToTheMillisecond) {
    // Several cases are neighbours one millisecond apart: 951868799999 is the last of 29 February
    // 2000, and adding 1 carries through every field from milliseconds to month.
    const struct {
        int64_t unixMs;
        const char* stamp;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1, "1970-01-01T00:00:00.001Z"},
        {951868799999, "2000-02-29T23:59:59.999Z"},  // a leap day of a year divisible by 400
        {951868800000, "2000-03-01T00:00:00.000Z"},
        {1767225599999, "2025-12-31T23:59:59.999Z"},
        {1767225600000, "2026-01-01T00:00:00.000Z"},
        {4107542400000, "2100-03-01T00:00:00.000Z"},  // 2100 has no 29 February
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        // The buffer has room for the stamp's characters and no terminator, so the string below is
        // built with an explicit length.
        char text[UTC_STAMP_SIZE];
        formatUtcStamp(c.unixMs, text);
        EXPECT_EQ(std::string(text, UTC_STAMP_SIZE), c.stamp) << c.unixMs;
    }
}

// The loop's stamp is the wall clock's, whether it was formatted anew or kept.
TEST(EventLog, StampNowFollowsTheWallClock) {
    EventLog log;
    for (int i = 0; i < 3; ++i) {
        const std::string before = utcNowText();
        stampNow(log);
        const std::string after = utcNowText();
        // Stamps have a fixed width with the largest unit first, so comparing them as strings
        // compares them in time. The bracket holds as long as the system clock is not set back
        // during a round.
        EXPECT_GE(log.stamp, before);
        EXPECT_LE(log.stamp, after);
        EXPECT_EQ(log.stamp.size(), UTC_STAMP_SIZE);
        // The pause moves the clock on by at least 3 ms, so a stamp left over from the previous
        // round would sort below the next before.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

}  // namespace skirmish
