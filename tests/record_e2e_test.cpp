// Recordings of the real server: a match of bots over IPv4 and IPv6 recorded
// with --record, replayed by skirmish-replay (every reply identical, the
// console byte for byte) and read by Debian's tshark with the dissector
// (every datagram decoded, none malformed, each field as the bytes say); and
// the start-up error, the size limit and a stop beside a stalled pipe of the
// real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire.h"
#include "record/recorder.h"
#include "testkit/child_process.h"

namespace skirmish {

namespace {

namespace fs = std::filesystem;
// Milliseconds allowed to each tool run or wait; the longest swarm below is asked for 3 seconds of
// play.
constexpr int TOOL_TIMEOUT_MS = 60000;

// Reads in binary mode, so the bytes can be compared exactly. A file that cannot be opened gives
// an empty string, and the caller's own checks then fail.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// std::system gives 0 when the shell found tshark and it exited cleanly. A missing program gives a
// nonzero status, on which the tests skip.
bool haveTshark() { return std::system("tshark --version >/dev/null 2>&1") == 0; }

// A directory of its own for one test. The process id in the name keeps test processes running
// side by side apart; two of the same name in one process would share a path. The tests declare it
// before the server, so it is destroyed after the server object that uses its files.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name) : path(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        // An earlier process with the same id may have left files here, and a stale capture or
        // console must not be taken for this run's.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Splits at each `by` and keeps empty parts, since an absent field is an empty column: "a||b" by
// '|' gives "a", "", "b". Empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "1|2|" gives
    // three parts. Without it a line whose last columns are empty would come up short of the
    // expected column count. Text ending in a newline likewise gets an empty last line.
    if (!text.empty() && text.back() == by) parts.emplace_back();
    return parts;
}

// Takes two digits at a time: "0561" gives 0x05, 0x61. An odd last digit is dropped, and a pair
// that does not begin with a hex digit makes stoi throw.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What the dissector should show for one datagram, decoded here from its
// bytes with the wire's own layouts: each field's values in order.
struct Expected {
    // Kept as text in the form tshark prints. An empty list means the field must not appear; one
    // reply can hold several entries, hence lists and not single values.
    std::vector<std::string> type, player, state, shooter, victim, damage, health, score, entryPlayer, bulletShooter,
        joinId;
    // Kept as numbers, because the printed text is rounded; sameFloats compares them with a
    // tolerance.
    std::vector<float> x, y, z;
};

// Two digits with leading zero, so 5 becomes "0x05", the form in which the state field is shown.
std::string hexByte(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

// `p` is the start of the whole record, not of its coordinates: the offsets count from there.
// Reports, shots and reply entries all go through here, so they share these offsets.
void position(const uint8_t* p, Expected* e) {
    e->x.push_back(readF32(p + POS_X));
    e->y.push_back(readF32(p + POS_Y));
    e->z.push_back(readF32(p + POS_Z));
}

// Needs at least one byte, and a full layout for the type it finds, as lengths are not checked
// here. The caller skips empty payloads and has already had tshark report that nothing is
// malformed. A type without a branch below yields its type alone.
Expected expectedRequest(const std::vector<uint8_t>& d) {
    Expected e;
    const int type = signedByte(d[0]);
    e.type.push_back(std::to_string(type));
    const auto s = [&](int at) { return std::to_string(signedByte(d[at])); };
    // A report has no separate type byte: a positive first byte is the player id itself. Bytes
    // 0x05 0x61 therefore give type 5, player 5 and state 0x61.
    if (type >= 1) {
        e.player.push_back(s(0));
        e.state.push_back(hexByte(d[1]));
        position(d.data(), &e);
    } else if (type == MSG_BULLET) {
        e.shooter.push_back(s(1));
        position(d.data(), &e);
    } else if (type == MSG_HIT) {
        e.victim.push_back(s(HIT_VICTIM));
        e.damage.push_back(s(HIT_DAMAGE));
        e.shooter.push_back(s(HIT_SHOOTER));
    } else if (type == MSG_RESPAWN || type == MSG_QUIT) {
        e.player.push_back(s(1));
    }
    return e;
}

// Walks a reply front to back with `at`: an optional health notice, an optional score notice, then
// entries to the end. The order of the two notices matters, since a score placed before a health
// notice would leave the latter to be read as an entry.
Expected expectedReply(const std::vector<uint8_t>& d) {
    Expected e;
    // Size settles this case first, because a lone byte is either the ping answer or a join
    // answer. A refused join's 127 is shown as a join id too.
    if (d.size() == 1) {
        if (d[0] != PING_REPLY) e.joinId.push_back(std::to_string(signedByte(d[0])));
        return e;
    }
    size_t at = 0;
    // The length is tested before the tag, so an empty reply is never indexed.
    if (at + NOTICE_SIZE <= d.size() && d[at] == TAG_HEALTH) {
        e.health.push_back(std::to_string(readI16(d.data() + at + 1)));
        at += NOTICE_SIZE;
    }
    if (at + NOTICE_SIZE <= d.size() && d[at] == TAG_SCORE) {
        e.score.push_back(std::to_string(readI16(d.data() + at + 1)));
        at += NOTICE_SIZE;
    }
    // Stops when less than a whole entry is left. Such a remainder is not noticed here; the
    // malformed filter in the test catches it.
    for (; at + ENTRY_SIZE <= d.size(); at += ENTRY_SIZE) {
        // The first byte tells the two kinds apart: the bullet tag, with the shooter in the next
        // byte, or else the player id itself. Both kinds add to the same x, y and z lists, in
        // datagram order.
        if (d[at] == TAG_BULLET) {
            e.bulletShooter.push_back(std::to_string(signedByte(d[at + 1])));
        } else {
            e.entryPlayer.push_back(std::to_string(signedByte(d[at])));
        }
        position(d.data() + at, &e);
    }
    return e;
}

// Joins with a comma, as tshark does for several occurrences of one field: players 1 and 2 become
// "1,2".
std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ",") + value;
    return text;
}

