#include "swarm/swarm_loop.h"

#include <algorithm>
#include <memory>

#include "common/deadline.h"

namespace skirmish {

namespace {

void handOver(LoopHandover& handover, SwarmCounters& local, const std::string& error, bool last) {
    {
        std::lock_guard<std::mutex> lock(handover.mutex);
        handover.counters.merge(local);
        if (handover.error.empty()) handover.error = error;
        if (last) ++handover.finished;
    }
    local.clear();
    if (last) handover.changed.notify_all();
}

}  // namespace

void runBotLoop(const std::vector<Bot*>& bots, const LoopPlan& plan, SwarmRoster& roster, LoopHandover& handover) {
    const PlayRules& rules = plan.rules;
    std::vector<UdpSocket> sockets;
    for (Bot* bot : bots) sockets.push_back(bot->connection().socket());
    std::unique_ptr<bool[]> ready(new bool[bots.size()]);
    ClientEvent event;
    SwarmCounters local;
    std::string error;
    bool playing = true;
    bool holding = false;
    Instant drainEnd = plan.drainEnd;
    // On a grid from the start of play, so every whole second's figures are in
    // by the time the reporter takes them.
    Instant nextHandover = rules.start + HANDOVER_EVERY;
    // Hands bot i every answer queued on its socket, one poll each so that each
    // is timed as it is taken; a refusal or a failed receive is the loop's error.
    const auto readQueued = [&](size_t i) {
        Connection& connection = bots[i]->connection();
        while (true) {
            if (connection.poll(&event, 1, SwarmClock::now()) == 0) {
                if (connection.drained()) return;
                continue;  // datagrams dropped, no answer among them: more may be queued
            }
            if (event.kind == EventKind::NothingListening || event.kind == EventKind::SocketError) {
                error = bots[i]->receiveFailure(event, rules.start);
                return;
            }
            bots[i]->receive(event, SwarmClock::now(), rules, roster, local);
        }
    };

    Instant playEnd = plan.end;  // moved to the settle period's end once that starts
    bool settling = false;
    while (error.empty()) {
        Instant now = SwarmClock::now();
        const bool stopped = plan.stop != nullptr && plan.stop->load();
        if (playing && !settling && plan.settle.count() > 0 && (now >= playEnd || stopped)) {
            settling = true;
            holding = true;
            playEnd = now + plan.settle;
            for (Bot* bot : bots) bot->hold(now, rules);
        }
        if (playing && (now >= playEnd || (stopped && !settling))) {
            playing = false;
            drainEnd = std::min(drainEnd, now + rules.lossTimeout);
            for (Bot* bot : bots) bot->stop();
        }
        if (playing && !holding && plan.hold != nullptr && plan.hold->load()) {
            holding = true;
            for (Bot* bot : bots) bot->hold(now, rules);
        }
        if (!playing) {
            const bool awaiting = std::any_of(bots.begin(), bots.end(), [](Bot* b) { return b->awaitingAnswers(); });
            if (!awaiting || now >= drainEnd) break;
        }
        Instant deadline = std::min(playing ? playEnd : drainEnd, nextHandover);
        for (size_t i = 0; i < bots.size() && error.empty(); ++i) {
            // Every answer that arrived before `now` is queued on the socket by
            // now: read it before anything is written off.
            if (bots[i]->writeOffDue(now)) readQueued(i);
            bots[i]->tick(now, rules, roster, local);
            deadline = std::min(deadline, bots[i]->nextDeadline(rules));
        }
        if (!error.empty()) break;
        const int readable = udpWaitAny(sockets.data(), static_cast<int>(sockets.size()), ready.get(),
                                        millisecondsUntil(deadline, now));
        if (readable < 0) {
            error = "waiting for answers failed, error code " + std::to_string(lastSocketError());
            break;
        }
        for (size_t i = 0; i < bots.size() && readable > 0 && error.empty(); ++i) {
            if (ready[i]) readQueued(i);
        }
        if (SwarmClock::now() >= nextHandover) {
            handOver(handover, local, error, false);
            while (nextHandover <= SwarmClock::now()) nextHandover += HANDOVER_EVERY;
        }
    }
    for (Bot* bot : bots) {
        bot->giveUp(local);
        if (plan.quitAtEnd && !bot->connection().quit()) ++local.sendFailures;
    }
    handOver(handover, local, error, true);
}

}  // namespace skirmish
