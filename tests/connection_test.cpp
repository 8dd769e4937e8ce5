// The non-blocking connection against a stand-in server that the test drives
// by hand: it answers, drops or garbles each request, and the test hands the
// connection its clock, so time-outs are checked without waiting for them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "client/connection.h"
#include "tests/allocation_count.h"
#include "protocol/wire.h"

namespace skirmish {

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = Connection::Clock;
using std::chrono::milliseconds;

// A loopback socket playing the server.
struct StandIn {
    // Binds to a port that the system picks and reads it back, so tests can run side by side
    // without a clash.
    StandIn() {
        EXPECT_EQ(netStartup(), 0);
        EXPECT_TRUE(udpOpen(&sock));
        EXPECT_TRUE(udpBind(sock, Address::v4(LOOPBACK_IP, 0)));
        address = Address::v4(LOOPBACK_IP, udpLocalPort(sock));
    }
    ~StandIn() { udpClose(sock); }
    // The next request, waiting up to 2 s; empty when none came.
    Bytes take(int timeoutMs = 2000) {
        uint8_t buf[RECV_BUFFER_SIZE];
        // Also stores the sender in client, which is where answer sends. A test must therefore
        // take a request before its first answer.
        const int got = udpReceive(sock, buf, sizeof buf, &client, timeoutMs);
        // A time-out and an error both give empty bytes, as would a request of length zero, which
        // the tests here do not expect.
        return got > 0 ? Bytes(buf, buf + got) : Bytes{};
    }
    // Empty bytes are sent as a real datagram of length zero, which the connection reads as an
    // update with no news.
    void answer(const Bytes& bytes) { ASSERT_TRUE(udpSend(sock, bytes.data(), static_cast<int>(bytes.size()), client)); }

    UdpSocket sock;
    Address address;
    Address client;
};

// Waits (up to 10 s) until the connection's socket has something to read.
void awaitReadable(const Connection& connection) {
    // Waits without reading, so the datagram is still there for the connection's own poll. If the
    // wait runs out nothing fails here; the event count the test checks next will show it.
    const UdpSocket sock = connection.socket();
    bool ready = false;
    udpWaitAny(&sock, 1, &ready, 10000);
}

// Builds one entry of a reply. The head is a player id or the bullet tag, and the second byte is
// the state or the shooter accordingly.
Bytes entryBytes(uint8_t head, uint8_t second, float x, float y, float z) {
    Bytes b(ENTRY_SIZE);
    writeEntry(b.data(), Entry{head, second, x, y, z});
    return b;
}

// Byte by byte: g++ 12 sees a false out-of-bounds copy in vector::insert here.
void append(Bytes* to, const Bytes& more) {
    for (uint8_t b : more) to->push_back(b);
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Connection::open(standIn.address, ConnectionOptions{500, 3, 0});
        ASSERT_TRUE(opened.ok()) << opened.error();
        // The connection is moved out of the result into the optional, which also lets a test put
        // another one in its place.
        connection.emplace(std::move(opened.value()));
    }
    // Joins as `id` through the stand-in.
    void joinAs(int id) {
        // The join request is the single byte 0x80, and the answer is the id as one byte. A failed
        // assertion in here ends this helper but not the test that called it.
        ASSERT_TRUE(connection->join(t0));
        ASSERT_EQ(standIn.take(), (Bytes{0x80}));
        standIn.answer({static_cast<uint8_t>(id)});
        awaitReadable(*connection);
        ASSERT_EQ(poll(t0), 1);
        ASSERT_EQ(events[0].kind, EventKind::Joined);
    }
    // Writes from the start of events each time, so a test has to look at its events before it
    // polls again.
    int poll(Clock::time_point now, int capacity = 8) { return connection->poll(events, capacity, now); }

    StandIn standIn;
    std::optional<Connection> connection;
    ClientEvent events[8];
    // Test times are offsets from this moment and are passed in by hand. Polling at t0 + 1500 ms
    // costs no waiting.
    const Clock::time_point t0 = Clock::now();
};

