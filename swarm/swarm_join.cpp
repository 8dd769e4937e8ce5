#include "swarm/swarm_join.h"

#include <algorithm>
#include <memory>

#include "client/answers.h"
#include "common/deadline.h"
#include "platform/address_text.h"

namespace skirmish {

namespace {

constexpr size_t JOINS_IN_FLIGHT = 32;  // so a few hundred joins do not overrun the server's socket buffer

enum class Stage { Waiting, Asking, Done };

struct Joiner {
    Connection connection;
    Stage stage = Stage::Waiting;
    Instant askedAt{};      // when its first join went out
    int failedSends = 0;    // joins that could not be sent; each waits a retry period
    Instant retryAt = Instant::max();  // after a join that could not be sent
};

}  // namespace

bool joinSwarm(const SwarmOptions& options, const Address& server, SwarmRoster& roster, SwarmCounters& counters, JoinOutcome* outcome,
               std::string* error) {
    std::vector<Joiner> joiners;
    joiners.reserve(static_cast<size_t>(options.bots));
    // Answers that are not checked are not decoded either (join answers never are).
    ConnectionOptions connectionOptions = SWARM_JOIN;
    connectionOptions.decodeUpdates = options.checkAnswers;
    for (int i = 0; i < options.bots; ++i) {
        Result<Connection> connection = Connection::open(server, connectionOptions);
        if (!connection) {
            *error = "bot " + std::to_string(i + 1) + " of " + std::to_string(options.bots) + ": " + connection.error();
            return false;
        }
        joiners.push_back(Joiner{*std::move(connection)});
    }
    outcome->bots.reserve(joiners.size());

    size_t done = 0;
    Instant heardAgainAt = Instant::max();  // when the joined bots' respawns go out again
    const auto timeOut = [&](Joiner& joiner) {
        joiner.stage = Stage::Done;
        ++outcome->timedOut;
        roster.everyJoinAnswered = false;
        ++done;
    };
    // The connection resends the join until it is answered or its attempts are
    // spent; a join that could not be sent at all is tried again here.
    const auto ask = [&](Joiner& joiner, Instant now) {
        joiner.stage = Stage::Asking;
        joiner.askedAt = now;
        joiner.retryAt = Instant::max();
        if (joiner.connection.join(now)) return;
        ++counters.sendFailures;
        if (++joiner.failedSends >= SWARM_JOIN.joinAttempts) {
            timeOut(joiner);
        } else {
            joiner.retryAt = now + std::chrono::milliseconds(SWARM_JOIN.timeoutMs);
        }
    };
    const auto finish = [&](size_t index, const Result<int>& answer, Instant now) {
        Joiner& joiner = joiners[index];
        joiner.stage = Stage::Done;
        ++done;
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
        const bool oneTry = joiner.connection.joinTries() == 1;
        outcome->bots.emplace_back(std::move(joiner.connection), botRandom(options.seed, static_cast<int>(index)));
        // One try answered: that exchange's round trip is unambiguous.
        if (oneTry) outcome->bots.back().setJoinRoundTrip(now - joiner.askedAt);
        outcome->bots.back().respawn(now, counters);
        if (heardAgainAt == Instant::max()) heardAgainAt = now + SWARM_KEEP_HEARD;
    };
    // The joined bots are heard on while the rest join (see SWARM_KEEP_HEARD):
    // one timer for all, so none goes a period without a respawn.
    const auto keepHeard = [&](Instant now) {
        if (now < heardAgainAt) return;
        for (Bot& bot : outcome->bots) bot.respawn(now, counters);
        heardAgainAt = now + SWARM_KEEP_HEARD;
    };

    size_t next = 0;
    std::vector<size_t> asking;
    std::vector<UdpSocket> sockets;
    std::unique_ptr<bool[]> ready(new bool[joiners.size()]);
    ClientEvent event;
    while (done < joiners.size()) {
        Instant now = SwarmClock::now();
        keepHeard(now);
        asking.clear();
        for (size_t i = 0; i < next; ++i) {
            Joiner& joiner = joiners[i];
            if (joiner.stage == Stage::Asking && now >= joiner.retryAt) ask(joiner, now);
            if (joiner.stage == Stage::Asking) asking.push_back(i);
        }
        while (asking.size() < JOINS_IN_FLIGHT && next < joiners.size()) {
            ask(joiners[next], now);
            if (joiners[next].stage == Stage::Asking) asking.push_back(next);
            ++next;
        }
        if (asking.empty()) continue;

        Instant deadline = Instant::max();
        sockets.clear();
        for (size_t i : asking) {
            sockets.push_back(joiners[i].connection.socket());
            deadline = std::min({deadline, joiners[i].connection.nextDeadline(), joiners[i].retryAt});
        }
        deadline = std::min(deadline, heardAgainAt);
        const int readable = udpWaitAny(sockets.data(), static_cast<int>(sockets.size()), ready.get(),
                                        std::min(millisecondsUntil(deadline, now), 1000));
        if (readable < 0) {
            *error = "waiting for join answers failed, error code " + std::to_string(lastSocketError());
            return false;
        }
        // A joiner with an answer queued or a resend or time-out due is polled:
        // the answers first, then what fell due.
        now = SwarmClock::now();
        for (size_t k = 0; k < asking.size(); ++k) {
            const size_t i = asking[k];
            Joiner& joiner = joiners[i];
            if (!ready[k] && now < joiner.connection.nextDeadline()) continue;
            while (joiner.stage == Stage::Asking && joiner.connection.poll(&event, 1, now) == 1) {
                switch (event.kind) {
                    case EventKind::Joined: finish(i, Result<int>::success(event.id), now); break;
                    case EventKind::ServerFull:
                    case EventKind::Malformed:
                    case EventKind::Update:
                        // The answer as one byte, or what came instead of it.
                        finish(i, parseJoinAnswer(joiner.connection.lastAnswer()), now);
                        break;
                    case EventKind::JoinTimeout: timeOut(joiner); break;
                    case EventKind::NothingListening:
                        // Said at once: more tries would only wait for nothing.
                        *error = "nothing is listening on " + addressText(server);
                        return false;
                    case EventKind::SocketError:
                        *error = "receiving a join answer failed, error code " + std::to_string(event.errorCode);
                        return false;
                    case EventKind::Pong:
                    case EventKind::PingTimeout: break;  // no pings are sent
                }
            }
        }
    }
    return true;
}

}  // namespace skirmish
