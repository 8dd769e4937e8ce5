// One refuse() for every cause: what a refusal does (its Rejected line, its
// fair_play event, its count towards a kick, its sender among the busiest and
// the family its count goes to) is what the cause's row says, for every row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game_fixture.h"

namespace skirmish {

TEST(Refuse, EachCauseDoesWhatItsRowSays) {
    for (int i = 0; i < static_cast<int>(std::size(REFUSAL_ROWS)); ++i) {
        const auto cause = static_cast<Refusal>(i);
        const RefusalRow& row = refusalRow(cause);
        auto match = std::make_unique<Match>();
        match->game.clock.source = [](void*) -> Timestamp { return 0; };
        match->console.rejectedPerWindow = 0;
        match->log.level = LogLevel::Info;
        match->fairPlay.on = true;
        match->fairPlay.kickAfter = 1;
        match->fairPlay.ticksPerSecond = 1000;
        const Address sender = clientAddress(1);
        Reply reply;
        const Bytes join = joinBytes();
        handleRequest(*match, Request{join.data(), static_cast<int>(join.size()), sender}, reply);
        ASSERT_EQ(reply.length, 1);
        const auto id = static_cast<PlayerId>(reply.bytes[0]);
        match->console.text.clear();
        match->log.text.clear();

        refuse(*match, Refused{cause, "shot", sender, id, 5000}, "over %d of something", 7);

        const std::string label = row.label;
        const Counters& counters = match->counters;
        const auto& ownFamily = row.family == RefusalFamily::Request ? counters.refusals.data()
                                                                     : counters.fairPlayRefusals.data();
        EXPECT_EQ(ownFamily[indexInFamily(cause)], 1u) << label;
        uint64_t inAll = 0;
        for (const uint64_t n : counters.refusals) inAll += n;
        for (const uint64_t n : counters.fairPlayRefusals) inAll += n;
        EXPECT_EQ(inAll, 1u) << label << ": counted once, in its own family";
        const std::string& console = match->console.text;
        EXPECT_EQ(console.find("Rejected shot") != std::string::npos && console.find("over 7 of something") != std::string::npos,
                  row.rejectedLine)
            << label << ": " << console;
        const std::string& events = match->log.text;
        EXPECT_EQ(events.find("fair_play") != std::string::npos && events.find("over 7 of something") != std::string::npos,
                  row.event)
            << label << ": " << events;
        EXPECT_EQ(!match->fairPlayLedger.kicksDue.empty(), row.towardsKick) << label;
        EXPECT_EQ(match->refusedSenders.used == 1, row.busiest) << label;
    }
}

}  // namespace skirmish
