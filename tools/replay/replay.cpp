#include "tools/replay/replay.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/count_text.h"
#include "platform/address_text.h"
#include "server/datagram_port.h"
#include "server/host.h"
#include "server/options.h"

namespace skirmish {

namespace {

// Options that change no reply and no console line, or open what a replay
// must not (sockets, files): left out of the host's options. The bans a ban
// file or the admin API put in force are not in the recording.
constexpr const char* NOT_REPLAYED[] = {"port",         "bind",   "log_level",         "log_format",
                                        "status",       "status_token", "agones", "status_token_file",
                                        "admin", "admin_token_file", "ban_file", "record", "record_max_bytes"};

// The host's options as the live server had them, from the side file.
bool replayedOptions(const RecordingStart& start, ServerOptions* options, std::string* error) {
    const std::vector<NamedValue> defaults = optionsInForce(ServerOptions{});
    std::vector<std::string> words = {"skirmish-replay"};
    for (const NamedValue& option : start.options) {
        if (std::find(std::begin(NOT_REPLAYED), std::end(NOT_REPLAYED), option.name) != std::end(NOT_REPLAYED)) {
            continue;
        }
        const auto standard = std::find_if(defaults.begin(), defaults.end(),
                                           [&](const NamedValue& known) { return known.name == option.name; });
        if (standard == defaults.end()) {
            *error = "the recording was made with option '" + option.name + "', which this build does not have";
            return false;
        }
        if (standard->value == option.value) continue;
        std::string flag = "--" + option.name;
        std::replace(flag.begin(), flag.end(), '_', '-');
        words.push_back(flag);
        if (const auto* number = std::get_if<int64_t>(&option.value)) {
            words.push_back(std::to_string(*number));
        } else if (const auto* real = std::get_if<double>(&option.value)) {
            char digits[32];
            const auto written = std::to_chars(digits, digits + sizeof digits, *real);  // exact: reads back the same
            words.emplace_back(digits, written.ptr);
        } else if (const auto* text = std::get_if<std::string>(&option.value)) {
            words.push_back(*text);
        }
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    const auto none = [](const char*) -> const char* { return nullptr; };
    if (parseOptions(static_cast<int>(argv.size()), argv.data(), options, error, none) != ParseResult::Run) {
        *error = "the recording's options cannot be used: " + *error;
        return false;
    }
    return true;
}

// The port the replay's host turns over: each turn takes the recorded
// datagrams, each reply is held against the recorded one.
class ReplayPort final : public DatagramPort {
public:
    explicit ReplayPort(bool check, ReplayOutcome* outcome) : check_(check), outcome_(outcome) {}

    // cut: the capture ends within this turn (at its size limit), so the
    // replies it lacks are not differences.
    void load(const RecordedTurn& turn, bool cut) {
        turn_ = &turn;
        cut_ = cut;
        taken_ = false;
        nextSent_ = 0;
        used_.assign(turn.received.size(), false);
    }

    int receiveBatch(const Datagram** batch) override {
        *batch = buffers_.datagrams;
        if (turn_ == nullptr || taken_ || turn_->received.empty()) return UDP_WOULD_BLOCK;
        taken_ = true;
        const int count = static_cast<int>(std::min<size_t>(turn_->received.size(), PORT_BATCH_SIZE));
        for (int i = 0; i < count; ++i) {
            const RecordedDatagram& got = turn_->received[i];
            Datagram& datagram = buffers_.datagrams[i];
            datagram.length = static_cast<int>(std::min<size_t>(got.bytes.size(), RECV_BUFFER_SIZE));
            std::copy_n(got.bytes.begin(), datagram.length, datagram.data);
            datagram.peer = got.peer;
        }
        outcome_->requests += static_cast<uint64_t>(count);
        return count;
    }

    int sendBatch(const Datagram* batch, int count) override {
        for (int i = 0; i < count; ++i) {
            const std::vector<uint8_t> computed(batch[i].data, batch[i].data + batch[i].length);
            if (nextSent_ < turn_->sent.size()) {
                const RecordedDatagram& recorded = turn_->sent[nextSent_++];
                ++outcome_->repliesCompared;
                if (recorded.peer == batch[i].peer && recorded.bytes == computed) {
                    ++outcome_->repliesIdentical;
                    request(batch[i].peer);
                    continue;
                }
                differ(batch[i].peer, &recorded, &computed);
            } else if (!cut_) {
                differ(batch[i].peer, nullptr, &computed);
            }
        }
        return count;
    }

    // Recorded replies of the turn the host did not make.
    void finishTurn() {
        while (turn_ != nullptr && nextSent_ < turn_->sent.size()) {
            const RecordedDatagram& recorded = turn_->sent[nextSent_++];
            ++outcome_->repliesCompared;
            differ(recorded.peer, &recorded, nullptr);
        }
    }

    void wait(int) override {}
    int lastError() const override { return 0; }

private:
    // The request a reply answers: the first of its peer's not yet answered.
    std::vector<uint8_t> request(const Address& peer) {
        for (size_t i = 0; i < turn_->received.size(); ++i) {
            if (used_[i] || !(turn_->received[i].peer == peer)) continue;
            used_[i] = true;
            return turn_->received[i].bytes;
        }
        return {};
    }

    void differ(const Address& peer, const RecordedDatagram* recorded, const std::vector<uint8_t>* replayed) {
        std::vector<uint8_t> asked = request(peer);
        if (!check_ || outcome_->differs) return;
        outcome_->differs = true;
        ReplyDifference& first = outcome_->first;
        first.at = turn_->at;
        first.peer = peer;
        first.request = std::move(asked);
        first.recordedSent = recorded != nullptr;
        first.replayedSent = replayed != nullptr;
        if (recorded != nullptr) {
            first.recorded = recorded->bytes;
            first.recordedPeer = recorded->peer;
        }
        if (replayed != nullptr) first.replayed = *replayed;
    }

    bool check_;
    ReplayOutcome* outcome_;
    const RecordedTurn* turn_ = nullptr;
    bool taken_ = false;
    bool cut_ = false;
    size_t nextSent_ = 0;
    std::vector<bool> used_;
    ReceiveBuffers buffers_;
};

struct ReplayClock {
    Timestamp now = 0;
    static Timestamp read(void* self) { return static_cast<ReplayClock*>(self)->now; }
};

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%s%02x", text.empty() ? "" : " ", byte);
        text += pair;
    }
    return text.empty() ? "(empty)" : text;
}

std::string secondsText(const RecordingStart& start, Timestamp at) {
    char text[48];
    const double seconds =
        static_cast<double>(at - start.startReading) / static_cast<double>(start.ticksPerSecond);
    std::snprintf(text, sizeof text, "%.6f s", seconds);
    return text;
}

// The match as it stands, as the status endpoint shows it: the players with
// their health and score, and the bullet log's size.
std::string matchText(const Match& match, const RecordingStart& start, Timestamp at) {
    const PlayerTable& players = match.game.players;
    std::string text = "match at " + secondsText(start, at) + ": " +
                       countText(static_cast<uint64_t>(playerCount(players)), "player", "players") + ", " +
                       countText(static_cast<uint64_t>(liveBullets(match.game.bullets)), "bullet", "bullets") + " in the log\n";
    for (int i = 0; i < players.count; ++i) {
        const PlayerId id = players.live[i];
        const Player& player = players.slots[slotOf(id)];
        char line[160];
        std::snprintf(line, sizeof line, "player %d: state %d health %d score %d kills %" PRIu32 " at %f %f %f\n",
                      static_cast<int>(id), static_cast<int>(player.state), static_cast<int>(player.health),
                      static_cast<int>(player.score), player.kills, static_cast<double>(player.x),
                      static_cast<double>(player.y), static_cast<double>(player.z));
        text += line;
    }
    return text;
}

}  // namespace