// While a join waits, a single byte is read as its answer; an empty answer or a longer one is read
// as an update. The cases share one connection, so their order matters.
TEST_F(ConnectionTest, EachAnswerShapeBecomesItsEvent) {
    const struct {
        const char* name;
        Bytes answer;
        EventKind kind;
    } cases[] = {
        {"join id", {42}, EventKind::Joined},
        {"join full", {127}, EventKind::ServerFull},
        {"join answered 0", {0}, EventKind::Malformed},
        {"join answered -5", {0xFB}, EventKind::Malformed},
        {"empty update", {}, EventKind::Update},
        {"two bytes", {TAG_HEALTH, 1}, EventKind::Malformed},
        {"notice after an entry", [] {
             // A full player entry of 14 bytes with a score notice behind it: both are well
             // formed, but a notice may not follow an entry.
             Bytes b = entryBytes(3, 'a', 1, 2, 3);
             append(&b, {TAG_SCORE, 1, 0});
             return b;
         }(), EventKind::Malformed},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(connection->join(t0));
        ASSERT_EQ(standIn.take(), (Bytes{0x80})) << c.name;
        standIn.answer(c.answer);
        awaitReadable(*connection);
        ASSERT_EQ(poll(t0), 1) << c.name;
        EXPECT_EQ(events[0].kind, c.kind) << c.name << ": " << events[0].text;
        if (c.kind == EventKind::Joined) {
            EXPECT_EQ(events[0].id, 42);
        }
        if (c.kind == EventKind::Malformed) {
            // A malformed answer must come with a reason in its text.
            EXPECT_NE(events[0].text[0], '\0') << c.name;
        }
        if (c.kind == EventKind::ServerFull) {
            // The id 42 comes from the first case, so that case has to run before this one.
            EXPECT_EQ(connection->id(), 42) << "a full answer keeps the id held";
        }
    }
}

// Sends a reply with every kind of item and checks each field that can be mixed up, above all in
// the last player and in the bullet.
TEST_F(ConnectionTest, AnUpdateIsDecodedWithEveryItem) {
    joinAs(7);
    ASSERT_TRUE(connection->report('a', 1, 2, 3));
    const Bytes report = standIn.take();
    ASSERT_EQ(report.size(), static_cast<size_t>(REPORT_SIZE));
    // The first byte of a report is the sender's id, which is how the id from the join comes back
    // to the server.
    EXPECT_EQ(report[0], 7);

    Bytes reply = {TAG_HEALTH, 0x5A, 0x00, TAG_SCORE, 0xFF, 0xFF};  // health 90, score -1
    for (uint8_t id : {2, 9}) {
        // Coordinates are derived from the id so that the two players differ: id 9 gets x = 9 and
        // z = 0.25 * 9 = 2.25. The ids must ascend, or the whole reply would be malformed.
        append(&reply, entryBytes(id, DEAD_STATE, id, -1.5f, 0.25f * id));
    }
    append(&reply, entryBytes(TAG_BULLET, 9, 4, 5, 6));
    standIn.answer(reply);
    awaitReadable(*connection);
    ASSERT_EQ(poll(t0), 1);
    ASSERT_EQ(events[0].kind, EventKind::Update) << events[0].text;
    const UpdateView& u = events[0].update;
    EXPECT_TRUE(u.hasHealth);
    EXPECT_EQ(u.health, 90);
    EXPECT_TRUE(u.hasScore);
    EXPECT_EQ(u.score, -1);
    ASSERT_EQ(u.playerCount, 2);
    EXPECT_EQ(u.players[0].id, 2);
    EXPECT_EQ(u.players[1].id, 9);
    EXPECT_EQ(u.players[1].state, DEAD_STATE);
    EXPECT_EQ(u.players[1].x, 9.0f);
    EXPECT_EQ(u.players[1].y, -1.5f);
    EXPECT_EQ(u.players[1].z, 2.25f);
    ASSERT_EQ(u.bulletCount, 1);
    EXPECT_EQ(u.bullets[0].shooter, 9);
    EXPECT_EQ(u.bullets[0].x, 4.0f);
    EXPECT_EQ(u.bullets[0].y, 5.0f);
    EXPECT_EQ(u.bullets[0].z, 6.0f);
}

