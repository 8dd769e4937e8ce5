// The real server's admin API over loopback HTTP, on its own listener: who
// may call it, what the status listener beside it never lets through, a kick
// that keeps a real client out while another plays on, the ban lifted, and
// the match ended on command.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testkit/child_process.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* ADMIN_TOKEN = "admin-s3cret-token";
constexpr const char* STATUS_TOKEN = "status-token";

struct Answer {
    int status = 0;
    std::string body;
    int retryAfter = 0;  // its Retry-After, when it has one
};

// A file of the test's own, removed with it.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& name, const std::string& text)
        : path(std::filesystem::temp_directory_path().string() + "/skirmish-" + name + "-" +
               std::to_string(getpid())) {
        std::ofstream(path) << text;
    }
    ~TempFile() {
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".lock");  // a ban file's
    }
};

// One request on a connection of its own, and its answer; a status 0 with
// why when none came.
Answer request(const std::string& host, uint16_t port, http::verb verb, const std::string& target,
               const std::string& authorization = "", const std::string& body = "") {
    Answer answer;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::milliseconds(EVENT_WAIT_MS));
        stream.connect(tcp::endpoint(asio::ip::make_address(host), port));
        http::request<http::string_body> request{verb, target, 11};
        request.set(http::field::host, host);
        if (!authorization.empty()) request.set(http::field::authorization, authorization);
        if (!body.empty()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body;
        }
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        answer.status = static_cast<int>(response.result_int());
        answer.body = response.body();
        if (response.count(http::field::retry_after) != 0) {
            answer.retryAfter = std::stoi(std::string(response[http::field::retry_after]));
        }
    } catch (const std::exception& e) {
        answer.body = e.what();
    }
    return answer;
}

// Connections that send nothing, each from a loopback address of its own
// choosing (127.0.0.2 is another host to the server).
struct IdleConnections {
    asio::io_context io;
    std::vector<std::unique_ptr<beast::tcp_stream>> streams;

    bool open(const char* from, uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            auto stream = std::make_unique<beast::tcp_stream>(io);
            beast::error_code ec;
            stream->socket().open(tcp::v4(), ec);
            if (!ec) stream->socket().bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
            if (!ec) stream->socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
            if (ec) return false;
            streams.push_back(std::move(stream));
        }
        return true;
    }
    // What the last one was told before the deadline.
    std::string lastTold() {
        std::string told(512, '\0');
        size_t got = 0;
        streams.back()->expires_after(std::chrono::milliseconds(EVENT_WAIT_MS));
        streams.back()->async_read_some(asio::buffer(told), [&](beast::error_code, size_t n) { got = n; });
        io.restart();
        io.run();
        told.resize(got);
        return told;
    }
};

// "skirmish-server: status on http://127.0.0.1:41234/" in the text: the host and port after the marker.
bool listenedOn(const std::string& text, const std::string& marker, std::string* host, uint16_t* port) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    const size_t start = at + marker.size();
    const size_t colon = text.rfind(':', text.find('/', start));
    *host = text.substr(start, colon - start);
    if (host->size() > 1 && host->front() == '[') *host = host->substr(1, host->size() - 2);
    *port = static_cast<uint16_t>(std::stoi(text.substr(colon + 1)));
    return true;
}

