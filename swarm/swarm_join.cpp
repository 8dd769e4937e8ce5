#include "swarm/swarm_join.h"

#include <algorithm>
#include <memory>

#include "client/answers.h"
#include "common/deadline.h"
#include "platform/address_text.h"

namespace skirmish {

namespace {

constexpr size_t JOINS_IN_FLIGHT = 32;  // so a few hundred joins do not overrun the server's socket buffer
constexpr int JOIN_ATTEMPTS = 8;
constexpr auto JOIN_RETRY = std::chrono::milliseconds(250);

enum class Stage { Waiting, Asking, Done };

struct Joiner {
    Client client;
    Stage stage = Stage::Waiting;
    int attempts = 0;
    Instant askedAt{};
};

}  // namespace

bool joinSwarm(const SwarmOptions& options, const Address& server, SwarmRoster& roster, SwarmCounters& counters, JoinOutcome* outcome,
               std::string* error) {
    std::vector<Joiner> joiners;
    joiners.reserve(static_cast<size_t>(options.bots));
    for (int i = 0; i < options.bots; ++i) {
        Result<Client> client = Client::open(server);
        if (!client) {
            *error = "bot " + std::to_string(i + 1) + " of " + std::to_string(options.bots) + ": " + client.error();
            return false;
        }
        joiners.push_back(Joiner{std::move(client.value())});
    }
    outcome->bots.reserve(joiners.size());

    const auto ask = [&](Joiner& joiner, Instant now) {
        joiner.stage = Stage::Asking;
        ++joiner.attempts;
        joiner.askedAt = now;
        if (!joiner.client.send(encodeJoin())) ++counters.sendFailures;  // tried again after JOIN_RETRY
    };
    const auto finish = [&](size_t index, const Result<int>& answer, Instant now) {
        Joiner& joiner = joiners[index];
        joiner.stage = Stage::Done;
        if (answer.failure() == Failure::ServerFull) {
            ++outcome->refused;
            return;
        }
        if (!answer) {
            roster.everyJoinAnswered = false;  // the server may hold a record for it all the same
            counters.violations.add(Violation::BadJoinAnswer, "bot " + std::to_string(index + 1) + ": " + answer.error());
            return;
        }
        const int id = answer.value();
        if (roster.joined[static_cast<size_t>(id)]) {
            counters.violations.add(Violation::DuplicateId,
                                    "bot " + std::to_string(index + 1) + " was handed id " + std::to_string(id) +
                                        ", which another bot's socket already holds");
            return;
        }
        roster.joined[static_cast<size_t>(id)] = true;
        joiner.client.useId(id);
        outcome->bots.emplace_back(std::move(joiner.client), botRandom(options.seed, static_cast<int>(index)));
        // One try answered: that exchange's round trip is unambiguous.
        if (joiner.attempts == 1) outcome->bots.back().setJoinRoundTrip(now - joiner.askedAt);
        outcome->bots.back().respawn(now, counters);
    };

    size_t next = 0;
    size_t done = 0;
    std::vector<size_t> asking;
    std::vector<UdpSocket> sockets;
    std::unique_ptr<bool[]> ready(new bool[joiners.size()]);
    uint8_t buf[CLIENT_RECEIVE_CAPACITY];
    while (done < joiners.size()) {
        Instant now = SwarmClock::now();
        asking.clear();
        for (size_t i = 0; i < next; ++i) {
            Joiner& joiner = joiners[i];
            if (joiner.stage != Stage::Asking || now - joiner.askedAt < JOIN_RETRY) continue;
            if (joiner.attempts < JOIN_ATTEMPTS) {
                ask(joiner, now);
            } else {
                joiner.stage = Stage::Done;
                ++outcome->timedOut;
                roster.everyJoinAnswered = false;
                ++done;
            }
        }
        for (size_t i = 0; i < next; ++i) {
            if (joiners[i].stage == Stage::Asking) asking.push_back(i);
        }
        while (asking.size() < JOINS_IN_FLIGHT && next < joiners.size()) {
            ask(joiners[next], now);
            asking.push_back(next++);
        }
        if (asking.empty()) continue;

        Instant deadline = Instant::max();
        sockets.clear();
        for (size_t i : asking) {
            sockets.push_back(joiners[i].client.socket());
            deadline = std::min(deadline, joiners[i].askedAt + JOIN_RETRY);
        }
        const int readable = udpWaitAny(sockets.data(), static_cast<int>(sockets.size()), ready.get(),
                                        std::min(millisecondsUntil(deadline, now), 1000));
        if (readable < 0) {
            *error = "waiting for join answers failed, error code " + std::to_string(lastSocketError());
            return false;
        }
        now = SwarmClock::now();
        for (size_t k = 0; k < asking.size(); ++k) {
            if (!ready[k]) continue;
            const int length = joiners[asking[k]].client.receive(buf, sizeof buf, 0);
            if (length == RECEIVE_REFUSED) {
                // Said at once: more tries would only wait for nothing.
                *error = "nothing is listening on " + addressText(server);
                return false;
            }
            if (length == -1) {
                *error = "receiving a join answer failed, error code " + std::to_string(lastSocketError());
                return false;
            }
            if (length < 0) continue;
            finish(asking[k], parseJoinAnswer(std::span<const uint8_t>(buf, static_cast<size_t>(length))), now);
            ++done;
        }
    }
    return true;
}

}  // namespace skirmish