// Walks one join through its full life. With 3 tries of 500 ms, requests go out at 0, 500 and 1000
// ms and the verdict falls at 1500 ms.
TEST_F(ConnectionTest, ALostJoinIsSentAgainThenTimesOut) {
    ASSERT_TRUE(connection->join(t0));
    EXPECT_EQ(standIn.take(), (Bytes{0x80}));
    // One millisecond short of the deadline, so the poll must neither send nor report.
    EXPECT_EQ(poll(t0 + milliseconds(499)), 0);
    EXPECT_TRUE(standIn.take(50).empty()) << "no resend before the time-out";
    // Two resends, one per time-out, then the verdict.
    EXPECT_EQ(connection->joinTries(), 1);
    for (int resend = 1; resend <= 2; ++resend) {
        // A resend happens inside poll and yields no event. A game that stops polling therefore
        // stops resending too.
        EXPECT_EQ(poll(t0 + milliseconds(500 * resend)), 0);
        EXPECT_EQ(standIn.take(), (Bytes{0x80})) << "resend " << resend;
        EXPECT_TRUE(connection->joinPending());
        EXPECT_EQ(connection->joinTries(), 1 + resend);
    }
    ASSERT_EQ(poll(t0 + milliseconds(1500)), 1);
    EXPECT_EQ(events[0].kind, EventKind::JoinTimeout);
    EXPECT_STREQ(events[0].text, ("no answer to join from 127.0.0.1:" + std::to_string(standIn.address.port) +
                                  " after 3 tries, 500 ms each").c_str());
    EXPECT_FALSE(connection->joinPending());
    // An answer after the verdict is dropped.
    standIn.answer({5});
    awaitReadable(*connection);
    // The verdict ended the join, so nothing waits for this byte any more: it makes no event, and
    // the id stays 0.
    EXPECT_EQ(poll(t0 + milliseconds(2000)), 0);
    EXPECT_EQ(connection->id(), 0);
}

// The poll comes 400 ms after the ping's deadline. It still gives a pong, because answers in the
// socket are read before time-outs are judged; otherwise a slow frame would turn good answers into
// losses.
TEST_F(ConnectionTest, AnAnswerQueuedBeforeThePollWinsOverItsTimeOut) {
    ASSERT_TRUE(connection->ping(t0));
    ASSERT_FALSE(standIn.take().empty());
    standIn.answer({PING_REPLY});
    awaitReadable(*connection);
    ASSERT_EQ(poll(t0 + milliseconds(900)), 1);
    EXPECT_EQ(events[0].kind, EventKind::Pong);
    // The round trip runs up to the time handed to poll, not to the arrival of the datagram: 900
    // ms, in nanoseconds.
    EXPECT_EQ(events[0].roundTripNs, 900'000'000);
}

// Pongs carry no number, so an answer can be matched only by order. The two pings have their
// deadlines at 500 and 800 ms.
TEST_F(ConnectionTest, PongsMatchTheOldestPingStillWaiting) {
    ASSERT_TRUE(connection->ping(t0));
    ASSERT_TRUE(connection->ping(t0 + milliseconds(300)));
    ASSERT_EQ(standIn.take(), (Bytes{0xE0}));
    ASSERT_EQ(standIn.take(), (Bytes{0xE0}));
    // The next deadline is that of the ping sent first.
    EXPECT_EQ(connection->nextDeadline(), t0 + milliseconds(500));
    // The first ping's answer is lost: it times out, the second is answered.
    ASSERT_EQ(poll(t0 + milliseconds(600)), 1);
    EXPECT_EQ(events[0].kind, EventKind::PingTimeout);
    EXPECT_EQ(connection->pingsPending(), 1);
    standIn.answer({PING_REPLY});
    awaitReadable(*connection);
    ASSERT_EQ(poll(t0 + milliseconds(700)), 1);
    EXPECT_EQ(events[0].kind, EventKind::Pong);
    // Counted from the second ping: 700 - 300 = 400 ms. Counted from the first it would be 700.
    EXPECT_EQ(events[0].roundTripNs, 400'000'000);
    // A pong with no ping waiting (a duplicate, or one after its time-out) is dropped.
    standIn.answer({PING_REPLY});
    awaitReadable(*connection);
    EXPECT_EQ(poll(t0 + milliseconds(800)), 0);
    // With no request waiting, the deadline is the largest time there is, so taking a minimum over
    // it still works.
    EXPECT_EQ(connection->nextDeadline(), Clock::time_point::max());
}