// tshark prints binary32 values to six significant digits.
bool sameFloats(const std::string& shown, const std::vector<float>& values) {
    const std::vector<std::string> parts = shown.empty() ? std::vector<std::string>{} : split(shown, ',');
    // A missing or extra coordinate is a mismatch, and the loop below relies on equal lengths.
    if (parts.size() != values.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const double got = std::strtod(parts[i].c_str(), nullptr);
        const double want = values[i];
        // The tolerance is relative above 1 and absolute below it: 0.002 for a value of 200,
        // 0.00001 for 0.5. Rounding to six digits moves a value by at most 5 parts in a million,
        // which fits.
        if (std::fabs(got - want) > 1e-5 * std::max(1.0, std::fabs(want))) return false;
    }
    return true;
}

// The order is a contract with the test's indexes: 2 is the payload, 3 to 13 line up with `want`,
// 14 to 16 are the coordinates and 17 is the source port. A field inserted in the middle shifts
// all that follow.
const char* const FIELDS[] = {"frame.number", "skirmish.direction", "udp.payload", "skirmish.type",
                              "skirmish.player", "skirmish.state", "skirmish.shooter", "skirmish.victim",
                              "skirmish.damage", "skirmish.health", "skirmish.score", "skirmish.entry.player",
                              "skirmish.bullet.shooter", "skirmish.join_id", "skirmish.x", "skirmish.y",
                              "skirmish.z", "udp.srcport"};

// Runs tshark over one capture with the project's dissector; `more` adds the filter or output
// options of the caller.
ToolRun tshark(const std::string& capture, uint16_t port, std::vector<std::string> more) {
    // The port is chosen at run time, so -d has to tie it to the dissector. Checksum validation is
    // asked for explicitly, because a bad UDP checksum would otherwise pass unnoticed.
    std::vector<std::string> args = {"-n", "-X", std::string("lua_script:") + SKIRMISH_DISSECTOR_PATH, "-d",
                                     "udp.port==" + std::to_string(port) + ",skirmish", "-o",
                                     "udp.check_checksum:TRUE", "-r", capture};
    args.insert(args.end(), more.begin(), more.end());
    return runTool("tshark", args, TOOL_TIMEOUT_MS);
}

