/*
 * Replays a recorded match by running a Host on an in-memory port and a settable clock instead of
 * sockets and real time. Loading parses the side file first, because its start data is needed to
 * turn capture stamps into clock readings and to tell replies from requests; the turns without
 * datagrams are then merged in by stamp. For each turn the replay sets the clock, loads the port,
 * runs the host and settles the replies left over, in that order. The port writes its counts and
 * the first difference into the caller's ReplayOutcome, from which the report is built afterwards.
 */
#include "tools/replay/replay.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/address_text.h"
#include "record/capture_packet.h"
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

// The turns of the capture: the datagrams taken in one turn share their stamp.
bool readCapture(const std::string& path, const RecordingStart& start, std::vector<RecordedTurn>* turns,
                 std::string* error) {
    char pcapError[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, pcapError);
    if (capture == nullptr) {
        *error = "cannot read " + path + ": " + pcapError;
        return false;
    }
    // Created after the null check and before the first early return that follows it, so each
    // later return closes the capture.
    const std::unique_ptr<pcap_t, void (*)(pcap_t*)> closer(capture, pcap_close);
    // DLT_RAW packets start at the IP header, with no link-layer header before it, so the bytes go
    // to parseCapturePacket from offset 0.
    if (pcap_datalink(capture) != DLT_RAW) {
        *error = path + ": not a skirmish recording (link type " + std::to_string(pcap_datalink(capture)) + ")";
        return false;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    uint64_t number = 0;
    int got = 0;
    // pcap_next_ex gives 1 for a packet, -2 at the end of the file and -1 on a read error, so only
    // -1 is a failure after the loop. The data pointer lasts only until the next call, which is
    // why the payload is copied into a vector.
    while ((got = pcap_next_ex(capture, &header, &data)) == 1) {
        ++number;
        CapturedDatagram packet;
        if (!parseCapturePacket(data, header->caplen, &packet)) {
            *error = path + ": packet " + std::to_string(number) + " is no UDP datagram";
            return false;
        }
        // tv_usec holds nanoseconds here because of the precision asked for at opening: tv_sec 2
        // with tv_usec 500 gives 2000000500. The cast comes before the multiplication to keep the
        // product in 64 bits.
        const int64_t ns = static_cast<int64_t>(header->ts.tv_sec) * 1000000000 + header->ts.tv_usec;
        const Timestamp at = recordingReading(start, ns);
        // A packet is a reply when its source is the server's end for that destination; the peer
        // kept is the other end in either case.
        const bool sent = packet.from == serverEndFor(start.server, packet.to);
        RecordedDatagram datagram{sent ? packet.to : packet.from,
                                  std::vector<uint8_t>(packet.payload, packet.payload + packet.size)};
        if (sent) {
            // A reply joins the latest turn whatever its own stamp; only when no turn exists yet
            // does it open one, with nothing received.
            if (turns->empty()) turns->push_back(RecordedTurn{at, {}, {}});
            turns->back().sent.push_back(std::move(datagram));
            continue;
        }
        // A request opens a new turn when the stamp changes or the current turn already has a
        // reply. Two requests at 5, a reply, then another request at 5 make two turns, the first
        // holding two requests.
        if (turns->empty() || turns->back().at != at || !turns->back().sent.empty()) {
            turns->push_back(RecordedTurn{at, {}, {}});
        }
        turns->back().received.push_back(std::move(datagram));
    }
    if (got == -1) {
        *error = "cannot read " + path + ": " + pcap_geterr(capture);
        return false;
    }
    return true;
}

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
        // An unknown option stops the replay instead of being dropped, since the replies may have
        // depended on it.
        if (standard == defaults.end()) {
            *error = "the recording was made with option '" + option.name + "', which this build does not have";
            return false;
        }
        // Compared with this build's defaults: a value equal to its default needs no word, as
        // parseOptions starts from an options object that holds it already.
        if (standard->value == option.value) continue;
        std::string flag = "--" + option.name;
        std::replace(flag.begin(), flag.end(), '_', '-');
        words.push_back(flag);
        // Numbers and text follow their flag as a separate word; a value of another kind adds
        // none, so its flag stands alone.
        if (const auto* number = std::get_if<int64_t>(&option.value)) {
            words.push_back(std::to_string(*number));
        } else if (const auto* real = std::get_if<double>(&option.value)) {
            char digits[32];
            // The shortest round-trip form of a double takes at most 24 characters, so 32 leave
            // room. to_chars writes no terminator, hence the word is built from the end pointer.
            const auto written = std::to_chars(digits, digits + sizeof digits, *real);  // exact: reads back the same
            words.emplace_back(digits, written.ptr);
        } else if (const auto* text = std::get_if<std::string>(&option.value)) {
            words.push_back(*text);
        }
    }
    // These pointers reach into the strings of words, so words must not grow or change from here
    // until parseOptions returns.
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
    // The outcome is borrowed and written during the turns, so it must outlive the port.
    explicit ReplayPort(bool check, ReplayOutcome* outcome) : check_(check), outcome_(outcome) {}

    // cut: the capture ends within this turn (at its size limit), so the
    // replies it lacks are not differences.
    void load(const RecordedTurn& turn, bool cut) {
        // Keeps a pointer, not a copy: the turn must stay in place until the next load or the
        // port's last use. Resetting the position and marks here makes pairing start afresh in
        // each turn.
        turn_ = &turn;
        cut_ = cut;
        taken_ = false;
        nextSent_ = 0;
        used_.assign(turn.received.size(), false);
    }

    // Hands the turn's datagrams out once and then reports UDP_WOULD_BLOCK, so a host that reads
    // until the port is dry stops after one batch. The two size limits keep the copies inside the
    // fixed buffers.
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

    // Pairs replies by position, so order counts as well as bytes: with A, B recorded for two
    // peers and B, A computed, two are compared and none is identical. A computed reply beyond the
    // recorded ones is a difference unless the turn is cut, and is not counted as compared.
    int sendBatch(const Datagram* batch, int count) override {
        for (int i = 0; i < count; ++i) {
            const std::vector<uint8_t> computed(batch[i].data, batch[i].data + batch[i].length);
            if (nextSent_ < turn_->sent.size()) {
                const RecordedDatagram& recorded = turn_->sent[nextSent_++];
                ++outcome_->repliesCompared;
                if (recorded.peer == batch[i].peer && recorded.bytes == computed) {
                    ++outcome_->repliesIdentical;
                    // Called for its mark only: the answered request is used up, so a later
                    // difference for the same peer shows its own request.
                    request(batch[i].peer);
                    continue;
                }
                differ(batch[i].peer, &recorded.bytes, &computed);
            } else if (!cut_) {
                differ(batch[i].peer, nullptr, &computed);
            }
        }
        // Reports the whole batch as sent, so the host sees no send failure in a replay.
        return count;
    }

    // Recorded replies of the turn the host did not make.
    void finishTurn() {
        // Must run after the host's turn, when no more replies can come. With three recorded and
        // two computed, the third is counted as compared and reported without a replayed side. A
        // second call finds nothing left.
        while (turn_ != nullptr && nextSent_ < turn_->sent.size()) {
            const RecordedDatagram& recorded = turn_->sent[nextSent_++];
            ++outcome_->repliesCompared;
            differ(recorded.peer, &recorded.bytes, nullptr);
        }
    }

    // Returns at once: replay time moves only when the clock is set.
    void wait(int) override {}
    int lastError() const override { return 0; }