// Fills the list of waiting pings without a poll in between. The next ping is refused as a usage
// error rather than pushing out an older one.
TEST_F(ConnectionTest, PingsInFlightAreBounded) {
    for (int i = 0; i < MAX_PINGS_IN_FLIGHT; ++i) ASSERT_TRUE(connection->ping(t0));
    const auto refused = connection->ping(t0);
    EXPECT_EQ(refused.failure(), Failure::Usage);
    EXPECT_EQ(refused.error(), "16 pings already wait for their answers: poll first");
}

// Three answers meet a capacity of two. The third must stay for a later poll, and drained tells
// the caller whether to poll again before it sleeps.
TEST_F(ConnectionTest, WhatDoesNotFitWaitsForTheNextPoll) {
    joinAs(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connection->report('a', 0, 0, 0));
        // Each request is taken before its answer is sent, so there are three separate replies of
        // length zero.
        ASSERT_FALSE(standIn.take().empty());
        standIn.answer({});
    }
    awaitReadable(*connection);
    EXPECT_EQ(poll(t0, 2), 2);
    EXPECT_FALSE(connection->drained()) << "the poll stopped at its capacity";
    EXPECT_EQ(poll(t0, 2), 1);
    // The poll ended with room to spare, which shows that nothing was left to read.
    EXPECT_TRUE(connection->drained());
    EXPECT_EQ(poll(t0, 2), 0);
    EXPECT_TRUE(connection->drained());
}

TEST_F(ConnectionTest, AJoinAnsweredAtOnceCountsOneTryAndAResendTwo) {
    joinAs(7);
    EXPECT_EQ(connection->joinTries(), 1);
    // A new join starts the count again: with its resend it ends at 2, not at 3.
    ASSERT_TRUE(connection->join(t0));
    ASSERT_EQ(standIn.take(), (Bytes{0x80}));
    // The poll at the deadline sends the second try. An answer after that could belong to either
    // try.
    EXPECT_EQ(poll(t0 + milliseconds(500)), 0);
    ASSERT_EQ(standIn.take(), (Bytes{0x80}));
    standIn.answer({7});
    awaitReadable(*connection);
    ASSERT_EQ(poll(t0 + milliseconds(600)), 1);
    EXPECT_EQ(events[0].kind, EventKind::Joined);
    EXPECT_EQ(connection->joinTries(), 2) << "the round trip of this answer is ambiguous";
}

// Covers a caller that wants updates counted or kept raw, without paying for the decoding.
TEST_F(ConnectionTest, WithoutDecodingAnUpdateIsHandedOverAsItCame) {
    ConnectionOptions countOnly{500, 3, 0};
    countOnly.decodeUpdates = false;
    auto opened = Connection::open(standIn.address, countOnly);
    ASSERT_TRUE(opened.ok()) << opened.error();
    connection.emplace(*std::move(opened));
    joinAs(9);  // one-byte answers are told apart all the same
    ASSERT_TRUE(connection->report('a', 0, 0, 0));
    ASSERT_FALSE(standIn.take().empty());
    const Bytes garbled = {TAG_HEALTH, 1};  // cut short: malformed if it were decoded
    standIn.answer(garbled);
    awaitReadable(*connection);
    ASSERT_EQ(poll(t0), 1);
    EXPECT_EQ(events[0].kind, EventKind::Update);
    EXPECT_EQ(events[0].update.playerCount + events[0].update.bulletCount, 0);
    EXPECT_FALSE(events[0].update.hasHealth);
    // The raw bytes stay readable after the poll, while the event itself carries no decoded items.
    EXPECT_EQ(Bytes(connection->lastAnswer().begin(), connection->lastAnswer().end()), garbled);
}

// No join waits, so the single byte can only be meant for the ping. The wrong answer uses that
// ping up: it does not go on to time out as well.
TEST_F(ConnectionTest, AWrongOneByteAnswerToAPingIsMalformed) {
    ASSERT_TRUE(connection->ping(t0));
    ASSERT_EQ(standIn.take(), (Bytes{0xE0}));
    standIn.answer({0x01});
    awaitReadable(*connection);
    ASSERT_EQ(poll(t0), 1);
    EXPECT_EQ(events[0].kind, EventKind::Malformed);
    EXPECT_STREQ(events[0].text, "ping answered with the byte 0x01, expected the byte 0xC0");
    EXPECT_EQ(connection->pingsPending(), 0);
}

