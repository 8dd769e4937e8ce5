// The client's update reply decoder: well-formed replies item by item, every
// kind of malformed reply named with its place, and agreement with the
// server's own rules on what they write.
#include <cmath>
#include <string>

#include "client/answers.h"
#include "client/update.h"
#include "game_fixture.h"
#include "protocol/requests.h"

namespace skirmish {

namespace {

// Builds a notice of 3 bytes: the tag, then a signed 16-bit value with its low byte first. A score
// of 2 becomes the tag, 2, 0.
Bytes notice(uint8_t tag, int16_t value) {
    Bytes b(NOTICE_SIZE);
    b[0] = tag;
    writeI16(&b[1], value);
    return b;
}
// Builds an entry of 14 bytes: id, state and three 4-byte floats. The id is cut to one byte
// without a range check, so that tests can also build heads no player may have, such as 0 or 0x80.
Bytes playerEntry(int id, uint8_t state, float x = 0, float y = 0, float z = 0) {
    Bytes b(ENTRY_SIZE);
    writeEntry(b.data(), Entry{static_cast<uint8_t>(id), state, x, y, z});
    return b;
}
// Has the same 14-byte layout, with the bullet tag where a player's id stands and the shooter
// where the state stands. The shooter 0xFF is read back as -1.
Bytes bulletEntry(int shooter, float x = 0, float y = 0, float z = 0) {
    Bytes b(ENTRY_SIZE);
    writeEntry(b.data(), Entry{TAG_BULLET, static_cast<uint8_t>(shooter), x, y, z});
    return b;
}
// Lays the items end to end without separators. The offsets in the expected errors follow from
// this: 3 bytes for a notice, 14 for an entry, so what follows a notice and an entry starts at 17.
Bytes join(std::initializer_list<Bytes> items) {
    Bytes out;
    for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
    return out;
}
// The length must not exceed the size of the bytes, or resize would pad them with zeros instead of
// cutting.
Bytes cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// The decoded items in one line, e.g. "h-5 s2 p3:a p7:dead b3".
std::string summary(const Update& u) {
    std::string out;
    // Puts a space before each item but the first, so an update without items gives the empty
    // string.
    const auto add = [&out](char kind, int value, const char* state = nullptr) {
        if (!out.empty()) out += ' ';
        out += kind;
        out += std::to_string(value);
        if (state != nullptr) out.append(":").append(state);
    };
    // Tests whether the notice was there, not its value: a health of 0 prints as "h0", a missing
    // one prints nothing.
    if (u.health) add('h', *u.health);
    if (u.score) add('s', *u.score);
    for (const PlayerEntry& p : u.players) {
        // The state is a single character, so it gets a terminator here before it is appended as a
        // C string.
        const char state[2] = {static_cast<char>(p.state), '\0'};
        add('p', p.id, p.state == DEAD_STATE ? "dead" : state);
    }
    for (const BulletEntry& b : u.bullets) add('b', b.shooter);
    return out;
}

// Ids run from 1 to count in ascending order, since the decoder refuses any other order.
Bytes entries(int count) {
    Bytes out;
    for (int i = 1; i <= count; ++i) {
        const Bytes e = playerEntry(i, 'a');
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

}  // namespace

// Each case pairs raw bytes with the summary they must decode to. A null summary means that just
// the number of players is checked.
TEST(DecodeUpdate, WellFormedReplies) {
    const struct {
        const char* name;
        Bytes reply;
        const char* items;
    } cases[] = {
        {"empty: nothing changed", {}, ""},
        {"health only, negative", notice(TAG_HEALTH, -5), "h-5"},
        {"score only", notice(TAG_SCORE, 2), "s2"},
        {"both notices", join({notice(TAG_HEALTH, 100), notice(TAG_SCORE, 1)}), "h100 s1"},
        {"players ascending with a dead one", join({playerEntry(3, 'a'), playerEntry(7, DEAD_STATE)}), "p3:a p7:dead"},
        {"ids 1 and 127 are players", join({playerEntry(1, 'x'), playerEntry(127, 'y')}), "p1:x p127:y"},
        {"bullets only, same shooter twice", join({bulletEntry(4), bulletEntry(4)}), "b4 b4"},
        {"everything in order",
         join({notice(TAG_HEALTH, 75), notice(TAG_SCORE, 3), playerEntry(2, 'r'), bulletEntry(2), bulletEntry(9)}),
         "h75 s3 p2:r b2 b9"},
        {"the largest reply: both notices and 21 entries", join({notice(TAG_HEALTH, 1), notice(TAG_SCORE, 1), entries(21)}),
         nullptr},
    };
    for (const auto& c : cases) {
        const Result<Update> got = decodeUpdate(c.reply);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
        if (c.items != nullptr) {
            EXPECT_EQ(summary(got.value()), c.items) << c.name;
        } else {
            // Two notices and 21 entries make 2 * 3 + 21 * 14 = 300 bytes. One more entry would
            // give 314, over the limit of 304.
            EXPECT_EQ(got->players.size(), 21u) << c.name;
        }
    }
}

// Positions must pass through as the same floats, with no rounding or scaling, so the values
// include a very large one and a negative zero.
TEST(DecodeUpdate, CarriesPositionsBitForBit) {
    const Bytes reply = join({playerEntry(5, 'w', 1.5f, -2.25f, 1e30f), bulletEntry(6, -0.0f, 3.0f, 4.5f)});
    const Result<Update> got = decodeUpdate(reply);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->players.size(), 1u);
    ASSERT_EQ(got->bullets.size(), 1u);
    EXPECT_EQ(got->players[0].x, 1.5f);
    EXPECT_EQ(got->players[0].y, -2.25f);
    EXPECT_EQ(got->players[0].z, 1e30f);
    // Negative zero compares equal to zero, so an EXPECT_EQ could not tell whether the sign bit
    // survived.
    EXPECT_TRUE(std::signbit(got->bullets[0].x));
    EXPECT_EQ(got->bullets[0].z, 4.5f);
}

// Each reply has one thing wrong at a known place. The 305-byte case is 6 + 294 + 5 bytes: its
// tail is a cut-off entry too, yet the length is what must be named.
TEST(DecodeUpdate, MalformedRepliesNameWhatAndWhere) {
    const struct {
        const char* name;
        Bytes reply;
        const char* error;
    } cases[] = {
        {"over 304 bytes", join({notice(TAG_HEALTH, 1), notice(TAG_SCORE, 1), entries(21), Bytes{0x01, 0x02, 0x03, 0x04, 0x05}}),
         "305 bytes, at most 304"},
        {"22 entries without notices", entries(22), "308 bytes, at most 304"},
        {"health notice cut short", cut(notice(TAG_HEALTH, 1), 2), "health notice at offset 0 cut short: 2 of 3 bytes"},
        {"score notice cut short", join({notice(TAG_HEALTH, 1), Bytes{TAG_SCORE}}),
         "score notice at offset 3 cut short: 1 of 3 bytes"},
        {"player entry cut short", cut(playerEntry(4, 'a'), 13), "player entry at offset 0 cut short: 13 of 14 bytes"},
        {"bullet entry cut short", join({playerEntry(4, 'a'), cut(bulletEntry(4), 1)}),
         "bullet entry at offset 14 cut short: 1 of 14 bytes"},
        {"a lone id byte", Bytes{0x05}, "player entry at offset 0 cut short: 1 of 14 bytes"},
        {"first byte 0", playerEntry(0, 'a'), "byte 0x00 at offset 0 is neither a tag nor a player id 1 to 127"},
        {"first byte 0x80", join({notice(TAG_SCORE, 1), playerEntry(0x80, 'a')}),
         "byte 0x80 at offset 3 is neither a tag nor a player id 1 to 127"},
        {"first byte 0xFC", playerEntry(0xFC, 'a'), "byte 0xFC at offset 0 is neither a tag nor a player id"},
        {"health notice after the score notice", join({notice(TAG_SCORE, 1), notice(TAG_HEALTH, 1)}),
         "health notice at offset 3: it may only come first"},
        {"two health notices", join({notice(TAG_HEALTH, 1), notice(TAG_HEALTH, 2)}),
         "health notice at offset 3: it may only come first"},
        {"two score notices", join({notice(TAG_SCORE, 1), notice(TAG_SCORE, 2)}), "second score notice at offset 3"},
        {"score notice after an entry", join({playerEntry(2, 'a'), notice(TAG_SCORE, 1)}),
         "score notice at offset 14 after 1 entries"},
        {"score notice after a bullet", join({bulletEntry(2), notice(TAG_SCORE, 1)}), "score notice at offset 14 after 1 entries"},
        {"player entry after a bullet", join({bulletEntry(2), playerEntry(3, 'a')}),
         "player entry for id 3 at offset 14 after a bullet entry"},
        {"ids descending", join({playerEntry(5, 'a'), playerEntry(4, 'a')}),
         "player entry for id 4 at offset 14 does not ascend from id 5"},
        {"an id twice", join({notice(TAG_HEALTH, 1), playerEntry(5, 'a'), playerEntry(5, 'b')}),
         "player entry for id 5 at offset 17 does not ascend from id 5"},
        {"bullet from shooter 0", bulletEntry(0), "bullet entry at offset 0 names shooter 0, outside 1 to 127"},
        {"bullet from shooter -1", bulletEntry(0xFF), "bullet entry at offset 0 names shooter -1, outside 1 to 127"},
    };
    for (const auto& c : cases) {
        const Result<Update> got = decodeUpdate(c.reply);
        // The message is built just when the assertion fails, that is, when there is a value to
        // summarise; a failed result has none.
        ASSERT_FALSE(got.ok()) << c.name << " decoded as " << summary(got.value());
        EXPECT_EQ(got.failure(), Failure::Malformed) << c.name;
        // Searches for the expected text anywhere in the error, so a case may give just the part
        // that matters to it.
        EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    }
}

// A join answer is one byte: 1 to 126 is an id and 127 means that the server is full. Zero, bytes
// from 0x80 up, no byte and two bytes are all malformed.
TEST(DecodeAnswers, JoinAndPing) {
    const struct {
        Bytes answer;
        Failure failure;
        int id;
    } joins[] = {{{1}, Failure::None, 1},         {{126}, Failure::None, 126},     {{127}, Failure::ServerFull, 0},
                 {{0}, Failure::Malformed, 0},    {{0x80}, Failure::Malformed, 0}, {{PING_REPLY}, Failure::Malformed, 0},
                 {{}, Failure::Malformed, 0},     {{1, 2}, Failure::Malformed, 0}};
    for (const auto& c : joins) {
        const Result<int> got = parseJoinAnswer(c.answer);
        EXPECT_EQ(got.failure(), c.failure) << got.error();
        // A failed result holds no id to compare; for those cases the failure kind above is the
        // whole check.
        if (got) {
            EXPECT_EQ(got.value(), c.id);
        }
    }
    EXPECT_TRUE(checkPingAnswer(Bytes{PING_REPLY}).ok());
    EXPECT_EQ(checkPingAnswer(Bytes{}).error(), "ping answered with 0 bytes, expected the byte 0xC0");
    EXPECT_EQ(checkPingAnswer(Bytes{0x01}).error(), "ping answered with the byte 0x01, expected the byte 0xC0");
}

// The client's encoders drive the server's rules, and the client decodes what
// those rules write: one layout on both sides.
class ClientAgainstRules : public GameTest {
protected:
    // Hands the encoded request to the server's rules directly, without a socket. The client
    // number picks the sender's address and is separate from the player id inside the request.
    Outcome request(const RequestBytes& r, int client) {
        return send(Bytes(r.bytes, r.bytes + r.length), clientAddress(client));
    }
    // Reports in state 'w' at (x, 0, 0) and decodes the reply. If decoding fails, the test is
    // marked as failed and gets an empty update, so no missing value is read.
    Update reportFrom(int id, int client, float x = 0) {
        const Outcome out = request(encodeReport(static_cast<int8_t>(id), 'w', x, 0, 0), client);
        EXPECT_TRUE(out.replied);
        Result<Update> update = decodeUpdate(out.reply);
        EXPECT_TRUE(update.ok()) << update.error();
        return update ? update.value() : Update{};
    }
};

// Plays a short match in which every request comes from the client's encoders. The order of the
// steps matters, because a reply holds the news since that player's previous report.
TEST_F(ClientAgainstRules, AMatchDecodesItemByItem) {
    ASSERT_EQ(parseJoinAnswer(request(encodeJoin(), 1).reply).value(), 1);
    ASSERT_EQ(parseJoinAnswer(request(encodeJoin(), 2).reply).value(), 2);
    EXPECT_TRUE(checkPingAnswer(request(encodePing(), 1).reply).ok());
    request(encodeRespawn(1, 0), 1);
    request(encodeRespawn(2, 0), 2);
    // Player 2 has respawned but not yet reported, so it is still shown as dead, although its
    // health is already 100.
    EXPECT_EQ(summary(reportFrom(1, 1, 1.5f)), "h100 p2:dead");
    EXPECT_EQ(summary(reportFrom(2, 2)), "h100 p1:w");
    request(encodeShot(1, 7, 8, 9), 1);
    // The hit takes player 2 from 100 to 0 and credits player 1. So player 1 reads a new score but
    // no health notice: its own health has been delivered and has not changed since.
    request(encodeHit(2, 100, 1), 1);
    EXPECT_EQ(summary(reportFrom(1, 1, 1.5f)), "s1 p2:dead");
    const Update seen = reportFrom(2, 2);
    // Health 0 is still a change and comes as a notice. The shot reaches player 2 here, in its
    // first report after it.
    EXPECT_EQ(summary(seen), "h0 p1:w b1");
    ASSERT_EQ(seen.players.size(), 1u);
    ASSERT_EQ(seen.bullets.size(), 1u);
    EXPECT_EQ(seen.players[0].x, 1.5f);
    EXPECT_EQ(seen.bullets[0].z, 9.0f);
    request(encodeQuit(2), 2);
    // With the only other player gone there is nothing left to tell, and the reply is empty. No
    // item announces that a player left.
    EXPECT_EQ(summary(reportFrom(1, 1)), "");
}

// Fires more shots than one reply can hold and checks that the rest come with the next reply
// instead of being lost.
TEST_F(ClientAgainstRules, RepliesHeldBackByTheSizeBoundStillDecode) {
    const int a = spawn(1);
    const int b = spawn(2);
    reportFrom(a, 1);
    // The x of each shot is its number, 0 to 29, so the order can be read from the bullets that
    // arrive.
    for (int i = 0; i < 30; ++i) request(encodeShot(static_cast<int8_t>(b), static_cast<float>(i), 0, 0), 2);
    const Update first = reportFrom(a, 1);
    const Update rest = reportFrom(a, 1);
    // Player entries and bullets share one bound, so both are counted.
    EXPECT_EQ(first.players.size() + first.bullets.size(), static_cast<size_t>(MAX_REPLY_ENTRIES));
    ASSERT_EQ(first.bullets.size() + rest.bullets.size(), 30u);
    ASSERT_FALSE(rest.bullets.empty());
    // The last bullet of the second reply is the last one fired: the held-back bullets are the
    // newest.
    EXPECT_EQ(rest.bullets.back().x, 29.0f);
}

}  // namespace skirmish