bool replayRecording(const LoadedRecording& recording, const ReplayOptions& options, const ReplayConsole& console,
                     ReplayOutcome* outcome, std::string* error) {
    const RecordingStart& start = recording.meta.start;
    ServerOptions serverOptions;
    if (!replayedOptions(start, &serverOptions, error)) return false;
    *outcome = ReplayOutcome{};
    ReplayClock clock;
    clock.now = start.startReading;
    const auto port = std::make_unique<ReplayPort>(options.check, outcome);
    const ReplayConsole quiet = [](std::string_view) {};
    const ReplayConsole& out = options.check ? quiet : console;
    bool muted = false;  // after --until's picture of the match, nothing more
    HostStreams streams{[&out, &muted](std::string_view text) {
                            if (!muted) out(text);
                            return false;
                        },
                        [](std::string_view) {}, start.consoleIsTerminal};
    const auto host = std::make_unique<Host>(serverOptions, *port, HostClock{ReplayClock::read, &clock,
                                                                              start.ticksPerSecond},
                                             std::move(streams));
    // What the UDP port printed as it opened.
    out("Winsock started!\nUDP socket is created!\nSocket bound to port " + std::to_string(start.server.port) + "\n");
    host->markBound(start.server.port);
    host->start();
    const bool until = options.untilSeconds >= 0;
    const auto untilAt =
        start.startReading + static_cast<Timestamp>(options.untilSeconds * static_cast<double>(start.ticksPerSecond));
    bool ended = false;
    // Without its end (a size limit, a failed write) the last turn may lack replies.
    const bool cutShort = !recording.meta.ended || !recording.cuts.empty();
    for (const RecordedTurn& turn : recording.turns) {
        if (until && turn.at > untilAt) break;
        clock.now = turn.at;
        port->load(turn, cutShort && &turn == &recording.turns.back());
        const Host::Turn turned = host->turn(turn.at);
        port->finishTurn();
        if (turned == Host::Turn::Ended) {
            ended = true;
            break;
        }
    }
    if (until) {
        clock.now = std::max(clock.now, untilAt);
        out(matchText(host->match(), start, clock.now));
        muted = true;
        return true;
    }
    if (recording.meta.ended) clock.now = std::max(clock.now, recording.meta.endAt);
    host->close();
    if ((ended || recording.meta.ended) && recording.meta.status == 0) out("Server stopped\n");
    return true;
}

