#pragma once
// Players who fill the real server's console fast: alive, each reporting the
// largest coordinates there are, so that every report prints the others'
// entries at some 145 bytes a line (a few MiB of console takes seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/udp_test_client.h"

namespace skirmish {

struct LoudPlayers {
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<int> ids;
    std::vector<int> outstanding;  // reports of each player not answered yet
    int64_t entriesAnswered = 0;   // player entries in the replies received: a console line each

    // `count` players join and respawn.
    LoudPlayers(uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<TestClient>(port));
            const Bytes id = clients.back()->request(joinBytes());
            EXPECT_EQ(id.size(), 1u) << "join " << i;
            ids.push_back(id.empty() ? 0 : id[0]);
            outstanding.push_back(0);
            clients.back()->send(respawnBytes(ids.back(), 0));
        }
    }
    // `inFlight` reports from each player in turn, so that each relays all the
    // others, then their replies. False once a reply has not come within
    // waitMs: the server has stopped answering, or is slow.
    bool round(int inFlight, int waitMs) {
        for (int k = 0; k < inFlight; ++k) {
            for (size_t p = 0; p < clients.size(); ++p) {
                clients[p]->send(reportBytes(ids[p], 'w', FLT_MAX, -FLT_MAX, FLT_MAX));
                ++outstanding[p];
            }
        }
        for (size_t p = 0; p < clients.size(); ++p) {
            if (!takeReplies(p, waitMs)) return false;
        }
        return true;
    }
    // Takes every player's replies due, each waited for up to waitMs; a reply
    // that does not come leaves the rest of that player's for later. True when all came.
    bool takeReplies(int waitMs) {
        bool all = true;
        for (size_t p = 0; p < clients.size(); ++p) all = takeReplies(p, waitMs) && all;
        return all;
    }
    bool takeReplies(size_t player, int waitMs) {
        for (Bytes reply; outstanding[player] > 0; --outstanding[player]) {
            if (!clients[player]->receive(&reply, waitMs)) return false;
            entriesAnswered += static_cast<int64_t>(reply.size() / ENTRY_SIZE);  // the notices are shorter
        }
        return true;
    }
};

// The player entry lines ("id,state,x,y,z") of a console after its last
// "New player: N" line, up to a closing "Server stopped": how many, or -1 when
// one of them is torn (a byte lost or out of place); *bad names it.
inline int64_t entryLinesAfterTheJoins(const std::string& console, std::string* bad) {
    const size_t joins = console.rfind("New player: ");
    size_t at = joins == std::string::npos ? 0 : console.find('\n', joins) + 1;
    std::string_view rest(console);
    rest = rest.substr(std::min(at, rest.size()));
    if (rest.ends_with("Server stopped\n")) rest.remove_suffix(sizeof "Server stopped\n" - 1);
    int64_t lines = 0;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos || std::count(line.begin(), line.end(), ',') != 4 ||
            !line.ends_with(".000000")) {
            *bad = std::string(line.substr(0, 200));
            return -1;
        }
        ++lines;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace skirmish
