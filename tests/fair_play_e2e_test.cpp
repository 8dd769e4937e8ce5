// Fair play against a swarm with one cheating bot, on the real server: each
// cheat is refused under its own check and shows in /metrics, on the
// cheater's entry in /status and in the event log, while the others keep the
// health the protocol gives them; the kick; and the same cheats applied as
// ever by a server without --fair-play.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agones/sdk_http.h"
#include "platform/platform.h"
#include "swarm/swarm.h"
#include "testkit/child_process.h"

namespace skirmish {

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* TOKEN = "fair-token";
constexpr int CHEATER = 1;  // the lowest id, on a server nobody else joined
constexpr int BOTS = 3;
// Every wait here ends as soon as what it waits for holds; a failing one waits this long.
constexpr auto PATIENCE = std::chrono::milliseconds(2 * EVENT_WAIT_MS);

// A hit's console line, "100 -> 75".
struct HitLine {
    int before = 0, after = 0;
};

// The server with its event log in JSON on stderr, every console line on
// stdout and its status endpoint on a port of the OS's choice.
class Server {
public:
    explicit Server(std::vector<std::string> extra) {
        netStartup();
        extra.insert(extra.begin(), {"--log-level", "info", "--log-format", "json", "--status", "127.0.0.1:0",
                                     "--status-token", TOKEN});
        udpPort_ = startOnFreePort(&process_, extra);
        EXPECT_NE(udpPort_, 0) << process_.out << process_.err;
        until([this] {
            for (const json::object& line : logLines()) {
                if (line.contains("url")) {
                    const std::string url(line.at("url").as_string());
                    statusPort_ = static_cast<uint16_t>(std::atoi(url.c_str() + url.rfind(':') + 1));
                }
            }
            return statusPort_ != 0;
        });
        EXPECT_NE(statusPort_, 0) << "no status url on stderr: " << process_.err;
    }
    ~Server() { killServer(process_); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t udpPort() const { return udpPort_; }
    bool started() const { return udpPort_ != 0 && statusPort_ != 0; }

    // Polls `done`, reading the server's pipes between tries, until it holds or
    // the patience runs out; true when it held.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            waitForOutput(process_, "\x01", 50);  // reads both pipes meanwhile
        }
        return true;
    }

    std::string get(const std::string& target) {
        return httpExchange("127.0.0.1", statusPort_, "GET", target, "", 5000ms).body;
    }
    // A counter of /metrics with one label, 0 when it is not there.
    int64_t metric(const std::string& name, const std::string& label) {
        const std::string body = get("/metrics");
        const std::string key = "\n" + name + "{" + label + "} ";
        const size_t at = body.find(key);
        return at == std::string::npos ? 0 : std::atoll(body.c_str() + at + key.size());
    }
    int64_t refused(const std::string& check) {
        return metric("skirmish_fair_play_refused_total", "check=\"" + check + "\"");
    }
    // /status with the token, which shows each player's refusals; empty when it did not parse.
    json::object status() {
        boost::system::error_code ec;
        json::value parsed = json::parse(get(std::string("/status?token=") + TOKEN), ec);
        return ec || !parsed.is_object() ? json::object{} : parsed.as_object();
    }
    // The player's entry in a /status answer, if it has one.
    static std::optional<json::object> player(const json::object& status, int id) {
        if (!status.contains("players")) return std::nullopt;
        for (const json::value& p : status.at("players").as_array()) {
            if (p.as_object().at("id").to_number<int>() == id) return p.as_object();
        }
        return std::nullopt;
    }
    // Every JSON line the server wrote to stderr so far.
    std::vector<json::object> logLines() const {
        std::vector<json::object> lines;
        std::istringstream err(process_.err);
        for (std::string line; std::getline(err, line);) {
            boost::system::error_code ec;
            json::value parsed = json::parse(line, ec);
            if (!ec && parsed.is_object()) lines.push_back(parsed.as_object());
        }
        return lines;
    }
    std::vector<json::object> events(const std::string& name) const {
        std::vector<json::object> found;
        for (const json::object& line : logLines()) {
            if (line.contains("event") && line.at("event").as_string() == name) found.push_back(line);
        }
        return found;
    }
    std::vector<HitLine> hitLines() const {
        std::vector<HitLine> hits;
        std::istringstream out(process_.out);
        for (std::string line; std::getline(out, line);) {
            HitLine hit;
            if (line.find(" -> ") != std::string::npos && std::sscanf(line.c_str(), "%d -> %d", &hit.before, &hit.after) == 2) {
                hits.push_back(hit);
            }
        }
        return hits;
    }
    std::string consoleText() const { return process_.out; }
    std::string errorText() const { return process_.err; }

private:
    ServerProcess process_;
    uint16_t udpPort_ = 0;
    uint16_t statusPort_ = 0;
};