// A ping sent while a join waits: the join's one-byte answer is the join's,
// whichever of the two answers comes first, and the pong is the ping's.
TEST_F(ConnectionTest, APingWhileAJoinWaitsLeavesTheJoinItsAnswer) {
    for (const bool pongFirst : {false, true}) {
        SCOPED_TRACE(pongFirst ? "pong first" : "join answer first");
        // Each order gets a new connection with no id and nothing waiting, so the first round
        // cannot affect the second.
        auto opened = Connection::open(standIn.address, ConnectionOptions{500, 3, 0});
        ASSERT_TRUE(opened.ok()) << opened.error();
        Connection& c = opened.value();
        ASSERT_TRUE(c.join(t0));
        ASSERT_TRUE(c.ping(t0));
        ASSERT_EQ(standIn.take(), (Bytes{0x80}));
        ASSERT_EQ(standIn.take(), (Bytes{0xE0}));
        const Bytes joined = {42}, pong = {PING_REPLY};
        standIn.answer(pongFirst ? pong : joined);
        standIn.answer(pongFirst ? joined : pong);
        standIn.answer({});  // an empty update last: once it is seen, both answers were taken
        std::vector<EventKind> kinds;
        // The answers may be spread over several polls, so events are gathered until the update
        // appears. The limit of 20 tries keeps a lost datagram from hanging the test.
        for (int tries = 0; tries < 20 && (kinds.empty() || kinds.back() != EventKind::Update); ++tries) {
            awaitReadable(c);
            // 10 ms is well before the 500 ms time-out, so no resend or time-out can mix with the
            // answers.
            const int got = c.poll(events, 8, t0 + milliseconds(10));
            for (int i = 0; i < got; ++i) kinds.push_back(events[i].kind);
        }
        const std::vector<EventKind> expected = pongFirst
                                                    ? std::vector{EventKind::Pong, EventKind::Joined, EventKind::Update}
                                                    : std::vector{EventKind::Joined, EventKind::Pong, EventKind::Update};
        // Events must come in the order the answers were sent, which also shows that neither byte
        // was taken for the other's.
        EXPECT_EQ(kinds, expected);
        EXPECT_EQ(c.id(), 42);
        EXPECT_FALSE(c.joinPending());
        EXPECT_EQ(c.pingsPending(), 0);
        EXPECT_TRUE(standIn.take(50).empty()) << "the join was answered: no resend";
    }
}

// Runs 100 frames of report, shot and ping and checks that the allocation count does not move, as
// a game would want in its frame loop.
TEST_F(ConnectionTest, AFrameOfRequestsAndAPollAllocatesNothing) {
    joinAs(9);
    Bytes reply = {TAG_HEALTH, 100, 0};
    append(&reply, entryBytes(2, 'a', 1, 2, 3));
    append(&reply, entryBytes(TAG_BULLET, 2, 4, 5, 6));
    // Read after the join and after the reply is built, so that their allocations do not count.
    const long before = allocationCount();
    for (int frame = 0; frame < 100; ++frame) {
        const auto now = t0 + milliseconds(frame * 16);
        ASSERT_TRUE(connection->report('a', 1, 2, 3));
        ASSERT_TRUE(connection->shoot(1, 2, 3));
        ASSERT_TRUE(connection->ping(now));
        // A plain array on the stack: take returns a vector, and its allocation would spoil the
        // count.
        uint8_t buf[RECV_BUFFER_SIZE];
        Address from;
        for (int i = 0; i < 3; ++i) ASSERT_GT(udpReceive(standIn.sock, buf, sizeof buf, &from, 10000), 0);
        const uint8_t pong = PING_REPLY;
        // The report gets this reply and the ping gets the single byte below. The shot gets
        // nothing, so three requests lead to two events.
        ASSERT_TRUE(udpSend(standIn.sock, reply.data(), static_cast<int>(reply.size()), from));
        ASSERT_TRUE(udpSend(standIn.sock, &pong, 1, from));
        int got = 0;
        for (int tries = 0; tries < 100 && got < 2; ++tries) {
            const UdpSocket sock = connection->socket();
            bool ready = false;
            udpWaitAny(&sock, 1, &ready, 100);
            // Polls 1 ms after the ping, so it cannot time out. The two answers may come in
            // separate polls, hence the running sum.
            got += poll(now + milliseconds(1));
        }
        ASSERT_EQ(got, 2);
    }
    EXPECT_EQ(allocationCount() - before, 0);
}