class AdminServer : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t udpPort = 0;
    uint16_t statusPort = 0;
    uint16_t adminPort = 0;
    TempFile adminToken{"admin-token", std::string(ADMIN_TOKEN) + "\n"};
    TempFile statusToken{"status-token", std::string(STATUS_TOKEN) + "\n"};

    void start(std::vector<std::string> extra = {}) {
        netStartup();
        extra.insert(extra.begin(), {"--quiet", "--log-level", "info", "--status", "127.0.0.1:0", "--admin",
                                     "127.0.0.1:0", "--admin-token-file", adminToken.path, "--status-token-file",
                                     statusToken.path});
        udpPort = startOnFreePort(&server, extra);
        ASSERT_NE(udpPort, 0) << server.out << server.err;
        ASSERT_TRUE(waitForError("skirmish-server: status on http://127.0.0.1:*/\n"));
        std::string host;
        ASSERT_TRUE(listenedOn(server.err, "skirmish-server: status on http://", &host, &statusPort));
        ASSERT_TRUE(listenedOn(server.err, "skirmish-server: admin API on http://", &host, &adminPort)) << server.err;
    }
    void TearDown() override { killServer(server); }
    // Standard error holds the text (a '*' in it stands for any run of
    // characters on one line), or the deadline passed.
    bool waitForError(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        const size_t star = text.find('*');
        const auto found = [&] {
            const size_t at = server.err.find(text.substr(0, star));
            if (star == std::string::npos || at == std::string::npos) return at != std::string::npos;
            const size_t end = server.err.find(text.substr(star + 1), at);
            return end != std::string::npos && server.err.find('\n', at) >= end;
        };
        while (!found() && std::chrono::steady_clock::now() < deadline) waitForOutput(server, "\x01", 50);
        return found();
    }

    // On the status listener.
    Answer call(http::verb verb, const std::string& target, const std::string& authorization = "") {
        return request("127.0.0.1", statusPort, verb, target, authorization);
    }
    // On the admin listener, with the admin token unless another authorization is given.
    Answer admin(http::verb verb, const std::string& target, const std::string& body = "",
                 const std::string& authorization = std::string("Bearer ") + ADMIN_TOKEN) {
        return request("127.0.0.1", adminPort, verb, target, authorization, body);
    }
    // Asks again until the needle is in the answer, or the deadline passes.
    Answer callUntil(const std::string& target, const std::string& authorization, const std::string& needle) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        Answer answer = call(http::verb::get, target, authorization);
        while (answer.body.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = call(http::verb::get, target, authorization);
        }
        return answer;
    }
};

// Player `id` joins from the client, respawns and reports once.
void play(TestClient& client, int id) {
    ASSERT_EQ(client.request(joinBytes()), Bytes{static_cast<uint8_t>(id)});
    client.send(respawnBytes(id, 0));
    client.request(reportBytes(id, 'a', 0, 0, 0));
}

}  // namespace

// Only the admin token in an Authorization header opens the API: none, a
// wrong one, the status token, and the right one in the address are refused
// and counted; and neither token is ever written out.
TEST_F(AdminServer, OnlyTheAdminTokenAsABearerCredentialIsTaken) {
    start();
    const struct {
        const char* target;
        std::string authorization;
        int status;
    } cases[] = {
        {"/admin/bans", "", 401},
        {"/admin/bans", "Bearer wrong", 401},
        {"/admin/bans", std::string("Bearer ") + STATUS_TOKEN, 401},
        {"/admin/bans?token=admin-s3cret-token", "", 401},
        {"/admin/bans", std::string("bEaReR ") + ADMIN_TOKEN, 200},  // clears the host's failures
        {"/admin/bans?token=admin-s3cret-token", std::string("Bearer ") + ADMIN_TOKEN, 401},
        {"/admin/bans", std::string("Basic ") + ADMIN_TOKEN, 401},
        {"/admin/bans", std::string("Bearer ") + ADMIN_TOKEN, 200},
    };
    for (const auto& c : cases) {
        const Answer answer = admin(http::verb::get, c.target, "", c.authorization);
        EXPECT_EQ(answer.status, c.status) << c.target << " " << c.authorization << ": " << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, "{\"bans\":[]}\n");
        }
    }
    TestClient a(udpPort);
    play(a, 1);
    const std::string owner = "\"owner\":\"" + clientName(a) + "\"";
    EXPECT_NE(callUntil("/status", std::string("Bearer ") + STATUS_TOKEN, owner).body.find(owner), std::string::npos);
    EXPECT_EQ(call(http::verb::get, "/status").body.find(clientName(a)), std::string::npos);
    EXPECT_NE(callUntil("/metrics", "", "skirmish_admin_unauthorized_total 6").body.find(
                  "skirmish_admin_unauthorized_total 6\n"),
              std::string::npos);
    // Past a few failures the host is locked out for a while that doubles
    // with each: a wrong token soon gets 429 without being read.
    int status = 401;
    for (int i = 0; i < 20 && status == 401; ++i) status = admin(http::verb::get, "/admin/bans", "", "Bearer guess").status;
    EXPECT_EQ(status, 429);
    EXPECT_NE(callUntil("/metrics", "", "skirmish_admin_throttled_total 1").body.find(
                  "skirmish_admin_throttled_total 1\n"),
              std::string::npos);
    EXPECT_EQ(server.err.find(ADMIN_TOKEN), std::string::npos);
    EXPECT_EQ(server.out.find(ADMIN_TOKEN), std::string::npos);
}

