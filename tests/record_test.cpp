// Recordings: the capture's packets, the side file, the recorder's queue and
// its failures, and a match stepped over the recording port and replayed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/address_text.h"
#include "record/capture_packet.h"
#include "record/recorder.h"
#include "record/recording_meta.h"
#include "server/ban_file.h"
#include "server/host.h"
#include "server/recording.h"
#include "server/recording_port.h"
#include "tests/helpers/memory_port.h"
#include "tests/helpers/test_host.h"
#include "tests/request_bytes.h"
#include "tools/replay/replay.h"

namespace skirmish {

namespace {

namespace fs = std::filesystem;

// Clients differ by port within a family and by address across families, so v4Client(1) and
// v6Client(1) stand for two separate peers. Both are loopback addresses: 0x7F000001 is 127.0.0.1.
Address v4Client(int n) { return Address::v4(0x7F000001u, static_cast<uint16_t>(40000 + n)); }
Address v6Client(int n) { return Address::v6(IPV6_LOOPBACK, static_cast<uint16_t>(50000 + n)); }

// The one's-complement sum of a header (with its checksum) folds to all ones.
bool checksumHolds(const std::vector<uint8_t>& words) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < words.size(); i += 2) sum += static_cast<uint32_t>((words[i] << 8) | words[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero, as the Internet
    // checksum pads it: a lone 0x07 adds 0x0700.
    if (words.size() % 2 == 1) sum += static_cast<uint32_t>(words.back()) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

// The UDP checksum over its pseudo-header, header and payload.
bool udpChecksumHolds(const uint8_t* packet, size_t length) {
    // The version is the high four bits of the first byte. The header lengths, 40 and 20, are
    // those without IPv4 options or IPv6 extension headers, so this check fits only packets built
    // without them.
    const bool v6 = (packet[0] >> 4) == 6;
    const size_t ip = v6 ? 40 : 20;
    std::vector<uint8_t> words;
    if (v6) {
        // Source and destination addresses: 32 bytes from offset 8 in IPv6, 8 bytes from offset 12
        // in IPv4. Both are even counts, so the bytes appended below stay aligned to 16-bit words.
        words.assign(packet + 8, packet + 40);
    } else {
        words.assign(packet + 12, packet + 20);
    }
    const size_t udpLength = length - ip;
    // The rest of the pseudo-header: a zero, protocol 17 (UDP) and the UDP length, so a one-byte
    // payload gives length 9 and the words 0x0011 and 0x0009. IPv6 has wider fields here, but
    // their extra bytes are zero and add nothing to the sum, so one form serves both families as
    // long as the length fits 16 bits.
    for (const uint8_t byte : {uint8_t(0), uint8_t(17), uint8_t(udpLength >> 8), uint8_t(udpLength & 0xFF)}) {
        words.push_back(byte);
    }
    words.insert(words.end(), packet + ip, packet + length);
    return checksumHolds(words);
}

TEST(CapturePacket, RoundTripsEachFamilyWithValidChecksums) {
    struct Case {
        const char* name;
        Address from;
        Address to;
        std::vector<uint8_t> payload;
    };
    const Address server4 = Address::v4(0x0A000001u, 1234);
    const Address server6 = Address::v6(IPV6_LOOPBACK, 1234);
    // The cases cross both families with both directions, and include an empty payload and odd
    // lengths, where the checksum has to pad.
    const std::vector<Case> cases = {
        {"a report to an IPv4 server", v4Client(1), server4, reportBytes(5, 'a', 1.0f, 2.0f, 3.0f)},
        {"an empty reply to IPv4", server4, v4Client(2), {}},
        {"an odd length over IPv6", v6Client(1), server6, {0xD6, 0x05, 0x07}},
        {"a ping answer to IPv6", server6, v6Client(2), {0xC0}},
    };
    for (const Case& c : cases) {
        // Room for the longest header and a full reply. A new case's payload must not exceed
        // REPLY_BUFFER_SIZE, or the built packet would overrun this array.
        uint8_t packet[CAPTURE_HEADER_MAX + REPLY_BUFFER_SIZE];
        const size_t length = buildCapturePacket(c.from, c.to, c.payload.data(), c.payload.size(), packet);
        CapturedDatagram back;
        ASSERT_TRUE(parseCapturePacket(packet, length, &back)) << c.name;
        EXPECT_EQ(back.from, c.from) << c.name;
        EXPECT_EQ(back.to, c.to) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(back.payload, back.payload + back.size), c.payload) << c.name;
        // Only IPv4 has a checksum of its own in the IP header; an IPv6 packet is covered by the
        // UDP checksum alone.
        if (!c.from.isV6()) {
            EXPECT_TRUE(checksumHolds(std::vector<uint8_t>(packet, packet + 20))) << c.name;
        }
        EXPECT_TRUE(udpChecksumHolds(packet, length)) << c.name;
        // Cut anywhere inside, it is no datagram.
        EXPECT_FALSE(parseCapturePacket(packet, length - 1, &back)) << c.name;
    }
}

// The checksum adds eight bytes at a time, then pairs, then an odd byte: every
// length up to a full reply, of bytes that carry at every add (all ones) and
// of bytes that do not, holds.
TEST(CapturePacket, ChecksumsHoldAtEveryLength) {
    const Address server4 = Address::v4(0x0A000001u, 1234);
    const Address server6 = Address::v6(IPV6_LOOPBACK, 1234);
    for (const uint8_t fill : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0x5A)}) {
        for (size_t size = 0; size <= REPLY_BUFFER_SIZE; ++size) {
            std::vector<uint8_t> payload(size, fill);
            for (size_t i = 0; fill == 0x5A && i < size; ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);
            uint8_t packet[CAPTURE_HEADER_MAX + REPLY_BUFFER_SIZE];
            for (const auto& [from, to] : {std::pair{server4, v4Client(7)}, std::pair{v6Client(7), server6}}) {
                const size_t length = buildCapturePacket(from, to, payload.data(), size, packet);
                EXPECT_TRUE(udpChecksumHolds(packet, length)) << size << " bytes of " << int(fill);
            }
        }
    }
}