// A swarm playing until finish(), one of its bots cheating.
class Swarm {
public:
    Swarm(uint16_t port, CheatMode cheat, double shootEvery) {
        SwarmOptions o;
        o.serverPort = port;
        o.bots = BOTS;
        o.rateHz = 20;
        o.durationSeconds = 0;  // until stopped
        o.shootEverySeconds = shootEvery;
        o.cheat = cheat;
        o.stop = &stop_;
        thread_ = std::thread([this, o] { result_ = runSwarm(o); });
    }
    ~Swarm() { finish(); }
    const SwarmResult& finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    SwarmResult result_;
};

bool fairPlayLineFor(const Server& server, int id, const std::string& check) {
    for (const json::object& line : server.events("fair_play")) {
        if (line.at("id").to_number<int>() == id && line.at("check").as_string() == check) return true;
    }
    return false;
}

struct CheatCase {
    CheatMode mode;
    const char* check;  // the check that refuses it
    std::vector<std::string> tuning;
    double shootEvery;
};

const CheatCase CHEATS[] = {
    {CheatMode::Damage, "damage", {}, 0.3},
    {CheatMode::Heal, "damage", {}, 0.3},
    // Far above an honest bot's 6 units a second, however its reports bunch.
    {CheatMode::Speed, "speed", {"--max-speed", "500"}, 0.3},
    {CheatMode::Rate, "shot_rate", {}, 0.3},
};

}  // namespace

// Each cheat, refused: counted under its check in /metrics and on the
// cheater's entry in /status, logged with the cheater's id and the check, and
// nobody's health or position shows what it tried.
TEST(FairPlay, EachCheatIsRefusedCountedAndLogged) {
    for (const CheatCase& c : CHEATS) {
        const char* mode = cheatModeName(c.mode);
        std::vector<std::string> options = {"--fair-play"};
        options.insert(options.end(), c.tuning.begin(), c.tuning.end());
        Server server(options);
        ASSERT_TRUE(server.started()) << mode;
        Swarm swarm(server.udpPort(), c.mode, c.shootEvery);

        int maxHealth = 0;
        float farthestX = 0;
        int64_t cheaterRefused = 0;
        const bool seen = server.until([&] {
            const json::object status = server.status();
            if (status.contains("players")) {
                for (const json::value& p : status.at("players").as_array()) {
                    const json::object& player = p.as_object();
                    maxHealth = std::max(maxHealth, player.at("health").to_number<int>());
                    if (player.at("id").to_number<int>() != CHEATER) continue;
                    cheaterRefused = player.at("fair_play_refused").to_number<int64_t>();
                    farthestX = std::max(farthestX, player.at("position").as_array().at(0).to_number<float>());
                }
            }
            // Ten refusals at least, so that the cheat was watched for a while.
            return server.refused(c.check) >= 10 && cheaterRefused >= 10 && fairPlayLineFor(server, CHEATER, c.check);
        });
        EXPECT_TRUE(seen) << mode << ": refused " << server.refused(c.check) << ", on the cheater " << cheaterRefused
                          << "\n" << server.errorText();
        const SwarmResult& result = swarm.finish();
        ASSERT_EQ(result.error, "") << mode;
        EXPECT_EQ(result.cheaterId, CHEATER) << mode;
        // A refused request changes nothing a bot is told, so every check still holds.
        EXPECT_EQ(result.violations.total(), 0u) << mode << ": " << result.violations.examples.at(0);
        // Only what the cheater sent to cheat was refused under its check.
        EXPECT_LE(server.refused(c.check), static_cast<int64_t>(result.cheatDatagrams)) << mode;

        EXPECT_LE(maxHealth, 100) << mode;
        EXPECT_LT(farthestX, 500.0f) << mode << ": the cheater's leap was applied";
        for (const HitLine& hit : server.hitLines()) {
            EXPECT_NE(hit.before - hit.after, 127) << mode << ": a hit of 127 was applied";
            EXPECT_LE(hit.after, 100) << mode << ": a heal was applied";
        }
    }
}