TEST(RecordedMatch, ReplaysIdenticallyAndEveryDatagramDecodesInTshark) {
    if (!haveTshark()) GTEST_SKIP() << "no tshark (scripts/install-deps test installs it)";
    TempDir dir("skirmish-record-e2e");
    const std::string capture = (dir.path / "match.pcap").string();
    const std::string consolePath = (dir.path / "console.txt").string();
    ServerProcess server;
    std::string error;
    // Port 0 lets the system pick a free port, which comes back here; 0 as the result means the
    // start failed. Binding to :: serves the IPv4 clients below as well. The console goes to a
    // file so that it can be compared byte for byte.
    const uint16_t port = startWithConsoleFile(
        &server,
        // Fair play with decimal tuning: the replay must take the options back exactly.
        {SKIRMISH_SERVER_PATH, "--port", "0", "--bind", "::", "--record", capture, "--fair-play", "--hit-window", "1.5",
         "--max-speed", "1e6"},
        consolePath, &error);
    ASSERT_NE(port, 0) << error;
    const std::string p = std::to_string(port);
    // A swarm over each family in the same match: joins, reports, shots,
    // hits, kills, respawns, quits.
    ServerProcess v6Bots;
    // Started without waiting, so that this swarm plays while the IPv4 one below runs to its end;
    // the wait for it comes afterwards.
    ASSERT_TRUE(startProcess(&v6Bots, {SKIRMISH_BOTS_PATH, "--host", "::1", "--port", p, "--bots", "3", "--duration",
                                       "3", "--shoot-every", "0.2", "--shared", "--seed", "2"}));
    const ToolRun v4Bots = runTool(SKIRMISH_BOTS_PATH,
                                   {"--host", "127.0.0.1", "--port", p, "--bots", "4", "--duration", "3",
                                    "--shoot-every", "0.2", "--shared"},
                                   TOOL_TIMEOUT_MS);
    EXPECT_EQ(v4Bots.status, 0) << v4Bots.out << v4Bots.err;
    EXPECT_EQ(waitForExit(v6Bots, TOOL_TIMEOUT_MS), 0) << v6Bots.out << v6Bots.err;
    // A ping over each family, and a refusal: a report for a player this address does not own.
    EXPECT_EQ(runTool(SKIRMISH_CLI_PATH, {"--port", p, "ping"}, TOOL_TIMEOUT_MS).status, 0);
    EXPECT_EQ(runTool(SKIRMISH_CLI_PATH, {"--host", "::1", "--port", p, "ping"}, TOOL_TIMEOUT_MS).status, 0);
    const ToolRun join = runTool(SKIRMISH_CLI_PATH, {"--port", p, "join"}, TOOL_TIMEOUT_MS);
    EXPECT_EQ(join.status, 0) << join.out << join.err;
    // The status of this run is ignored. What the test needs from it is the Rejected line looked
    // for in the console below.
    runTool(SKIRMISH_CLI_PATH, {"--port", p, "--timeout", "100", "report", "1", "a", "1", "2", "3"}, TOOL_TIMEOUT_MS);
    // The server has to be stopped before its console and capture are read, or both could still be
    // incomplete.
    ASSERT_EQ(stopServer(server, SIGINT), 0) << server.err;
    const std::string console = readFile(consolePath);
    // Without a refusal and a ping in the match, the comparisons below could pass while leaving
    // those paths untried.
    ASSERT_NE(console.find("Rejected"), std::string::npos) << "no refusal in the match";
    ASSERT_NE(console.find("Ping"), std::string::npos);

    // With --check the tool compares replies and prints a summary; the run without it prints the
    // console. Hence two runs over one capture.
    const ToolRun checked = runTool(SKIRMISH_REPLAY_PATH, {capture, "--check"}, TOOL_TIMEOUT_MS);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find(" replies identical\n"), std::string::npos) << checked.out;
    const ToolRun replayed = runTool(SKIRMISH_REPLAY_PATH, {capture}, TOOL_TIMEOUT_MS);
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    // Compared inside EXPECT_TRUE, so a difference prints one message and not two whole consoles.
    EXPECT_TRUE(replayed.out == console) << "the replayed console differs from the live one";

    // Nothing malformed, no bad checksum, no undecoded datagram (but the
    // empty ones, which Wireshark hands to no dissector).
    const ToolRun faults = tshark(capture, port, {"-Y", "_ws.malformed || _ws.expert.severity >= 0x00800000 || (!skirmish && udp.length > 8)"});
    // Checked before the output, since a tshark that failed to run would also print nothing and
    // look like a pass.
    ASSERT_EQ(faults.status, 0) << faults.err;
    EXPECT_EQ(faults.out, "") << "datagrams tshark could not decode";
    // All occurrences of a field are printed, joined by commas, so the columns need another
    // separator.
    std::vector<std::string> fieldArgs = {"-T", "fields", "-E", "separator=|", "-E", "occurrence=a"};
    for (const char* field : FIELDS) {
        fieldArgs.push_back("-e");
        fieldArgs.push_back(field);
    }
    const ToolRun fields = tshark(capture, port, fieldArgs);
    ASSERT_EQ(fields.status, 0) << fields.err;
    // Both counts are compared with the replay tool's own totals at the end, so each datagram has
    // to be counted exactly once.
    size_t requests = 0, replies = 0, v6 = 0;
    std::set<std::string> kinds;
    for (const std::string& line : split(fields.out, '\n')) {
        // The output ends in a newline, which split turns into an empty last line.
        if (line.empty()) continue;
        const std::vector<std::string> f = split(line, '|');
        ASSERT_EQ(f.size(), std::size(FIELDS)) << line;
        const std::vector<uint8_t> payload = fromHex(f[2]);
        if (payload.empty()) {
            // An empty update: Wireshark hands no empty payload to a dissector.
            EXPECT_EQ(f[17], p) << line;
            // An empty reply still counts, or the total would fall short of the one replay prints.
            ++replies;
            continue;
        }
        const bool request = f[1] == "request";
        ASSERT_TRUE(request || f[1] == "reply") << line;
        (request ? requests : replies)++;
        if (request) kinds.insert(f[3]);
        // The direction chooses the decoder, as the bytes alone do not: 0xFE opens a hit in a
        // request and a health notice in a reply.
        const Expected e = request ? expectedRequest(payload) : expectedReply(payload);
        const std::vector<std::string> want = {joined(e.type),    joined(e.player),      joined(e.state),
                                               joined(e.shooter), joined(e.victim),      joined(e.damage),
                                               joined(e.health),  joined(e.score),       joined(e.entryPlayer),
                                               joined(e.bulletShooter), joined(e.joinId)};
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f[3 + i], want[i]) << FIELDS[3 + i] << " in " << line;
        EXPECT_TRUE(sameFloats(f[14], e.x) && sameFloats(f[15], e.y) && sameFloats(f[16], e.z)) << line;
    }
    // The server's end of each packet is the address its client used, not the wildcard bound.
    const ToolRun unspecified = tshark(capture, port, {"-Y", "ip.addr == 0.0.0.0 || ipv6.addr == ::"});
    ASSERT_EQ(unspecified.status, 0) << unspecified.err;
    EXPECT_EQ(unspecified.out, "") << "packets with the wildcard address as the server's end";
    const ToolRun family = tshark(capture, port, {"-Y", "ipv6"});
    // The final newline adds an empty part, so this is one more than the number of packets; no
    // output gives 0.
    v6 = split(family.out, '\n').size();
    EXPECT_GT(requests, 100u);
    EXPECT_GT(replies, 100u);
    EXPECT_GT(v6, 10u) << "no IPv6 datagram in the recording";
    // Ties two independent readers together: the replay tool must have seen as many requests and
    // replies as tshark, with every reply identical.
    EXPECT_NE(checked.out.find("replayed " + std::to_string(requests) + " requests: " + std::to_string(replies) +
                               " of " + std::to_string(replies) + " replies identical"),
              std::string::npos)
        << checked.out;
    // Each kind of request is in the match.
    for (const char* kind : {"-128", "-42", "-32", "-8", "-2", "-1"}) {
        // Reports are not in this list, because their type is the player's id and varies.
        EXPECT_TRUE(kinds.count(kind)) << kind;
    }
}