private:
    // The request a reply answers: the first of its peer's not yet answered.
    std::vector<uint8_t> request(const Address& peer) {
        // If a peer sent two requests, its first reply takes the first and its second the next; a
        // third, or a reply to a peer that sent nothing this turn, gets empty bytes.
        for (size_t i = 0; i < turn_->received.size(); ++i) {
            if (used_[i] || !(turn_->received[i].peer == peer)) continue;
            used_[i] = true;
            return turn_->received[i].bytes;
        }
        return {};
    }

    // A null pointer means that side made no reply. The request is taken before the early return,
    // so the marks keep step even when nothing is stored. Only the first difference is kept, and
    // without check none is, which leaves differs false.
    void differ(const Address& peer, const std::vector<uint8_t>* recorded, const std::vector<uint8_t>* replayed) {
        std::vector<uint8_t> asked = request(peer);
        if (!check_ || outcome_->differs) return;
        outcome_->differs = true;
        ReplyDifference& first = outcome_->first;
        first.at = turn_->at;
        first.peer = peer;
        first.request = std::move(asked);
        first.recordedSent = recorded != nullptr;
        first.replayedSent = replayed != nullptr;
        if (recorded != nullptr) first.recorded = *recorded;
        if (replayed != nullptr) first.replayed = *replayed;
    }

    bool check_;
    ReplayOutcome* outcome_;
    // Null until the first load; receiveBatch and finishTurn allow for that, sendBatch needs a
    // loaded turn.
    const RecordedTurn* turn_ = nullptr;
    bool taken_ = false;
    bool cut_ = false;
    // Index of the next recorded reply to pair, shared by sendBatch and finishTurn.
    size_t nextSent_ = 0;
    // Runs parallel to the turn's received datagrams: true once a reply has claimed that request.
    std::vector<bool> used_;
    // Backs the batch pointer receiveBatch gives out, so its contents change when the next turn is
    // taken.
    ReceiveBuffers buffers_;
};

// The host gets read with this object's address as self, so assigning now changes the time it
// sees. The object must outlive the host.
struct ReplayClock {
    Timestamp now = 0;
    static Timestamp read(void* self) { return static_cast<ReplayClock*>(self)->now; }
};

// Bytes 0a and ff give "0a ff"; pair has room for the space, two digits and the terminator.
std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%s%02x", text.empty() ? "" : " ", byte);
        text += pair;
    }
    return text.empty() ? "(empty)" : text;
}