std::string checkReport(const LoadedRecording& recording, const ReplayOutcome& outcome) {
    if (!outcome.differs) {
        return "replayed " + std::to_string(outcome.requests) + " requests: " +
               std::to_string(outcome.repliesIdentical) + " of " + std::to_string(outcome.repliesCompared) +
               " replies identical\n";
    }
    const ReplyDifference& first = outcome.first;
    std::string text = "replayed " + std::to_string(outcome.requests) + " requests: the replies differ\n";
    const RecordingMeta& meta = recording.meta;
    if (const std::string note = operatorActionsNote(meta); !note.empty()) {
        text += note;
        if (meta.start.bansInForce == 0 && first.at < meta.operatorActions.front().at) {
            text += "(the first difference comes before them)\n";
        }
    }
    text += "at " + secondsText(recording.meta.start, first.at) + ", peer " + addressText(first.peer) + "\n";
    text += "request:  " + hexBytes(first.request) + "\n";
    text += "recorded: " + (first.recordedSent ? hexBytes(first.recorded) : std::string("(no reply)"));
    if (first.recordedSent && !(first.recordedPeer == first.peer)) text += " (to " + addressText(first.recordedPeer) + ")";
    text += "\n";
    text += "replayed: " + (first.replayedSent ? hexBytes(first.replayed) : std::string("(no reply)")) + "\n";
    if (first.recordedSent && first.replayedSent && first.recorded != first.replayed) {
        size_t at = 0;
        while (at < first.recorded.size() && at < first.replayed.size() && first.recorded[at] == first.replayed[at]) ++at;
        text += "first differing byte: " + std::to_string(at);
        const auto byteText = [](const std::vector<uint8_t>& bytes, size_t i) {
            char hex[8];
            if (i >= bytes.size()) return std::string("none");
            std::snprintf(hex, sizeof hex, "0x%02x", bytes[i]);
            return std::string(hex);
        };
        text += " (recorded " + byteText(first.recorded, at) + ", replayed " + byteText(first.replayed, at) + ")\n";
    }
    return text;
}

std::string operatorActionsNote(const RecordingMeta& meta) {
    const std::vector<OperatorAction>& actions = meta.operatorActions;
    std::string parts;
    if (meta.start.bansInForce > 0) {
        parts = std::to_string(meta.start.bansInForce) + (meta.start.bansInForce == 1 ? " ban" : " bans") +
                " in force from the start (a ban file)";
    }
    if (!actions.empty()) {
        std::vector<std::string> kinds;
        for (const OperatorAction& action : actions) {
            if (std::find(kinds.begin(), kinds.end(), action.action) == kinds.end()) kinds.push_back(action.action);
        }
        std::string listed;
        for (const std::string& kind : kinds) listed += (listed.empty() ? "" : ", ") + kind;
        if (!parts.empty()) parts += "; ";
        parts += std::to_string(actions.size()) + (actions.size() == 1 ? " change" : " changes") +
                 " during the match (" + listed + "), the first a " + actions.front().action + " at " +
                 secondsText(meta.start, actions.front().at);
    }
    if (parts.empty()) return {};
    return "the recording holds admin actions a replay does not repeat: " + parts + "\n";
}

}  // namespace skirmish