// Datagrams that break the layouts, each between well-formed ones, in a
// capture written by the recorder: tshark marks exactly those malformed and
// decodes none of their fields.
TEST(Dissector, MarksMalformedDatagramsAndDecodesNoneOfTheirFields) {
    if (!haveTshark()) GTEST_SKIP() << "no tshark (scripts/install-deps test installs it)";
    TempDir dir("skirmish-dissector");
    const std::string capture = (dir.path / "odd.pcap").string();
    struct Case {
        RecordKind kind;
        std::vector<uint8_t> bytes;
        bool malformed;
        const char* what;
    };
    // The index of a case is also its place in the capture and its line in tshark's output, so the
    // order must stay the same in all three. The first report carries the little-endian floats 1,
    // 2 and 3.
    const std::vector<Case> cases = {
        {RecordKind::Received, {0x05, 0x61, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}, false, "a report"},
        {RecordKind::Received, {0x05, 0x61, 0, 0, 0x80}, true, "a report cut short"},
        {RecordKind::Received, {0xFE, 0x02}, true, "a hit cut short"},
        {RecordKind::Received, {0x00, 0x01}, false, "an unrecognised type (no layout to break)"},
        {RecordKind::Sent, {0xC0}, false, "a ping answer"},
        {RecordKind::Sent, {0x00}, true, "a join answer of 0"},
        {RecordKind::Sent, {0xFE, 0x64}, true, "a health notice cut short"},
        {RecordKind::Sent, {0xFE, 0x64, 0x00, 0x02, 0x61, 0, 0}, true, "an entry cut short"},
    };
    {
        Recorder recorder({}, {});
        std::string error;
        ASSERT_TRUE(recorder.open(capture, &error)) << error;
        RecordingStart start;
        // At this rate the timestamps below, 1 to 8, are nanoseconds: distinct and rising.
        start.ticksPerSecond = 1000000000;
        start.server = Address::v4(LOOPBACK_IP, SERVER_PORT);
        recorder.start(start);
        for (size_t i = 0; i < cases.size(); ++i) {
            std::vector<uint8_t> bytes = cases[i].bytes;
            // The peer is the same in both directions; the record kind says which end sent the
            // bytes.
            const Datagram datagram{bytes.data(), static_cast<int>(bytes.size()), Address::v4(LOOPBACK_IP, 40000), {}};
            recorder.post(cases[i].kind, static_cast<Timestamp>(i + 1), &datagram, 1);
        }
        // The stop is stamped 9, one tick after the last of the eight records. The capture is
        // finished here, before tshark opens it.
        recorder.stop(cases.size() + 1, 0);
    }
    // No separator is given, so the six columns come apart at tabs, tshark's default.
    const ToolRun marked = tshark(capture, SERVER_PORT, {"-T", "fields", "-e", "frame.number", "-e",
                                                         "skirmish.malformed", "-e", "skirmish.type", "-e",
                                                         "skirmish.player", "-e", "skirmish.health", "-e", "skirmish.x"});
    ASSERT_EQ(marked.status, 0) << marked.err;
    const std::vector<std::string> lines = split(marked.out, '\n');
    // At least, not exactly: the final newline adds one empty line.
    ASSERT_GE(lines.size(), cases.size()) << marked.out;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], '\t');
        ASSERT_EQ(f.size(), 6u) << lines[i];
        EXPECT_EQ(!f[1].empty(), cases[i].malformed) << cases[i].what << ": " << lines[i];
        if (cases[i].malformed) {
            // The four columns are run together, so one comparison shows that all are empty. This
            // covers the last case too, where a whole health notice precedes the broken entry: its
            // health must not be shown either.
            EXPECT_EQ(f[2] + f[3] + f[4] + f[5], "") << cases[i].what << " was decoded: " << lines[i];
        }
    }
}