// With --fair-play-kick 5 the healer is kicked at its fifth refusal within the
// minute: a fair_play_kick line names it and its record is gone, while the
// honest bots' records stay (its endpoint is banned, not the address they share).
TEST(FairPlay, TheKickRemovesTheCheater) {
    Server server({"--fair-play", "--fair-play-kick", "5"});
    ASSERT_TRUE(server.started());
    Swarm swarm(server.udpPort(), CheatMode::Heal, 0);

    const auto kicked = [&] {
        for (const json::object& line : server.events("fair_play_kick")) {
            if (line.at("id").to_number<int>() == CHEATER) return true;
        }
        return false;
    };
    ASSERT_TRUE(server.until(kicked)) << server.errorText();
    const std::vector<json::object> lines = server.events("fair_play_kick");
    ASSERT_EQ(lines.size(), 1u) << server.errorText();
    EXPECT_EQ(lines[0].at("banned").as_string(), lines[0].at("address").as_string()) << "the endpoint, port and all";
    EXPECT_GE(lines[0].at("refused_in_all").to_number<int64_t>(), 5);

    json::object status;
    EXPECT_TRUE(server.until([&] {
        status = server.status();
        return status.contains("players") && !Server::player(status, CHEATER);
    })) << json::serialize(status);
    for (int id = CHEATER + 1; id <= BOTS; ++id) EXPECT_TRUE(Server::player(status, id)) << id;
    swarm.finish();
}

// Without --fair-play each cheat does what it tries, as the protocol always
// let it, and nothing is counted as refused.
TEST(FairPlay, WithoutItEveryCheatIsApplied) {
    for (const CheatCase& c : CHEATS) {
        const char* mode = cheatModeName(c.mode);
        Server server({});
        ASSERT_TRUE(server.started()) << mode;
        // The rate cheat's shots are the only ones, so the server's count of
        // shots is the cheater's.
        const double shootEvery = c.mode == CheatMode::Rate ? 0 : c.shootEvery;
        Swarm swarm(server.udpPort(), c.mode, shootEvery);
        std::function<bool()> applied;
        switch (c.mode) {
            case CheatMode::Damage:
                applied = [&] {
                    for (const HitLine& hit : server.hitLines()) {
                        if (hit.before - hit.after == 127) return true;
                    }
                    return false;
                };
                break;
            case CheatMode::Heal:
                applied = [&] {
                    const std::optional<json::object> cheater = Server::player(server.status(), CHEATER);
                    return cheater && cheater->at("health").to_number<int>() > 100;
                };
                break;
            case CheatMode::Speed:
                applied = [&] {
                    const std::optional<json::object> cheater = Server::player(server.status(), CHEATER);
                    return cheater && cheater->at("position").as_array().at(0).to_number<float>() > 500.0f;
                };
                break;
            case CheatMode::Rate:
                applied = [&] { return server.metric("skirmish_requests_total", "kind=\"shot\"") > 100; };
                break;
            case CheatMode::None: break;
        }
        EXPECT_TRUE(server.until(applied)) << mode;
        const SwarmResult& result = swarm.finish();
        ASSERT_EQ(result.error, "") << mode;
        EXPECT_EQ(result.violations.total(), 0u) << mode << ": " << result.violations.examples.at(0);
        if (c.mode == CheatMode::Rate) {
            EXPECT_EQ(result.cheatDatagrams, result.shots) << mode;
            EXPECT_TRUE(server.until([&] {
                return server.metric("skirmish_requests_total", "kind=\"shot\"") == static_cast<int64_t>(result.shots);
            })) << mode << ": every shot taken, " << result.shots << " sent";
        }
        for (const char* check : {"damage", "no_shot", "shot_rate", "speed"}) {
            EXPECT_EQ(server.refused(check), 0) << mode << ": " << check;
        }
        EXPECT_EQ(server.events("fair_play").size(), 0u) << mode;
    }
}

}  // namespace skirmish