// The kicked client's next reports draw nothing while a client of the other
// family plays on; the console shows the quit a quit would; lifting the ban
// lets it back; the end on command ends the match as its time limit does.
TEST_F(AdminServer, AKickedClientStaysOutWhileOthersPlayOnUntilTheBanIsLifted) {
    start({"--bind", "::"});
    TestClient v4(udpPort);
    TestClient v6(udpPort, AddressFamily::Ipv6);
    TestClient beside(udpPort);  // the same address, another port: a household's second player
    play(v4, 1);
    play(v6, 2);
    play(beside, 3);
    const std::string endpoint = "127.0.0.1:" + std::to_string(v4.port());
    const Answer kicked = admin(http::verb::post, "/admin/kick", R"({"id": 1, "seconds": 60})");
    EXPECT_EQ(kicked.status, 200) << kicked.body;
    EXPECT_EQ(kicked.body, "{\"kicked\":1,\"address\":\"" + endpoint + "\",\"scope\":\"endpoint\",\"seconds\":60}\n");
    EXPECT_TRUE(waitForOutput(server, "Player quit: 1\n"));
    EXPECT_TRUE(v4.silentAfter(reportBytes(1, 'a', 0, 0, 0)));
    EXPECT_TRUE(v4.silentAfter(joinBytes()));
    v6.request(reportBytes(2, 'b', 0, 0, 0));  // answered
    beside.request(reportBytes(3, 'c', 0, 0, 0));  // answered: the player beside it plays on
    EXPECT_TRUE(waitForError("admin action=kick target=\"1 127.0.0.1:"));
    EXPECT_NE(server.err.find("requester=127.0.0.1 "), std::string::npos) << server.err;
    EXPECT_EQ(server.out.find("Rejected"), std::string::npos) << "a banned sender's datagrams print nothing";

    const Answer bans = admin(http::verb::get, "/admin/bans");
    EXPECT_NE(bans.body.find("\"address\":\"" + endpoint + "\",\"reason\":\"kicked as player 1\",\"seconds_left\":"),
              std::string::npos)
        << bans.body;
    EXPECT_EQ(admin(http::verb::delete_, "/admin/bans?address=" + endpoint).body,
              "{\"unbanned\":\"" + endpoint + "\"}\n");
    v4.request(reportBytes(1, 'a', 0, 0, 0));  // answered again

    // A kick of the whole address, given in the body, holds the player beside it too.
    EXPECT_EQ(admin(http::verb::post, "/admin/kick", R"({"id": 3, "scope": "address"})").body,
              "{\"kicked\":3,\"address\":\"127.0.0.1/32\",\"scope\":\"address\",\"seconds\":60}\n");
    EXPECT_TRUE(v4.silentAfter(reportBytes(1, 'a', 0, 0, 0)));

    EXPECT_EQ(admin(http::verb::post, "/admin/end").body, "{\"ended\":true}\n");
    EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 0);
    EXPECT_NE(server.err.find("\"event\":\"match_end\",\"reason\":\"admin\""), std::string::npos) << server.err;
}