TEST(Replay, SaysWhatIsWrongWithItsUsageOrItsFile) {
    TempDir dir("skirmish-replay-usage");
    const std::string notACapture = (dir.path / "text.pcap").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(notACapture) << "not a capture";
    // This side file is present and readable, so that the error expected below is about the
    // capture and not about its .meta.
    std::ofstream(notACapture + ".meta") << "skirmish-recording 1\nclock 1000000000 1 1\nserver 127.0.0.1 1234\n";
    const std::string alone = (dir.path / "alone.pcap").string();  // no side file beside it
    fs::copy_file(SKIRMISH_RECORDING_PATH, alone);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the start of standard error
    };
    // a.pcap and b.pcap are never created: the usage errors must be reported before any recording
    // is opened, or the messages would be about missing files.
    const std::vector<Case> cases = {
        {{}, 2, "skirmish-replay: no recording given\nTry 'skirmish-replay --help'"},
        {{"a.pcap", "b.pcap"}, 2, "skirmish-replay: more than one recording given"},
        {{"a.pcap", "--until", "soon"}, 2, "skirmish-replay: bad time 'soon': expected seconds from 0"},
        {{"a.pcap", "--until", "99999", "--check"}, 2, "skirmish-replay: --until and --check do not go together"},
        {{"/nonexistent.pcap"}, 2, "skirmish-replay: cannot read the recording /nonexistent.pcap: No such file or directory\n"},
        {{alone}, 2, "skirmish-replay: cannot read " + alone + ".meta: the side file of the recording is missing\n"},
        {{notACapture, "--check"}, 2, "skirmish-replay: cannot read " + notACapture + ": "},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(SKIRMISH_REPLAY_PATH, c.args, TOOL_TIMEOUT_MS);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Compares the start alone, since some messages continue with text not fixed here. Output
        // shorter than expected fails the comparison and does not throw.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(run.out, "");
    }
    // A recording of another version replays, and says so on standard error.
    const fs::path copy = dir.path / "other.pcap";
    fs::copy_file(SKIRMISH_RECORDING_PATH, copy);
    std::string meta = readFile(std::string(SKIRMISH_RECORDING_PATH) + ".meta");
    const size_t version = meta.find("\nversion ");
    ASSERT_NE(version, std::string::npos);
    // "\nversion " is 9 characters long, so the value starts at version + 9 and runs to the next
    // newline; the search starts one past the newline already matched. With a match at 40 and the
    // value "1.2", the value is at 49, the newline at 52 and the length 3.
    meta.replace(version + 9, meta.find('\n', version + 1) - version - 9, "0.0.1");
    std::ofstream(copy.string() + ".meta") << meta;
    const ToolRun other = runTool(SKIRMISH_REPLAY_PATH, {copy.string(), "--check"}, TOOL_TIMEOUT_MS);
    // A differing version is a notice and not a failure: the status stays 0 and the replies are
    // still checked.
    EXPECT_EQ(other.status, 0) << other.out << other.err;
    EXPECT_NE(other.out.find(" replies identical\n"), std::string::npos) << other.out;
    EXPECT_NE(other.err.find("skirmish-replay: recorded by skirmish-server 0.0.1, replayed by "), std::string::npos)
        << other.err;
    const ToolRun help = runTool(SKIRMISH_REPLAY_PATH, {"--help"}, TOOL_TIMEOUT_MS);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--check"), std::string::npos);
}

