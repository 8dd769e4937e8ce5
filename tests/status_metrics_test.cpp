#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "status/metrics_text.h"
#include "status_fixture.h"

namespace skirmish {

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : lines(text)) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

TEST(Metrics, CarriesEveryFigureOfTheSnapshot) {
    const std::string text = renderMetrics(*sampleSnapshot());
    for (const char* line : {
             "skirmish_datagrams_received_total 1000",
             "skirmish_requests_total{kind=\"report\"} 900",
             "skirmish_requests_total{kind=\"shot\"} 40",
             "skirmish_requests_total{kind=\"join\"} 0",
             "skirmish_refused_requests_total{cause=\"foreign_player\"} 3",
             "skirmish_refused_requests_total{cause=\"server_full\"} 0",
             "skirmish_socket_errors_total{call=\"send\"} 1",
             "skirmish_kills_total 2",
             "skirmish_players 2",
             "skirmish_player_capacity 126",
             "skirmish_live_bullets 5",
             "process_start_time_seconds 1700000000.25",
             "skirmish_build_info{version=\"0.1.0\"} 1",
             "# TYPE skirmish_players gauge",
             "# TYPE skirmish_kills_total counter",
         }) {
        EXPECT_TRUE(hasLine(text, line)) << "missing: " << line << "\n" << text;
    }
}

TEST(Metrics, HistogramBucketsAreCumulativeAndEndAtTheCount) {
    const std::string text = renderMetrics(*sampleSnapshot());
    EXPECT_TRUE(hasLine(text, "# TYPE skirmish_batch_handling_seconds histogram"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"5e-06\"} 10"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"5e-05\"} 10"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"1e-04\"} 13"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"0.01\"} 13"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"+Inf\"} 14"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_count 14"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_sum 0.02"));
}

TEST(Metrics, NeverNamePlayersOrAddresses) {
    const std::string text = renderMetrics(*sampleSnapshot());
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(text.find("player=\""), std::string::npos);
    // Every sample line belongs to a family declared before it, and counters end in _total.
    std::string family, type;
    for (const std::string& line : lines(text)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream in(line.substr(7));
            in >> family >> type;
            if (type == "counter") {
                EXPECT_TRUE(family.ends_with("_total")) << family;
            }
            continue;
        }
        if (line.rfind("#", 0) == 0) continue;
        EXPECT_EQ(line.rfind(family, 0), 0u) << line << " outside " << family;
    }
}

}  // namespace skirmish