TEST_F(ConnectionTest, RequestsCheckTheirArguments) {
    const struct {
        const char* name;
        // The cases capture nothing, so they convert to plain function pointers.
        Result<Sent> (*call)(Connection&);
        const char* error;
    } cases[] = {
        {"report before join", [](Connection& c) { return c.report('a', 0, 0, 0); }, "report needs a player id: join first"},
        {"shoot before join", [](Connection& c) { return c.shoot(0, 0, 0); }, "shoot needs a player id: join first"},
        {"quit before join", [](Connection& c) { return c.quit(); }, "quit needs a player id: join first"},
        {"use id 0", [](Connection& c) { return c.useId(0); }, "player id 0 is outside 1 to 127"},
        {"use id 128", [](Connection& c) { return c.useId(128); }, "player id 128 is outside 1 to 127"},
        {"victim 0", [](Connection& c) { c.useId(4); return c.hit(0, 10); }, "victim id 0 is outside 1 to 127"},
        {"damage 128", [](Connection& c) { c.useId(4); return c.hit(5, 128); }, "damage 128 is outside -128 to 127"},
        {"damage -129", [](Connection& c) { c.useId(4); return c.hit(5, -129); }, "damage -129 is outside -128 to 127"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case; otherwise the id set by an earlier case would get past
        // the "join first" check. The cases about hits set an id themselves, to get beyond that
        // check to the one on their argument.
        auto opened = Connection::open(standIn.address);
        ASSERT_TRUE(opened.ok());
        const Result<Sent> result = c.call(opened.value());
        EXPECT_EQ(result.failure(), Failure::Usage);
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(standIn.take(50).empty()) << "a refused request sends nothing";
}

TEST_F(ConnectionTest, QuitForgetsTheId) {
    joinAs(12);
    ASSERT_TRUE(connection->hit(5, -3));
    // The damage -3 travels as one signed byte, 256 - 3 = 253 or 0xFD, between the victim's id and
    // the sender's own.
    EXPECT_EQ(standIn.take(), (Bytes{0xFE, 5, 0xFD, 12}));
    ASSERT_TRUE(connection->quit());
    EXPECT_EQ(standIn.take(), (Bytes{0xD6, 12}));
    // The id is forgotten as soon as the quit is sent, so later requests that need one are refused
    // until the next join.
    EXPECT_EQ(connection->id(), 0);
}

TEST(ConnectionRefused, NothingListeningIsAnEvent) {
    // Set where the OS layer under the test drops ICMP refusals (Wine).
    if (std::getenv("SKIRMISH_NO_REFUSALS") != nullptr) GTEST_SKIP() << "this OS layer reports no refusals";
    ASSERT_EQ(netStartup(), 0);
    // A port nobody holds: the join draws an ICMP port unreachable.
    UdpSocket probe;
    ASSERT_TRUE(udpOpen(&probe));
    ASSERT_TRUE(udpBind(probe, Address::v4(LOOPBACK_IP, 0)));
    const Address nobody = Address::v4(LOOPBACK_IP, udpLocalPort(probe));
    // The port was free for the probe, and after this close nobody holds it. If the probe stayed
    // open, the join would be swallowed in silence instead of being refused.
    udpClose(probe);

    auto opened = Connection::open(nobody, ConnectionOptions{100, 2, 0});
    ASSERT_TRUE(opened.ok()) << opened.error();
    Connection& connection = opened.value();
    ASSERT_TRUE(connection.join());
    ClientEvent events[4];
    int got = 0;
    for (int tries = 0; tries < 20 && got == 0; ++tries) {
        awaitReadable(connection);
        // Uses the real clock, unlike the tests above, because the refusal comes from the system
        // in its own time.
        got = connection.poll(events, 4, Connection::Clock::now());
    }
    ASSERT_GE(got, 1);
    // The refusal has to be the first event, ahead of any time-out of the join.
    EXPECT_EQ(events[0].kind, EventKind::NothingListening) << events[0].text;
    EXPECT_NE(std::string(events[0].text).find("nothing is listening on 127.0.0.1:"), std::string::npos);
}

}  // namespace

}  // namespace skirmish