TEST(RecordedMatch, AnUnwritablePathIsAStartUpErrorWithTheOsText) {
    const ToolRun run = runTool(SKIRMISH_SERVER_PATH, {"--port", "0", "--record", "/nonexistent-dir/match.pcap"},
                                TOOL_TIMEOUT_MS);
    EXPECT_EQ(run.status, 2);
    // The whole of standard error is compared, so a second message or a usage hint would fail
    // here.
    EXPECT_EQ(run.err, "skirmish-server: cannot record to /nonexistent-dir/match.pcap: No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(RecordedMatch, TheSizeLimitEndsTheRecordingAndTheMatchGoesOn) {
    TempDir dir("skirmish-record-limit");
    const std::string capture = (dir.path / "match.pcap").string();
    ServerProcess server;
    std::string error;
    const uint16_t port = startWithConsoleFile(
        &server, {SKIRMISH_SERVER_PATH, "--port", "0", "--record", capture, "--record-max-bytes", "2000"},
        (dir.path / "console.txt").string(), &error);
    ASSERT_NE(port, 0) << error;
    const std::string p = std::to_string(port);
    const ToolRun bots = runTool(SKIRMISH_BOTS_PATH, {"--port", p, "--bots", "3", "--duration", "1"}, TOOL_TIMEOUT_MS);
    EXPECT_EQ(bots.status, 0) << bots.out << bots.err;
    // The match must still answer once the bots have finished; the message checked below shows
    // that the limit was reached during the run.
    EXPECT_EQ(runTool(SKIRMISH_CLI_PATH, {"--port", p, "ping"}, TOOL_TIMEOUT_MS).status, 0);
    ASSERT_EQ(stopServer(server, SIGINT), 0);
    EXPECT_NE(server.err.find("skirmish-server: recording to " + capture + " ended at its size limit of 2000 bytes\n"),
              std::string::npos)
        << server.err;
    // The limit is a ceiling, so the recording must end before a write that would pass it.
    EXPECT_LE(fs::file_size(capture), 2000u);
    // What was kept must still be a valid recording, with its replies identical on replay.
    const ToolRun checked = runTool(SKIRMISH_REPLAY_PATH, {capture, "--check"}, TOOL_TIMEOUT_MS);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// Recording into a pipe that stalled (its reader took the first bytes and
// no more): the server still stops at SIGTERM, cleanly, and says how many
// datagrams the recording left out at the stop.
TEST(RecordedMatch, AStopBesideAStalledPipeEndsTheServerAndCountsWhatWasLeftOut) {
    TempDir dir("skirmish-record-stalled");
    const std::string fifo = (dir.path / "match.pcap").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // The read end has to be open before the server starts, since opening a FIFO for writing
    // without a reader blocks or fails. O_NONBLOCK lets this open return although there is no
    // writer yet.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // opened, never read
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ServerProcess server;
    std::string error;
    const uint16_t port =
        startWithConsoleFile(&server, {SKIRMISH_SERVER_PATH, "--port", "0", "--quiet", "--record", fifo},
                             (dir.path / "console.txt").string(), &error);
    ASSERT_NE(port, 0) << error;
    // Far more than a pipe holds (64 KiB): every reply carries the others' entries.
    const ToolRun bots = runTool(SKIRMISH_BOTS_PATH, {"--port", std::to_string(port), "--bots", "20", "--duration",
                                                      "2", "--no-quit"},
                                 TOOL_TIMEOUT_MS);
    EXPECT_EQ(bots.status, 0) << bots.out << bots.err;
    // The reader stays open until the server has ended. Closed earlier, it would turn the stalled
    // pipe into a broken one, which is a different failure.
    EXPECT_EQ(stopServer(server, SIGTERM), 0) << server.err;
    ::close(reader);
    EXPECT_NE(server.err.find(" at the stop (its file took no more within 1000 ms)\n"), std::string::npos)
        << server.err;
    const std::string console = readFile(dir.path / "console.txt");
    // "Server stopped\n" is 15 characters, so this takes the tail of the console. The min keeps
    // the start from wrapping below zero when the console is shorter, and the comparison then
    // simply fails.
    EXPECT_EQ(console.substr(console.size() - std::min<size_t>(console.size(), 15)), "Server stopped\n") << console;
}

}  // namespace

}  // namespace skirmish