TEST(CapturePacket, TheServersEndTakesThePeersFamily) {
    const Address dualStack = Address::v6(IPV6_ANY, 1234);
    const Address end = serverEndFor(dualStack, v4Client(1));
    EXPECT_FALSE(end.isV6());
    EXPECT_EQ(end.ipv4, 0u);
    EXPECT_EQ(end.port, 1234);
    EXPECT_EQ(serverEndFor(dualStack, v6Client(1)), dualStack);
}

// A wildcard bind: the address each datagram reached (port 0, as the socket
// reports it) with the server's port; a bound server's port reports none.
TEST(CapturePacket, TheServersEndIsTheLocalAddressTheDatagramReached) {
    const Address dualStack = Address::v6(IPV6_ANY, 1234);
    EXPECT_EQ(serverEndFor(dualStack, v4Client(1), Address::v4(0x7F000002u, 0)), Address::v4(0x7F000002u, 1234));
    EXPECT_EQ(serverEndFor(dualStack, v6Client(1), Address::v6(IPV6_LOOPBACK, 0)), Address::v6(IPV6_LOOPBACK, 1234));
    const Address bound = Address::v4(0x0A000001u, 1234);
    EXPECT_EQ(serverEndFor(bound, v4Client(1), Address{}), bound);
}

TEST(RecordingMeta, RoundTripsAndNamesABadLine) {
    RecordingStart start;
    start.version = "1.2.3";
    start.startedUtc = "2026-12-19T03:30:00.123Z";
    // At a billion ticks a second one tick is one nanosecond, so the reading 1500 ticks past the
    // start, converted below, lies 1500 ns after startWallNs and must come back without rounding.
    start.ticksPerSecond = 1000000000;
    start.startReading = 987654321;
    start.startWallNs = 1797650902145257571;
    start.server = Address::v6(IPV6_LOOPBACK, 4321);
    start.consoleIsTerminal = true;
    // A flag, an integer, a string and a decimal, with the types spelled out so that the values
    // parsed back are compared with the same type. The string holds colons of its own, which the
    // parser must not trip over.
    start.options = {{"quiet", true}, {"idle_timeout", int64_t{30}}, {"bind", std::string("::1")},
                     {"hit_window", 0.1}};
    // The side file's text in the order a recording grows: the header, a turn at reading 5 that
    // took nothing, then the end at reading 9.
    const std::string text = recordingMetaHeader(start) + recordingIdleTurnLine(5) + recordingEndLine(9, 0);
    RecordingMeta meta;
    std::string error;
    ASSERT_TRUE(parseRecordingMeta(text, &meta, &error)) << error;
    EXPECT_EQ(meta.start.version, "1.2.3");
    EXPECT_EQ(meta.start.startReading, 987654321u);
    EXPECT_EQ(meta.start.startWallNs, 1797650902145257571);
    EXPECT_EQ(meta.start.server, start.server);
    EXPECT_TRUE(meta.start.consoleIsTerminal);
    ASSERT_EQ(meta.start.options.size(), 4u);
    EXPECT_EQ(meta.start.options[1].value, ShownValue(int64_t{30}));
    EXPECT_EQ(meta.start.options[2].value, ShownValue(std::string("::1")));
    EXPECT_EQ(meta.start.options[3].value, ShownValue(0.1)) << "a decimal comes back exactly";
    EXPECT_EQ(meta.idleTurns, std::vector<Timestamp>{5});
    EXPECT_TRUE(meta.ended);
    EXPECT_EQ(meta.endAt, 9u);
    // A reading's capture time and back.
    EXPECT_EQ(recordingReading(start, recordingWallNs(start, 987654321 + 1500)), 987654321u + 1500);

    EXPECT_FALSE(parseRecordingMeta("something else\n", &meta, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    // The header is good here, so parsing gets as far as the turn line, whose reading is not a
    // number. The error has to quote that line.
    EXPECT_FALSE(parseRecordingMeta(recordingMetaHeader(start) + "turn soon\n", &meta, &error));
    EXPECT_NE(error.find("'turn soon'"), std::string::npos) << error;
}

// Polls until `done` holds, for a generous while.
template <typename Done>
bool waitUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Notices the recorder logs, kept for the test.
struct NoticeLog {
    // Guards text, since the recorder can log from its writing thread while the test reads.
    std::mutex mutex;
    std::string text;
    // The sink keeps a pointer to this object, so the log must stay in place and outlive the
    // recorder that was given the sink. Each notice becomes one line, "event: plain text", which
    // is the form the failure tests search for.
    NoticeSink sink() {
        return [this](LogLevel, const char* event, std::initializer_list<LogField>, std::string_view plain) {
            const std::lock_guard<std::mutex> lock(mutex);
            text += std::string(event) + ": " + std::string(plain) + "\n";
        };
    }
    std::string read() {
        const std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

// A host stepped over a memory port, recorded through the recording port
// into a file of the test's own.
struct RecordedHost {
    fs::path dir;
    std::string path;
    ManualClock clock;
    MemoryPort port{&clock};
    NoticeLog notices;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<RecordingPort> recording;
    std::string console;
    std::unique_ptr<Host> host;

    AdminQueue admin;

    explicit RecordedHost(const std::vector<std::string>& args = {}, RecorderLimits limits = {},
                          const std::function<void(Host&)>& beforeStart = {}) {
        dir = fs::temp_directory_path() /
              ("skirmish-record-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "match.pcap").string();
        const ServerOptions options = optionsFrom(args);
        std::string error;
        recorder = std::make_unique<Recorder>(std::move(limits), notices.sink());
        EXPECT_TRUE(recorder->open(path, &error)) << error;
        recording = std::make_unique<RecordingPort>(port, clock.hostClock(), *recorder);
        host = std::make_unique<Host>(options, *recording, clock.hostClock(),
                                      HostStreams{[this](std::string_view text) {
                                                      console += text;
                                                      return false;
                                                  },
                                                  [](std::string_view) {}, false});
        recording->countDropsIn(&host->counters().recordDropped);
        host->moderation().attach(&admin);
        host->markBound(1234);
        if (beforeStart) beforeStart(*host);
        RecordingStart start = recordingStartOf(*host, clock.hostClock(), false);
        start.bansInForce = bansInForce(*host);
        recorder->start(start);
        recordOperatorActions(*host, *recorder, *recording);
        host->start();
    }
    ~RecordedHost() {
        host.reset();
        recorder.reset();
        fs::remove_all(dir);
    }

    Host::Turn send(const Bytes& datagram, const Address& from) {
        port.queue(datagram, from);
        clock.advanceMs(10);
        return host->turn(clock.now());
    }
    // An admin command, run on the next turn.
    void command(AdminCommand::Kind kind, int id = 0, const std::string& range = {}) {
        auto queued = std::make_unique<AdminCommand>();
        queued->kind = kind;
        queued->id = id;
        std::string error;
        if (!range.empty()) {
            EXPECT_TRUE(parseBanRange(range, &queued->range, &error)) << error;
        }
        queued->seconds = 60;
        queued->requester = "192.0.2.9";
        EXPECT_TRUE(admin.push(std::move(queued)));
        idle(10);
    }
    Host::Turn idle(int64_t ms) {
        clock.advanceMs(ms);
        return host->turn(clock.now());
    }
    // The server's end as main() does it: close, then the recording's end line.
    void stop() {
        host->close();
        recorder->stop(clock.now(), 0);
    }
    LoadedRecording load() {
        LoadedRecording loaded;
        std::string error;
        EXPECT_TRUE(loadRecording(path, &loaded, &error)) << error;
        return loaded;
    }
};

// The options are whether to compare replies, and the second of the match to stop at; the tests
// pass -1 to replay to the end. What the replay prints is collected and handed over only if
// console is given.
ReplayOutcome replay(const LoadedRecording& recording, ReplayOptions options, std::string* console = nullptr) {
    ReplayOutcome outcome;
    std::string error;
    std::string printed;
    EXPECT_TRUE(replayRecording(recording, options, [&](std::string_view text) { printed += text; }, &outcome,
                                &error))
        << error;
    if (console != nullptr) *console = printed;
    return outcome;
}

// Every kind of request, from both families, with an idle timeout that
// strikes on a turn that took nothing.
void playAMatch(RecordedHost& m) {
    // The join order decides the player numbers: the IPv4 client becomes player 1 and the IPv6
    // client player 2, and the requests below rely on it.
    m.send(joinBytes(), v4Client(1));
    m.send(joinBytes(), v6Client(2));
    m.send(respawnBytes(1, 0), v4Client(1));
    m.send(respawnBytes(2, 0), v6Client(2));
    m.send(reportBytes(1, 'a', 1.0f, 2.0f, 3.0f), v4Client(1));
    m.send(reportBytes(2, 'b', 4.0f, 5.0f, 6.0f), v6Client(2));
    m.send(shotBytes(1, 7.0f, 8.0f, 9.0f), v4Client(1));
    m.send(reportBytes(2, 'b', 4.5f, 5.0f, 6.0f), v6Client(2));
    for (int i = 0; i < 5; ++i) m.send(hitBytes(2, 30, 1), v4Client(1));  // a kill
    m.send(reportBytes(1, 'a', 1.0f, 2.0f, 3.5f), v4Client(1));
    m.send(pingBytes(), v4Client(3));
    m.send(reportBytes(9, 'x', 0.0f, 0.0f, 0.0f), v4Client(3));  // refused: not its player
    m.send(Bytes{0x00, 0x01}, v4Client(3));                      // unrecognised
    m.send(quitBytes(1), v4Client(1));
    m.idle(3000);  // player 2's owner is silent past the idle timeout
    m.idle(3000);
}

TEST(RecordAndReplay, EveryReplyAndTheConsoleComeBackTheSame) {
    RecordedHost m({"--idle-timeout", "2"});
    playAMatch(m);
    m.stop();
    // These two checks guard the comparison. A dropped record would make the replay differ for
    // lack of data, and without an idle timeout the turn that took nothing would go untested.
    EXPECT_EQ(m.host->counters().recordDropped, 0u);
    ASSERT_GT(m.host->counters().idleTimeouts, 0u);
    const LoadedRecording recording = m.load();
    std::string console;
    const ReplayOutcome checked = replay(recording, {true, -1});
    EXPECT_FALSE(checked.differs) << checkReport(recording, checked);
    EXPECT_EQ(checked.requests, m.host->counters().datagramsReceived);
    EXPECT_EQ(checked.repliesCompared, m.port.sent.size());
    EXPECT_EQ(checkReport(recording, checked), "replayed " + std::to_string(checked.requests) + " requests: " +
                                                   std::to_string(m.port.sent.size()) + " of " +
                                                   std::to_string(m.port.sent.size()) + " replies identical\n");
    replay(recording, {false, -1}, &console);
    // The host's own console text lacks the start-up and stop lines, so they are put around it
    // here to match what the replay prints.
    EXPECT_EQ(console, "Winsock started!\nUDP socket is created!\nSocket bound to port 1234\n" + m.console +
                           "Server stopped\n");
}

// A clock too coarse to tell the turns apart (one reading for all of them):
// each turn still gets a stamp of its own, so that two turns that each took a
// request without a reply are not read back as one, nor an idle turn put
// among them.
TEST(RecordAndReplay, EachTurnKeepsAStampOfItsOwnUnderACoarseClock) {
    RecordedHost m;
    const auto turn = [&m](const Bytes& datagram) {
        m.port.queue(datagram, v4Client(1));
        m.host->turn(m.clock.now());
    };
    turn(joinBytes());          // answered
    turn(respawnBytes(1, 0));   // no reply
    turn(respawnBytes(1, 0));   // no reply
    m.host->turn(m.clock.now());  // nothing taken
    turn(reportBytes(1, 'a', 1.0f, 2.0f, 3.0f));
    m.stop();
    const LoadedRecording recording = m.load();
    ASSERT_EQ(recording.turns.size(), 5u);
    const std::vector<size_t> taken = {1, 1, 1, 0, 1};
    for (size_t i = 0; i < recording.turns.size(); ++i) {
        EXPECT_EQ(recording.turns[i].received.size(), taken[i]) << "turn " << i;
        if (i > 0) {
            EXPECT_GT(recording.turns[i].at, recording.turns[i - 1].at) << "turn " << i;
        }
    }
    const ReplayOutcome outcome = replay(recording, {true, -1});
    EXPECT_FALSE(outcome.differs) << checkReport(recording, outcome);
}

TEST(RecordAndReplay, TheFirstDifferenceIsShownWithBothReplies) {
    RecordedHost m;
    playAMatch(m);
    m.stop();
    struct Case {
        const char* name;
        std::function<void(RecordedTurn&)> change;  // of the first turn with a reply
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a byte changed", [](RecordedTurn& turn) { turn.sent[0].bytes[1] ^= 0x01; }, "first differing byte: 1"},
        {"a reply missing", [](RecordedTurn& turn) { turn.sent.erase(turn.sent.begin()); }, "recorded: (no reply)"},
        // The same bytes to another player's address: a server that mixes up its peers.
        {"a reply to another peer", [](RecordedTurn& turn) { turn.sent[0].peer = v6Client(7); },
         " (to " + addressText(v6Client(7)) + ")\nreplayed: "},
    };
    for (const Case& c : cases) {
        LoadedRecording recording = m.load();
        RecordedTurn* changed = nullptr;
        for (RecordedTurn& turn : recording.turns) {
            if (!turn.sent.empty() && turn.sent[0].bytes.size() > 3) {
                changed = &turn;
                break;
            }
        }
        ASSERT_NE(changed, nullptr);
        c.change(*changed);
        const ReplayOutcome outcome = replay(recording, {true, -1});
        EXPECT_TRUE(outcome.differs) << c.name;
        const std::string report = checkReport(recording, outcome);
        EXPECT_NE(report.find(c.expected), std::string::npos) << c.name << ":\n" << report;
        EXPECT_NE(report.find("peer " + addressText(changed->received[0].peer)), std::string::npos) << report;
        EXPECT_NE(report.find("request:  "), std::string::npos) << report;
    }
}

// The bans a ban file put in force and the operator's kicks and bans are not
// in the datagrams: a replay answers what the live server dropped, and its
// report says that the recording holds them and where the first one was.
TEST(RecordAndReplay, ADifferenceAfterTheOperatorsChangesSaysAReplayDoesNotRepeatThem) {
    struct Case {
        const char* name;
        std::function<void(Host&)> beforeStart;
        std::function<void(RecordedHost&)> midMatch;
        std::vector<std::string> actions;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"a ban from the ban file",
         [](Host& host) {
             host.moderation().load({StoredBan{rangeOfAddress(v4Client(2)), 0, "cheat"}}, 1);
         },
         [](RecordedHost&) {},
         {},
         "the recording holds admin actions a replay does not repeat: 1 ban in force from the start (a ban file)\n"},
        {"a kick, then a ban",
         {},
         [](RecordedHost& m) {
             m.command(AdminCommand::Kind::Kick, 2);
             m.command(AdminCommand::Kind::Ban, 0, "198.51.100.0/24");
             m.command(AdminCommand::Kind::Kick, 99);  // no such player: nothing changed
         },
         {"kick", "ban"},
         "the recording holds admin actions a replay does not repeat: 2 changes during the match (kick, ban), "
         "the first a kick at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedHost m({}, {}, c.beforeStart);
        m.send(joinBytes(), v4Client(1));
        m.send(joinBytes(), v4Client(2));  // player 2, unless its address (every client's) is banned
        m.send(respawnBytes(2, 0), v4Client(2));
        c.midMatch(m);
        m.send(reportBytes(2, 'a', 1.0f, 2.0f, 3.0f), v4Client(2));  // dropped live: banned
        m.stop();
        const LoadedRecording recording = m.load();
        std::vector<std::string> actions;
        for (const OperatorAction& action : recording.meta.operatorActions) actions.push_back(action.action);
        EXPECT_EQ(actions, c.actions);
        const ReplayOutcome outcome = replay(recording, {true, -1});
        ASSERT_TRUE(outcome.differs);
        const std::string report = checkReport(recording, outcome);
        EXPECT_NE(report.find("the replies differ\n" + c.note), std::string::npos) << report;
        EXPECT_NE(report.find("recorded: (no reply)"), std::string::npos) << report;
    }
}

// A capture or a side file cut short (by an older server on a full disk, or
// a stop that could not wait for a pipe): the cut last record or line is
// taken as the end and said, and what comes before it replays.
TEST(RecordAndReplay, ACutLastRecordOrLineIsTakenAsTheEnd) {
    RecordedHost m({"--idle-timeout", "2"});
    playAMatch(m);
    m.stop();
    const uint64_t size = fs::file_size(m.path);
    const std::string side = m.path + ".meta";
    const uint64_t sideSize = fs::file_size(side);
    const LoadedRecording whole = m.load();
    uint64_t packets = 0;
    for (const RecordedTurn& turn : whole.turns) packets += turn.received.size() + turn.sent.size();
    const RecordedTurn* last = nullptr;
    for (const RecordedTurn& turn : whole.turns) {
        if (!turn.received.empty()) last = &turn;
    }
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->sent.empty());
    // The last record: its header, an IPv4 and a UDP header, the payload.
    const uint64_t LAST = 16 + 28 + last->received.back().bytes.size();
    struct Case {
        const char* name;
        uint64_t captureSize;
        uint64_t sideSize;
        std::string said;  // empty: nothing cut
    };
    const std::string dir = (m.dir / "cut").string();
    const std::string path = dir + "/match.pcap";
    const std::string tail = std::to_string(packets - 1) + "): the capture is taken to end before it";
    const std::vector<Case> cases = {
        {"inside the last record's header", size - LAST + 5, sideSize,
         path + ": the last record is cut short (5 bytes after packet " + tail},
        {"inside its packet", size - 3, sideSize, path + ": the last record is cut short (" +
                                                      std::to_string(LAST - 3) + " bytes after packet " + tail},
        {"at a record's end", size - LAST, sideSize, ""},
        {"inside the side file's last line", size, sideSize - 3,
         path + ".meta: the last line is cut short ('end "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir);
        fs::copy_file(m.path, path, fs::copy_options::overwrite_existing);
        fs::copy_file(side, path + ".meta", fs::copy_options::overwrite_existing);
        fs::resize_file(path, c.captureSize);
        fs::resize_file(path + ".meta", c.sideSize);
        LoadedRecording cut;
        std::string error;
        ASSERT_TRUE(loadRecording(path, &cut, &error)) << error;
        if (c.said.empty()) {
            EXPECT_TRUE(cut.cuts.empty()) << cut.cuts[0];
        } else {
            ASSERT_EQ(cut.cuts.size(), 1u);
            EXPECT_EQ(cut.cuts[0].substr(0, c.said.size()), c.said);
        }
        const ReplayOutcome outcome = replay(cut, {true, -1});
        EXPECT_FALSE(outcome.differs) << checkReport(cut, outcome);
    }
}

TEST(RecordAndReplay, UntilShowsTheMatchAsItStood) {
    RecordedHost m;
    m.send(joinBytes(), v4Client(1));
    m.send(respawnBytes(1, 0), v4Client(1));
    m.send(shotBytes(1, 7.0f, 8.0f, 9.0f), v4Client(1));
    m.idle(5000);
    m.send(quitBytes(1), v4Client(1));
    m.stop();
    std::string console;
    replay(m.load(), {false, 1.0}, &console);
    // The shot is owed to no one (its shooter is alone), so the log has let it go.
    EXPECT_NE(console.find("match at 1.000000 s: 1 player, 0 bullets in the log\nplayer 1: state -1 health 100 score 0"),
              std::string::npos)
        << console;
    replay(m.load(), {false, 10.0}, &console);
    EXPECT_NE(console.find("0 players"), std::string::npos) << console;
}

TEST(RecordingFailures, AFullQueueDropsAndCountsWhileTheMatchGoesOn) {
    std::promise<void> release;
    // A shared future, because the hook is copied along with the limits and may wait more than
    // once; a plain future allows neither.
    std::shared_future<void> released = release.get_future().share();
    RecorderLimits limits;
    limits.queueSlots = 4;
    limits.beforeWrite = [released] { released.wait(); };
    RecordedHost m({}, limits);
    for (int i = 1; i <= 6; ++i) m.send(joinBytes(), v4Client(i));
    // Six joins and their six answers, four slots: the rest were dropped, and every answer went out.
    EXPECT_EQ(m.port.sent.size(), 6u);
    EXPECT_EQ(m.host->counters().recordDropped, 8u);
    EXPECT_EQ(m.recorder->dropped(), 8u);
    // The writer has to be let go before stop(), which needs it to finish the file. An ASSERT
    // returning before this line would destroy m while the writer still waits, so the checks above
    // are EXPECTs.
    release.set_value();
    m.stop();
    EXPECT_NE(m.notices.read().find("record_dropped: skirmish-server: recording to " + m.path + " dropped 8"),
              std::string::npos)
        << m.notices.read();
}

TEST(RecordingFailures, TheSizeLimitEndsTheCaptureAndAReplayStopsThere) {
    RecorderLimits limits;
    // A packet takes a 16-byte record header and 29 bytes of 20 IPv4, 8 UDP and 1 payload, so the
    // limit is 24 + 3 * 45 = 159 bytes.
    limits.maxBytes = 24 + 3 * (16 + 29);  // the file header and three joins or answers
    RecordedHost m({}, limits);
    for (int i = 1; i <= 4; ++i) m.send(joinBytes(), v4Client(i));
    m.stop();
    EXPECT_EQ(m.port.sent.size(), 4u);
    EXPECT_LE(fs::file_size(m.path), limits.maxBytes);
    EXPECT_NE(m.notices.read().find("record_limit: skirmish-server: recording to " + m.path +
                                    " ended at its size limit of " + std::to_string(limits.maxBytes)),
              std::string::npos)
        << m.notices.read();
    const ReplayOutcome outcome = replay(m.load(), {true, -1});
    EXPECT_FALSE(outcome.differs);
    // The first join, its answer and the second join fit. The second answer does not, yet its
    // absence must not count as a difference, because the capture ended there.
    EXPECT_EQ(outcome.requests, 2u);
}

// The disk fills part way through a record (the file size limit stands in
// for it: the OS writes what fits, then fails the write): the recording stops
// with the OS's text, the match goes on, and the capture ends after its last
// whole record, which a replay reads to the end.
TEST(RecordingFailures, AFullDiskEndsTheCaptureAfterItsLastWholeRecord) {
    RecordedHost m;
    constexpr uint64_t RECORD = 16 + 29;  // a join or its answer
    const uint64_t room = 24 + 2 * RECORD + 20;
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    struct rlimit limited = before;
    limited.rlim_cur = room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int i = 1; i <= 4; ++i) m.send(joinBytes(), v4Client(i));
    const bool stopped = waitUntil([&] { return !m.recorder->recording(); });
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signalBefore);
    ASSERT_TRUE(stopped) << m.notices.read();
    EXPECT_EQ(m.port.sent.size(), 4u);
    m.stop();
    EXPECT_NE(m.notices.read().find("record_failed: skirmish-server: recording to " + m.path +
                                    " stopped: cannot write the capture file: File too large"),
              std::string::npos)
        << m.notices.read();
    EXPECT_EQ(fs::file_size(m.path), 24 + 2 * RECORD);
    const LoadedRecording recording = m.load();
    EXPECT_TRUE(recording.cuts.empty()) << recording.cuts[0];
    const ReplayOutcome outcome = replay(recording, {true, -1});
    EXPECT_FALSE(outcome.differs) << checkReport(recording, outcome);
    EXPECT_EQ(outcome.requests, 1u);
}

// A pipe nobody reads (a sink that stalled): the stop waits for it only a
// while, then leaves the rest out and counts it; what the pipe took is the
// capture's start, and every datagram is either in it whole or counted.
TEST(RecordingFailures, AStopWaitsForAStalledPipeOnlyAWhileAndCountsWhatItLeftOut) {
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN);
    const int side = ::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    ASSERT_GE(side, 0) << std::strerror(errno);
    NoticeLog notices;
    RecorderLimits limits;
    limits.stopWithin = std::chrono::milliseconds(200);
    Recorder recorder(limits, notices.sink());
    std::string error;
    ASSERT_TRUE(recorder.open(pipe[1], side, "pipe", &error)) << error;
    RecordingStart start;
    start.server = Address::v4(LOOPBACK_IP, 1234);
    recorder.start(start);
    constexpr int POSTED = 3000;  // 58 bytes each: far more than the pipe holds
    uint8_t bytes[REPORT_SIZE] = {5};
    const Datagram datagram{bytes, REPORT_SIZE, v4Client(1), {}};
    for (int i = 0; i < POSTED; ++i) ASSERT_EQ(recorder.post(RecordKind::Received, 10 + i, &datagram, 1), 0);
    auto stopped = std::async(std::launch::async, [&recorder] { recorder.stop(5000, 0); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    std::string taken;
    char chunk[4096];
    const int flags = fcntl(pipe[0], F_GETFL);
    fcntl(pipe[0], F_SETFL, flags | O_NONBLOCK);
    for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;) taken.append(chunk, static_cast<size_t>(got));
    ::close(pipe[0]);  // had the stop waited on, it ends now
    stopped.wait();
    std::signal(SIGPIPE, pipeSignal);
    ASSERT_TRUE(inTime) << "the stop waited on the pipe";
    constexpr size_t RECORD = 16 + 28 + REPORT_SIZE;
    ASSERT_GE(taken.size(), 24u);
    const uint64_t whole = (taken.size() - 24) / RECORD;
    EXPECT_LT(whole, static_cast<uint64_t>(POSTED));
    EXPECT_EQ(recorder.dropped(), POSTED - whole);
    EXPECT_NE(notices.read().find("record_dropped: skirmish-server: recording to pipe dropped " +
                                  std::to_string(POSTED - whole) +
                                  " datagrams, all at the stop (its file took no more within 200 ms)"),
              std::string::npos)
        << notices.read();
}

TEST(RecordingFailures, AFileThatCannotBeOpenedOrWrittenSaysWhyAtStartUp) {
    const fs::path dir = fs::temp_directory_path() / "skirmish-record-unwritable";
    fs::create_directories(dir);
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {dir.string(), "cannot record to " + dir.string() + ": Is a directory"},
        {(dir / "missing" / "match.pcap").string(),
         "cannot record to " + (dir / "missing" / "match.pcap").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        Recorder recorder({}, {});
        std::string error;
        EXPECT_FALSE(recorder.open(c.path, &error)) << c.path;
        EXPECT_EQ(error, c.expected);
    }
    if (fs::exists("/dev/full")) {
        Recorder recorder({}, {});
        std::string error;
        const int side = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
        ASSERT_GE(side, 0) << std::strerror(errno);
        EXPECT_FALSE(recorder.open(::open("/dev/full", O_WRONLY), side, "/dev/full", &error));
        EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
    }
    fs::remove_all(dir);
}

}  // namespace

}  // namespace skirmish
