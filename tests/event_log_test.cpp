// Event log lines: the level filter and both formats.
#include <gtest/gtest.h>

#include <vector>

#include "log/event_log.h"

namespace skirmish {

// Writes events into an EventLog's text and compares whole lines with what each format should
// give. The level decides whether logEvent writes at all, while logNotice writes even when logging
// is off. The stamp is set by hand, which makes the lines repeatable. Text gathers from call to
// call, so a test clears it before expecting a fresh line.
TEST(EventLog, LevelsFilterAndTextValuesQuoteWhenTheyMust) {
    EventLog log;
    log.stamp = "2026-01-02T03:04:05.006Z";
    logEvent(log, LogLevel::Info, "join", {{"id", 3}});
    EXPECT_EQ(log.text, "") << "off logs nothing";
    log.level = LogLevel::Info;
    logEvent(log, LogLevel::Debug, "report", {{"id", 3}});
    EXPECT_EQ(log.text, "") << "debug events stay out at info";
    // A space, a quote, an equals sign, a line break or an empty value brings quotes; colons and
    // dots do not. The break is written as backslash and n, which keeps an event on one line.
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
        log.text.clear();
        // The level is still Info here, and Error passes it as the more severe of the two.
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
    // Fields follow time, level and event in the order given, so victim comes before shooter.
    logEvent(log, LogLevel::Info, "kill", {{"victim", 2}, {"shooter", 1}, {"note", "a \"b\""}});
    EXPECT_EQ(log.text,
              "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"info\",\"event\":\"kill\",\"victim\":2,"
              "\"shooter\":1,\"note\":\"a \\\"b\\\"\"}\n");
}

// Switches are booleans in both formats, also among fields made at run time.
TEST(EventLog, BooleansInBothFormats) {
    EventLog log;
    log.level = LogLevel::Info;
    log.stamp = "2026-01-02T03:04:05.006Z";
    // The bools must stay bools: turned into integers they would print as 1 and 0, like the port.
    const std::vector<LogField> fields = {{"quiet", true}, {"agones", false}, {"port", 0}};
    logEvent(log, LogLevel::Info, "start", fields);
    EXPECT_EQ(log.text, "2026-01-02T03:04:05.006Z info start quiet=true agones=false port=0\n");
    log.text.clear();
    log.format = LogFormat::Json;
    logEvent(log, LogLevel::Info, "start", fields);
    EXPECT_EQ(log.text, "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"info\",\"event\":\"start\",\"quiet\":true,"
                        "\"agones\":false,\"port\":0}\n");
}

TEST(EventLog, ParsesLevelsAndFormats) {
    // The starting values differ from the parsed ones, so the checks prove that the parser wrote
    // its result.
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
    // Both values are strings, so JSON shows this port as "0" in quotes, unlike a numeric field.
    const LogPairs options = {{"port", "0"}, {"status", "http://127.0.0.1:8080/"}};
    EventLog text;
    text.stamp = "2026-01-02T03:04:05.006Z";
    // In text only the last argument is written, with a line break added; stamp, level and fields
    // are left out.
    logNotice(text, LogLevel::Info, "status_listen", {{"port", 8080}}, "skirmish-server: status on http://x/");
    EXPECT_EQ(text.text, "skirmish-server: status on http://x/\n") << "off, yet the notice is written";
    text.text.clear();
    text.level = LogLevel::Info;
    // Nested pairs become a single text value, quoted because it holds spaces and equals signs.
    logEvent(text, LogLevel::Info, "start", {{"options", options}});
    EXPECT_EQ(text.text, "2026-01-02T03:04:05.006Z info start options=\"port=0 status=http://127.0.0.1:8080/\"\n");

    EventLog json;
    json.format = LogFormat::Json;
    json.stamp = text.stamp;
    // JSON turns this round: the fields are written and the word "plain" is not.
    logNotice(json, LogLevel::Error, "agones_call_failed", {{"call", "POST /ready"}, {"status", 503}}, "plain");
    EXPECT_EQ(json.text,
              "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"error\",\"event\":\"agones_call_failed\","
              "\"call\":\"POST /ready\",\"status\":503}\n");
    json.text.clear();
    json.level = LogLevel::Info;
    logEvent(json, LogLevel::Info, "start", {{"options", options}});
    // The first closing brace ends the options and the second the event, so the options are a real
    // object and the last field.
    EXPECT_NE(json.text.find(",\"options\":{\"port\":\"0\",\"status\":\"http://127.0.0.1:8080/\"}}"), std::string::npos)
        << json.text;
}

}  // namespace skirmish
