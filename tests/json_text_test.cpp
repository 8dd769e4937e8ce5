// JSON numbers as people write them: the shortest text that reads back to the
// same double, an exponent only where that is shorter; and every other kind of
// value written as Boost.JSON writes it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "json/json_text.h"
#include "log/event_log.h"

namespace skirmish {

namespace json = boost::json;

TEST(JsonText, NumbersAsPeopleWriteThem) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {24.257357528, "24.257357528"},
        {1.5, "1.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {2.0, "2"},
        {-3.25, "-3.25"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1700000000.25, "1700000000.25"},
        {123456789012345680000.0, "123456789012345683968"},  // its exact value: shorter than its exponent form
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        const std::string text = writeJson(json::value(c.value));
        EXPECT_EQ(text, c.text) << c.text;
        if (!std::isfinite(c.value)) continue;
        double back = 0.0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(read.ptr, text.data() + text.size()) << text;
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
        EXPECT_EQ(back, c.value) << text;
    }
}

// Numbers deep in arrays and objects take the same form; keys and strings
// are escaped, whole numbers, booleans and null written as they always were.
TEST(JsonText, NestedValuesAndEveryOtherKind) {
    const json::value document = {
        {"uptime_seconds", 24.257357528},
        {"position", json::array{1.5, 0.0, -2.0}},
        {"say \"hi\"\n", "tab\there"},
        {"whole", json::array{-3, std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min()}},
        {"flags", json::array{true, false, nullptr}},
        {"empty", json::object{}},
        {"none", json::array{}},
        {"deep", json::object{{"a", json::array{json::object{{"b", 0.5}}}}}},
    };
    const std::string text = writeJson(document);
    EXPECT_EQ(text,
              "{\"uptime_seconds\":24.257357528,\"position\":[1.5,0,-2],\"say \\\"hi\\\"\\n\":\"tab\\there\","
              "\"whole\":[-3,18446744073709551615,-9223372036854775808],\"flags\":[true,false,null],"
              "\"empty\":{},\"none\":[],\"deep\":{\"a\":[{\"b\":0.5}]}}");
    boost::system::error_code error;
    json::parse(text, error);
    EXPECT_FALSE(error) << error.message();
}

// The event log's JSON lines take the same numbers; its text lines already did.
TEST(JsonText, TheEventLogsJsonLines) {
    EventLog log;
    log.level = LogLevel::Info;
    log.format = LogFormat::Json;
    log.stamp = "2026-01-02T03:04:05.006Z";
    logEvent(log, LogLevel::Info, "fair_play", {{"speed", 24.257357528}, {"ratio", 0.0}, {"window", 2.0}});
    EXPECT_EQ(log.text, "{\"time\":\"2026-01-02T03:04:05.006Z\",\"level\":\"info\",\"event\":\"fair_play\","
                        "\"speed\":24.257357528,\"ratio\":0,\"window\":2}\n");
}

}  // namespace skirmish
