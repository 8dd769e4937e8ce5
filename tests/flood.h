#pragma once
// Hostile traffic against a server while a swarm of bots plays on it: a join
// storm from hundreds of sockets that fills the server, then, at a bounded
// rate, random bytes, requests cut short, and requests that act for players
// other sockets own.
//
// Before the hostile datagrams start, every id gets an owner: the bots hold 1
// to `bots`, the storm's first joiners the rest of the ids a join hands out,
// and one socket claims 127, which no join hands out, with a report. From then
// on no hostile socket owns a player and none can claim one, so the rules alone
// say what the server must do with each hostile datagram: refuse it, print
// "error" for an unrecognised type, or answer a join (127: full) or a ping.
// The flood counts those expectations as it sends, and checks every answer
// that comes back to its sockets.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace skirmish {

struct FloodOptions {
    uint16_t serverPort = 0;
    int bots = 100;                // the swarm already holds ids 1 to bots
    int joiners = 300;             // sockets of the join storm; each joins again once a second
    int sendersPerKind = 16;       // sockets sending spoofed requests, and as many sending random bytes
    double ratePerSecond = 4000;   // hostile datagrams a second
    double seconds = 15;           // from the start of the join storm
    uint64_t seed = 1;
};

struct FloodFigures {
    std::string error;  // why the flood could not run; empty when it did

    // Hostile datagrams sent, by kind.
    uint64_t random = 0;
    uint64_t cutShort = 0;  // shorter than their layout, or empty
    uint64_t spoofedReports = 0, spoofedShots = 0, spoofedHits = 0, spoofedRespawns = 0, spoofedQuits = 0;
    // What the rules say the server does with them.
    uint64_t expectRefused = 0;
    uint64_t expectUnrecognised = 0;
    uint64_t expectAnswered = 0;  // joins and pings among the random bytes
    // Answers the hostile sockets got: 127 to a join, or a ping's answer.
    uint64_t answered = 0;

    // The join storm and the claim of id 127.
    std::vector<int> stormIds;  // ids handed to the storm's sockets, ascending
    int stormFull = 0;          // storm sockets answered 127
    uint64_t joins = 0;         // joins the storm sent, retries and the joins again included
    uint64_t joinAnswers = 0;
    bool lastIdClaimed = false;
    uint64_t claimReports = 0;  // reports for 127 from its owner, to keep it in play
    uint64_t claimReplies = 0;

    std::set<uint16_t> hostilePorts;  // ports of the sockets that send hostile datagrams
    uint64_t faults = 0;              // answers the rules do not allow
    std::vector<std::string> faultExamples;

    uint64_t spoofed() const {
        return spoofedReports + spoofedShots + spoofedHits + spoofedRespawns + spoofedQuits;
    }
    uint64_t hostile() const { return random + cutShort + spoofed(); }
};

// Runs the storm, claims 127 and floods until `seconds` after the start, then
// collects the last answers.
FloodFigures runFlood(const FloodOptions& options);

}  // namespace skirmish