// Subtracts in ticks before converting, so only the elapsed part goes through double: start 5000,
// at 6500 and 1000 ticks a second give "1.500000 s".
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
    std::string text = "match at " + secondsText(start, at) + ": " + std::to_string(playerCount(players)) +
                       " players, " + std::to_string(liveBullets(match.game.bullets)) + " bullets in the log\n";
    // live lists player ids, not slot numbers, so each goes through slotOf before indexing slots.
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

// Builds the result in a local and moves it out at the end, so a failure leaves *out as it was.
bool loadRecording(const std::string& path, LoadedRecording* out, std::string* error) {
    const std::string metaPath = recordingMetaPath(path);
    std::ifstream metaFile(metaPath, std::ios::binary);
    if (!metaFile) {
        *error = "cannot read " + metaPath + ": the side file of the recording is missing";
        return false;
    }
    std::stringstream text;
    text << metaFile.rdbuf();
    LoadedRecording loaded;
    std::string why;
    if (!parseRecordingMeta(text.str(), &loaded.meta, &why)) {
        *error = metaPath + ": " + why;
        return false;
    }
    std::vector<RecordedTurn> turns;
    if (!readCapture(path, loaded.meta.start, &turns, error)) return false;
    // The turns that took nothing go in among the others by their stamps.
    std::vector<RecordedTurn>& merged = loaded.turns;
    merged.reserve(turns.size() + loaded.meta.idleTurns.size());
    size_t idle = 0;
    for (RecordedTurn& turn : turns) {
        // Merges two lists that must both be in ascending order. On equal stamps the captured turn
        // goes first: captured 10, 20 with idle 5, 10, 30 gives 5, captured 10, idle 10, 20, 30.
        while (idle < loaded.meta.idleTurns.size() && loaded.meta.idleTurns[idle] < turn.at) {
            merged.push_back(RecordedTurn{loaded.meta.idleTurns[idle++], {}, {}});
        }
        merged.push_back(std::move(turn));
    }
    for (; idle < loaded.meta.idleTurns.size(); ++idle) merged.push_back(RecordedTurn{loaded.meta.idleTurns[idle], {}, {}});
    *out = std::move(loaded);
    return true;
}

bool replayRecording(const LoadedRecording& recording, const ReplayOptions& options, const ReplayConsole& console,
                     ReplayOutcome* outcome, std::string* error) {
    const RecordingStart& start = recording.meta.start;
    ServerOptions serverOptions;
    // Runs before the outcome is reset, so unusable options leave the caller's outcome untouched.
    if (!replayedOptions(start, &serverOptions, error)) return false;
    *outcome = ReplayOutcome{};
    ReplayClock clock;
    clock.now = start.startReading;
    // Clock, port, out and muted are declared before the host, which refers to them, so they are
    // destroyed after it.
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
    host->open(start.server.port);
    host->start();
    const bool until = options.untilSeconds >= 0;
    // With start 5000, 1000 ticks a second and 2.5 seconds this is 7500, and a turn stamped
    // exactly 7500 still runs. When no limit is set the value is not used.
    const auto untilAt =
        start.startReading + static_cast<Timestamp>(options.untilSeconds * static_cast<double>(start.ticksPerSecond));
    bool ended = false;
    for (const RecordedTurn& turn : recording.turns) {
        if (until && turn.at > untilAt) break;
        clock.now = turn.at;
        // Only the last turn can be cut, and only when the side file holds no end. The test
        // compares addresses, so the loop must walk the turns by reference.
        port->load(turn, !recording.meta.ended && &turn == &recording.turns.back());
        const Host::Turn turned = host->turn(turn.at);
        // Comes before the check for the end, so replies missing from the host's final turn are
        // still found.
        port->finishTurn();
        if (turned == Host::Turn::Ended) {
            ended = true;
            break;
        }
    }
    if (until) {
        // Moves the clock on to the requested time when the last turn came earlier; max keeps it
        // from going back.
        clock.now = std::max(clock.now, untilAt);
        out(matchText(host->match(), start, clock.now));
        muted = true;
        return true;
    }
    // Closing happens at the recorded end time, again without turning the clock back.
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
    text += "at " + secondsText(recording.meta.start, first.at) + ", peer " + addressText(first.peer) + "\n";
    text += "request:  " + hexBytes(first.request) + "\n";
    text += "recorded: " + (first.recordedSent ? hexBytes(first.recorded) : std::string("(no reply)")) + "\n";
    text += "replayed: " + (first.replayedSent ? hexBytes(first.replayed) : std::string("(no reply)")) + "\n";
    if (first.recordedSent && first.replayedSent) {
        // Stops at the first unequal byte, counted from 0, or at the shorter length. Recorded 01
        // 02 against replayed 01 02 03 gives byte 2, "recorded none, replayed 0x03"; if only the
        // peers differ, both sides say none.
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

}  // namespace skirmish
