// Dispatch: datagram length checks, unrecognised types, ping, and ids outside
// 1 to 127.
#include "game_fixture.h"

namespace skirmish {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

using Dispatch = GameTest;

TEST_F(Dispatch, ShortDatagramsAreRejectedWithoutTouchingState) {
    // Several rows stop one byte short, such as 13 of 14 or 3 of 4, to pin the boundary.
    const struct {
        Bytes datagram;
        const char* line;
    } cases[] = {
        {{}, "Rejected empty datagram from 127.0.0.1:40001: 0 bytes, needs at least 1\n"},
        {{0x05}, "Rejected report from 127.0.0.1:40001: 1 bytes, needs 14\n"},
        {{0x05, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Rejected report from 127.0.0.1:40001: 13 bytes, needs 14\n"},
        {{0xFF, 0x01, 0, 0}, "Rejected shot from 127.0.0.1:40001: 4 bytes, needs 14\n"},
        {{0xFE, 0x01, 0x10}, "Rejected hit from 127.0.0.1:40001: 3 bytes, needs 4\n"},
        {{0xF8, 0x01}, "Rejected respawn from 127.0.0.1:40001: 2 bytes, needs 3\n"},
        {{0xD6}, "Rejected quit from 127.0.0.1:40001: 1 bytes, needs 2\n"},
    };
    const int id = spawn(1);
    // A copy, not a reference: the comparison below needs the values from before the bad
    // datagrams.
    const Player before = *player(id);
    for (const auto& c : cases) {
        const Outcome out = send(c.datagram, clientAddress(1));
        EXPECT_FALSE(out.replied);
        EXPECT_EQ(out.console, c.line);
    }
    // ASSERT, because the next lines dereference the pointer.
    ASSERT_NE(player(id), nullptr);
    EXPECT_EQ(player(id)->health, before.health);
    EXPECT_EQ(player(id)->lastUpdate, before.lastUpdate);
    EXPECT_EQ(playerCount(game.players), 1);
    EXPECT_EQ(liveBullets(game.bullets), 0u);
}

TEST_F(Dispatch, LongerDatagramsIgnoreTheExtraBytes) {
    Bytes join = joinBytes();
    join.resize(40, 0xAB);
    EXPECT_EQ(send(join, clientAddress(1)).reply, Bytes{1});
    // The padded join above made this address the owner of id 1, so the report is accepted. The
    // player has not respawned yet, hence zero health in the reply.
    Bytes report = reportBytes(1, 'a', 1, 2, 3);
    report.resize(RECV_BUFFER_SIZE, 0xFF);
    EXPECT_EQ(send(report, clientAddress(1)).reply, (Bytes{TAG_HEALTH, 0, 0}));
}

TEST_F(Dispatch, UnrecognisedTypePrintsErrorAndNeverResendsAnEarlierReply) {
    // Leaves an earlier reply behind, so that sending it again for a bad type would show up as
    // replied.
    send(pingBytes(), clientAddress(1));
    for (uint8_t type : {0x00, 0x81, 0xC0, 0xD5, 0xE1, 0xFD}) {
        const Outcome out = send(Bytes{type, 1, 2, 3}, clientAddress(2));
        // Cast to int because a uint8_t would print as a character.
        EXPECT_FALSE(out.replied) << int(type);
        EXPECT_EQ(out.console, "error\n") << int(type);
    }
}

TEST_F(Dispatch, PingIsAnsweredWithOneByteAndPrintsWithoutLineBreak) {
    const Outcome first = send(pingBytes(), clientAddress(1));
    const Outcome second = send(pingBytes(), clientAddress(2));
    EXPECT_EQ(first.reply, Bytes{PING_REPLY});
    EXPECT_EQ(second.reply, Bytes{PING_REPLY});
    // Joining the two outputs shows that no line break follows the first Ping or the second.
    EXPECT_EQ(first.console + second.console, "PingPing");
}

TEST_F(Dispatch, ReportFromPlayer127IsAReport) {
    // 127 is the highest id. No join comes first: the report alone creates the record.
    const Outcome out = send(reportBytes(127, 'a', 0, 0, 0), clientAddress(1));
    EXPECT_EQ(out.reply, (Bytes{TAG_HEALTH, 0, 0}));
    EXPECT_NE(player(127), nullptr);
}

TEST_F(Dispatch, IdsOutsideOneTo127AreRejected) {
    const int id = spawn(1);
    // Ids are signed bytes, so -1 travels as 0xFF and -128 as 0x80. Reports have no row, as their
    // id is the type byte itself: a value outside 1 to 127 there is some other request or
    // unrecognised. Hit carries two ids and has a row for each.
    const struct {
        Bytes datagram;
        const char* line;
    } cases[] = {
        {shotBytes(0, 1, 2, 3), "Rejected shot from 127.0.0.1:40001: shooter id 0 is outside 1 to 127\n"},
        {shotBytes(-1, 1, 2, 3), "Rejected shot from 127.0.0.1:40001: shooter id -1 is outside 1 to 127\n"},
        {hitBytes(-2, 10, id), "Rejected hit from 127.0.0.1:40001: victim id -2 is outside 1 to 127\n"},
        {hitBytes(id, 10, -3), "Rejected hit from 127.0.0.1:40001: shooter id -3 is outside 1 to 127\n"},
        {respawnBytes(0, 1), "Rejected respawn from 127.0.0.1:40001: player id 0 is outside 1 to 127\n"},
        {respawnBytes(-128, 1), "Rejected respawn from 127.0.0.1:40001: player id -128 is outside 1 to 127\n"},
        {quitBytes(-1), "Rejected quit from 127.0.0.1:40001: player id -1 is outside 1 to 127\n"},
    };
    for (const auto& c : cases) {
        const Outcome out = send(c.datagram, clientAddress(1));
        EXPECT_FALSE(out.replied);
        EXPECT_EQ(out.console, c.line);
    }
    EXPECT_EQ(playerCount(game.players), 1);
    EXPECT_EQ(player(id)->health, FULL_HEALTH);
    EXPECT_EQ(liveBullets(game.bullets), 0u);
    // Walks the stored records, so one filed under 0 or a negative id would be found.
    forEachPlayer(game.players, [](PlayerId recordId, const Player&) { EXPECT_GE(recordId, 1); });
}

TEST_F(Dispatch, EveryRejectedLineNamesRequestAndSender) {
    send(joinBytes(), clientAddress(1));
    const Address stranger = Address::v4(0x0A000002u, 5555);
    // All five name player 1, whom another address joined, so each is refused whatever its other
    // fields hold.
    for (const Bytes& datagram : {reportBytes(1, 'a', 0, 0, 0), shotBytes(1, 0, 0, 0), hitBytes(1, 5, 1),
                                  respawnBytes(1, 0), quitBytes(1)}) {
        const Outcome out = send(datagram, stranger);
        EXPECT_TRUE(startsWith(out.console, "Rejected ")) << out.console;
        EXPECT_NE(out.console.find(" from 10.0.0.2:5555: "), std::string::npos) << out.console;
    }
}

}  // namespace skirmish