// On a dual-stack server an IPv4 client arrives as IPv4: a ban of its
// IPv4-mapped form holds it, and is shown as the IPv4 range it names.
TEST_F(AdminServer, AnIpv4MappedBanHoldsTheIpv4SenderOfADualStackServer) {
    start({"--bind", "::"});
    TestClient v4(udpPort);
    play(v4, 1);
    EXPECT_EQ(admin(http::verb::post, "/admin/bans", R"({"address": "::ffff:127.0.0.1"})").body,
              "{\"banned\":\"127.0.0.1/32\",\"seconds\":0,\"reason\":\"\"}\n");
    EXPECT_TRUE(v4.silentAfter(reportBytes(1, 'a', 0, 0, 0)));
    EXPECT_EQ(admin(http::verb::delete_, "/admin/bans?address=%3A%3Affff%3A0%3A0%2F96").body,
              "{\"error\":\"no ban on 0.0.0.0/0\"}\n");
    EXPECT_EQ(admin(http::verb::delete_, "/admin/bans?address=127.0.0.1").body, "{\"unbanned\":\"127.0.0.1/32\"}\n");
    v4.request(reportBytes(1, 'a', 0, 0, 0));  // answered again
}

// Calls that are not what the API takes get the status that says why, and a
// 400 names the field.
TEST_F(AdminServer, WrongCallsAreAnsweredWithWhatIsWrong) {
    start();
    const struct {
        http::verb verb;
        const char* target;
        const char* body;
        int status;
        const char* says;
    } cases[] = {
        {http::verb::post, "/admin/kick", R"({"id": 300})", 400, "field 'id' must be a whole number from 1 to 127"},
        {http::verb::post, "/admin/kick", R"({"id": 4})", 404, "no player 4"},
        {http::verb::post, "/admin/kick", R"({"id": 1, "secs": 5})", 400, "unknown field 'secs'"},
        {http::verb::post, "/admin/kick", "{\"id\": 1,}", 400, "body is not JSON"},
        {http::verb::post, "/admin/bans", R"({"address": "203.0.113.0/33"})", 400, "field 'address'"},
        {http::verb::post, "/admin/bans", R"({"address": "203.0.113.0/24", "seconds": -1})", 400,
         "field 'seconds' must be a whole number from 0 to"},
        {http::verb::delete_, "/admin/bans", "", 400, "parameter 'address' is missing"},
        {http::verb::get, "/admin/kick", "", 405, "method not allowed: GET"},
        {http::verb::get, "/admin/nothing", "", 404, "no such admin call: /admin/nothing"},
    };
    for (const auto& c : cases) {
        const Answer answer = admin(c.verb, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body << ": " << answer.body;
        EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    }
}

// The status listener is no way into the admin API: it serves no /admin and
// takes the admin token for no token at all, in a header or the address. A
// host that keeps guessing its token is locked out as the admin API locks one
// out, so that the right token is no longer told from a wrong one; the
// operator on that same host still gets into the admin API, whose lock-out is
// its own.
TEST_F(AdminServer, TheStatusListenerIsNoWayIntoTheAdminApi) {
    start();
    const std::string adminBearer = std::string("Bearer ") + ADMIN_TOKEN;
    EXPECT_EQ(call(http::verb::get, "/admin/bans", adminBearer).status, 404);
    EXPECT_EQ(request("127.0.0.1", statusPort, http::verb::post, "/admin/end", adminBearer).status, 405);
    EXPECT_EQ(call(http::verb::get, "/status", adminBearer).status, 401);
    EXPECT_EQ(call(http::verb::get, std::string("/status?token=") + ADMIN_TOKEN).status, 401);
    // Guessed until the lock lasts long enough that the checks below come within it however slow the machine.
    Answer guess;
    for (int i = 0; i < 40; ++i) {
        guess = call(http::verb::get, "/status?token=guess" + std::to_string(i));
        if (guess.status == 429 && guess.retryAfter >= 4) break;
        if (guess.status == 429) std::this_thread::sleep_for(std::chrono::seconds(guess.retryAfter));
    }
    ASSERT_EQ(guess.status, 429) << guess.body;
    EXPECT_GE(guess.retryAfter, 4);
    EXPECT_EQ(call(http::verb::get, "/status", std::string("Bearer ") + STATUS_TOKEN).status, 429);
    EXPECT_EQ(call(http::verb::get, "/", std::string("Bearer ") + STATUS_TOKEN).status, 429);
    EXPECT_NE(call(http::verb::get, "/status").status, 429) << "no token, no guess";
    EXPECT_EQ(admin(http::verb::get, "/admin/bans").status, 200);
}

// Connections that fill every place of the status listener, kept places
// too, keep viewers waiting but not the operator, whose listener has places
// of its own; there a host holds a few at most.
TEST_F(AdminServer, ConnectionsThatFillTheStatusListenerLeaveTheAdminApiFree) {
    start();
    IdleConnections status;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        ASSERT_TRUE(status.open(from, statusPort, 8)) << from;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    Answer viewer = call(http::verb::get, "/status");
    while (viewer.status != 503 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        viewer = call(http::verb::get, "/status");
    }
    ASSERT_EQ(viewer.status, 503) << "the status listener is full: " << viewer.body;
    IdleConnections admins;
    ASSERT_TRUE(admins.open("127.0.0.7", adminPort, 5));
    EXPECT_EQ(admins.lastTold().rfind("HTTP/1.1 503 ", 0), 0u) << "past one host's places";
    const Answer operatorCall = admin(http::verb::get, "/admin/bans");
    EXPECT_EQ(operatorCall.status, 200) << operatorCall.body;
}

// Both listeners take a host name, looked up when the server starts; the
// address it gave is the one named.
TEST(AdminListeners, TakeAHostName) {
    netStartup();
    const TempFile token("name-token", "adm1n\n");
    ServerProcess server;
    ASSERT_TRUE(startServer(&server, {"--port", "0", "--bind", "127.0.0.1", "--status", "localhost:0", "--admin",
                                      "localhost:0", "--admin-token-file", token.path}));
    std::string statusHost, adminHost;
    uint16_t statusPort = 0, adminPort = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    while ((!listenedOn(server.err, "skirmish-server: status on http://", &statusHost, &statusPort) ||
            server.err.find('\n', server.err.find("status on http://")) == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        waitForOutput(server, "\x01", 50);
    }
    ASSERT_TRUE(listenedOn(server.err, "skirmish-server: admin API on http://", &adminHost, &adminPort)) << server.err;
    ASSERT_NE(statusPort, 0) << server.err;
    for (const std::string& host : {statusHost, adminHost}) {
        EXPECT_TRUE(host == "127.0.0.1" || host == "::1") << host;
    }
    EXPECT_NE(request(statusHost, statusPort, http::verb::get, "/healthz").status, 0);
    EXPECT_EQ(request(adminHost, adminPort, http::verb::get, "/admin/bans", "Bearer adm1n").body, "{\"bans\":[]}\n");
    killServer(server);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A ban made over the API is in the file at once and in force after a
// restart; the file edited and signalled replaces the bans; a bad file
// signalled leaves them as they were.
TEST_F(AdminServer, BansSurviveARestartAndAReloadButNotABadFile) {
    const TempFile bans("bans", "");
    std::filesystem::remove(bans.path);  // made at start-up
    start({"--ban-file", bans.path});
    EXPECT_EQ(admin(http::verb::post, "/admin/bans", R"({"address": "127.0.0.0/8", "reason": "all of it"})").status,
              200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    while (fileText(bans.path).find("\n127.0.0.0/8 0 all of it\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(fileText(bans.path).find("\n127.0.0.0/8 0 all of it\n"), std::string::npos) << fileText(bans.path);
    EXPECT_EQ(stopServer(server, serverStopsOn(SIGTERM) ? SIGTERM : SIGINT), 0);

    server = ServerProcess{};
    start({"--ban-file", bans.path});
    TestClient client(udpPort);
    EXPECT_TRUE(client.silentAfter(joinBytes())) << "the ban did not last the restart";
    EXPECT_NE(admin(http::verb::get, "/admin/bans").body.find("\"address\":\"127.0.0.0/8\""), std::string::npos);

    // Windows has no SIGHUP: there the file is read at start only.
    if (std::getenv("SKIRMISH_SERVER") != nullptr) GTEST_SKIP() << "an emulated server takes no SIGHUP";
    std::ofstream(bans.path) << "10.0.0.0/8 0 by hand\n";
    kill(server.pid, SIGHUP);
    EXPECT_TRUE(waitForError("ban file '" + bans.path + "' read again: 1 bans in force\n"));
    EXPECT_EQ(client.request(joinBytes()), Bytes{1});

    std::ofstream(bans.path) << "10.0.0.0/8 0\n127.0.0.1 never\n";
    kill(server.pid, SIGHUP);
    EXPECT_TRUE(waitForError("ban file '" + bans.path + "' line 2: no end after the range"));
    EXPECT_NE(server.err.find("(the bans in force stay)"), std::string::npos) << server.err;
    EXPECT_EQ(admin(http::verb::get, "/admin/bans").body,
              "{\"bans\":[{\"address\":\"10.0.0.0/8\",\"reason\":\"by hand\",\"seconds_left\":null}]}\n");
    EXPECT_FALSE(client.request(reportBytes(1, 'a', 0, 0, 0)).empty());
}

// The operator's requests from skirmish-cli, each said for a person; a wrong
// token is refused with the server's reason.
TEST_F(AdminServer, TheCliKicksBansAndEndsTheMatch) {
    start();
    TestClient client(udpPort);
    play(client, 1);
    const std::string listener = "127.0.0.1:" + std::to_string(adminPort);
    const std::string endpoint = "127.0.0.1:" + std::to_string(client.port());
    const TempFile wrong("wrong-token", "not-it\n");
    const auto cli = [&](std::vector<std::string> words, const std::string& tokenFile,
                         const std::string& where = "") {
        words.insert(words.begin(), {"--admin", where.empty() ? listener : where, "--admin-token-file", tokenFile});
        return runTool(SKIRMISH_CLI_PATH, words, EVENT_WAIT_MS);
    };
    std::string listed = endpoint;
    listed.resize(40, ' ');
    const struct {
        std::vector<std::string> words;
        int status;
        std::string out;
    } cases[] = {
        {{"kick", "1", "0"}, 0, "kicked player 1, " + endpoint + " banned until lifted\n"},
        {{"bans"}, 0, listed + " until lifted     kicked as player 1\n"},
        {{"ban", "203.0.113.0/24", "600"}, 0, "banned 203.0.113.0/24 for 600 s\n"},
        {{"unban", "203.0.113.0/24"}, 0, "lifted the ban on 203.0.113.0/24\n"},
        {{"unban", "127.0.0.1"}, 1, "refused (404): no ban on 127.0.0.1/32\n"},  // the endpoint is banned, not the address
        {{"unban", endpoint}, 0, "lifted the ban on " + endpoint + "\n"},
        {{"ban", "2001:db8::/32", "0", "spam"}, 0, "banned 2001:db8::/32 until lifted\n"},
        {{"unban", "2001:db8::/32"}, 0, "lifted the ban on 2001:db8::/32\n"},
        {{"bans"}, 0, "no bans\n"},
        {{"kick", "9"}, 1, "refused (404): no player 9\n"},
        {{"end"}, 0, "the match has ended\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = cli(c.words, adminToken.path);
        EXPECT_EQ(run.status, c.status) << c.words[0] << run.err;
        EXPECT_EQ(run.out, c.out) << c.words[0];
    }
    EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 0);
    // Nothing listens now: what failed, where, and the OS's text, nothing from inside a library.
    const ToolRun refused = cli({"bans"}, wrong.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "cannot connect to the admin API at " + listener + ": " + std::strerror(ECONNREFUSED) + "\n");
    EXPECT_EQ(refused.err, "");
}

// The cli finds the admin API by a host name as it finds the game server:
// each address the name gives is tried in turn.
TEST_F(AdminServer, TheCliTakesAHostName) {
    start();
    const ToolRun run = runTool(SKIRMISH_CLI_PATH,
                                {"--admin", "localhost:" + std::to_string(adminPort), "--admin-token-file",
                                 adminToken.path, "bans"},
                                EVENT_WAIT_MS);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "no bans\n");
}

TEST_F(AdminServer, TheCliSaysWhyAWrongTokenIsRefused) {
    start();
    const TempFile wrong("wrong-token", "not-it\n");
    const std::string listener = "127.0.0.1:" + std::to_string(adminPort);
    const ToolRun run = runTool(SKIRMISH_CLI_PATH, {"--admin", listener, "--admin-token-file", wrong.path, "bans"},
                                EVENT_WAIT_MS);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "refused (401): wrong admin token\n");
}

// What the cli needs, and a token file it cannot read, said on standard
// error with status 2; only a wrong command line adds the hint to read
// --help. A command line of the time the API was on the status endpoint says
// where it is now.
TEST(AdminCli, ItSaysWhatItNeeds) {
    const std::string missing = std::filesystem::temp_directory_path().string() + "/skirmish-no-such-token";
    const struct {
        std::vector<std::string> args;
        std::string says;
        bool usage;  // followed by the hint to read --help
    } cases[] = {
        {{"bans"}, "skirmish-cli: bans needs --admin ADDR:PORT (where the server's --admin listens)\n", true},
        {{"--admin", "127.0.0.1:8081", "kick", "1"}, "skirmish-cli: kick needs --admin-token-file PATH\n", true},
        {{"--status", "127.0.0.1:8080", "--admin-token-file", missing, "bans"},
         "skirmish-cli: --status is not where the admin API is: give --admin ADDR:PORT, the server's --admin\n", true},
        {{"--admin", "127.0.0.1:0", "--admin-token-file", missing, "bans"},
         "skirmish-cli: bad admin port in '127.0.0.1:0': expected 1 to 65535\n", true},
        {{"--admin", "1.2.3:80", "--admin-token-file", missing, "bans"},
         "skirmish-cli: bad admin address '1.2.3:80': expected an IPv4 address, a bracketed IPv6 one or a host name\n",
         true},
        {{"--admin", "127.0.0.1:8081", "--admin-token-file", missing, "bans"},
         "skirmish-cli: admin token file '" + missing + "': " + std::strerror(ENOENT) + "\n", false},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(SKIRMISH_CLI_PATH, c.args, EVENT_WAIT_MS);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_EQ(run.out, "") << c.says;
        EXPECT_EQ(run.err, c.usage ? c.says + "Try 'skirmish-cli --help' for more information.\n" : c.says);
    }
}

// The token file and the ban file are read at start-up: one that cannot be
// used ends the server with the reason and no hint to read --help, as the
// command line was right; a token with no listener to serve it (a command
// line of the time the API was on the status endpoint) is a usage error that
// says to add the listener.
TEST(AdminFiles, AFileThatCannotBeUsedEndsTheServer) {
    netStartup();
    const TempFile same("same-token", "same\n");
    const TempFile bad("bad-bans", "# fine\nx 0\n");
    const std::string moved =
        "skirmish-server: option --admin-token-file needs --admin ADDR:PORT (or SKIRMISH_ADMIN): the admin API has a "
        "listener of its own, add --admin 127.0.0.1:8081 for instance\n";
    const struct {
        std::vector<std::string> args;
        std::string said;
        bool usage;  // followed by the hint to read --help
    } cases[] = {
        {{"--admin-token-file", same.path}, moved, true},
        {{"--status", "127.0.0.1:0", "--admin-token-file", same.path}, moved, true},
        {{"--admin", "127.0.0.1:0", "--admin-token-file", same.path + "-missing"},
         "skirmish-server: admin token file '" + same.path + "-missing': " + std::strerror(ENOENT) + "\n", false},
        {{"--status", "127.0.0.1:0", "--status-token-file", same.path + "-missing"},
         "skirmish-server: status token file '" + same.path + "-missing': " + std::strerror(ENOENT) + "\n", false},
        {{"--admin", "127.0.0.1:0", "--admin-token-file", same.path, "--status", "127.0.0.1:0", "--status-token-file",
          same.path},
         "skirmish-server: admin token file '" + same.path + "': the same token as the status token\n", false},
        {{"--ban-file", bad.path}, "skirmish-server: ban file '" + bad.path + "' line 2: 'x' is not an IPv4 or IPv6",
         false},
        {{"--ban-file", "/nonexistent-skirmish/dir/bans"},
         "skirmish-server: ban file '/nonexistent-skirmish/dir/bans': cannot open the lock file "
         "'/nonexistent-skirmish/dir/bans.lock': ",
         false},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        std::vector<std::string> args = {"--port", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(startServer(&server, args));
        EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 2) << c.said;
        EXPECT_NE(server.err.find(c.said), std::string::npos) << server.err;
        EXPECT_EQ(server.err.find("Try 'skirmish-server --help'") != std::string::npos, c.usage) << server.err;
    }
}

// Two servers on one ban file would each write it over the other's bans: the
// second refuses to start, naming the file.
TEST(AdminFiles, ASecondServerOnOneBanFileRefusesToStart) {
    netStartup();
    const TempFile bans("shared-bans", "");
    ServerProcess first;
    ASSERT_NE(startOnFreePort(&first, {"--ban-file", bans.path}), 0) << first.err;
    ServerProcess second;
    ASSERT_TRUE(startServer(&second, {"--port", "0", "--bind", "127.0.0.1", "--ban-file", bans.path}));
    EXPECT_EQ(waitForExit(second, EVENT_WAIT_MS), 2);
    EXPECT_NE(second.err.find("skirmish-server: ban file '" + bans.path + "': in use by another server"),
              std::string::npos)
        << second.err;
    killServer(first);
}

// A hang-up or a reload never ends the match: with no ban file it says there
// is nothing to reload, and the server stops as it always does.
TEST(ReloadSignal, NeverEndsTheServer) {
    if (std::getenv("SKIRMISH_SERVER") != nullptr) GTEST_SKIP() << "an emulated server takes no SIGHUP";
    netStartup();
    ServerProcess server;
    const uint16_t port = startOnFreePort(&server, {"--quiet"});
    ASSERT_NE(port, 0) << server.err;
    const std::string notice = "skirmish-server: SIGHUP: nothing to reload (no --ban-file); the server goes on\n";
    const auto notices = [&] {
        size_t count = 0;
        for (size_t at = server.err.find(notice); at != std::string::npos; at = server.err.find(notice, at + 1)) ++count;
        return count;
    };
    for (size_t i = 1; i <= 3; ++i) {
        kill(server.pid, SIGHUP);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        while (notices() < i && std::chrono::steady_clock::now() < deadline) waitForOutput(server, "\x01", 50);
        EXPECT_EQ(notices(), i) << server.err;
    }
    TestClient client(port);
    EXPECT_EQ(client.request(joinBytes()), Bytes{1}) << "still serving";
    EXPECT_EQ(stopServer(server, SIGTERM), 0);
    EXPECT_NE(server.out.find("Server stopped\n"), std::string::npos) << server.out;
}

}  // namespace skirmish
