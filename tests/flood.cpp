/*
 * Sends joins, random bytes, cut-off requests and requests in other players' names to a server on
 * loopback, predicts how many the server must refuse, leave unrecognised or answer, and checks the
 * answers that come back. runFlood checks the options, then Flood::run goes through its phases in
 * order: open the sockets, a join storm for the free ids, a claim on id 127, and the timed flood.
 * The order matters because the predictions hold only once each id has an owner. One thread does
 * it all, so drain has to be called between sends; it hands answers to check, which judges them by
 * the socket's role. A phase that fails sets the error and ends the run.
 */
#include "flood.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <span>
#include <thread>

#include "common/address.h"
#include "client/update.h"
#include "platform/platform.h"
#include "protocol/requests.h"

namespace skirmish {

namespace {

constexpr uint32_t HOSTILE_HOST_IP = 0x7F000002u;  // 127.0.0.2


using Clock = std::chrono::steady_clock;

constexpr size_t FAULT_EXAMPLES = 10;
constexpr int STORM_ATTEMPTS = 5;
// Each round lasts this long even when all answers come early, so the storm takes at least 300 ms
// and, with 5 rounds, about 1.5 s at most.
constexpr auto STORM_WAIT = std::chrono::milliseconds(300);  // for one round of join answers
constexpr int CLAIM_ATTEMPTS = 5;
constexpr int CLAIM_WAIT_MS = 300;
constexpr auto CLAIM_REPORT_EVERY = std::chrono::milliseconds(200);
constexpr auto DRAIN_EVERY = std::chrono::milliseconds(10);
constexpr auto TICK = std::chrono::microseconds(500);
// With TICK this also caps the rate: 64 datagrams per 500 microseconds is 128,000 a second at the
// very most, whatever the options ask for.
constexpr int MOST_PER_TICK = 64;           // so the server's socket buffer never sees a burst
constexpr int MAX_DATAGRAM = 300;           // random datagrams run past the server's 256 bytes
constexpr float FAR_AWAY = 9999.0f;         // spoofed positions, far outside the bots' arena
constexpr uint8_t CLAIM_STATE = 's';

enum class Outcome { Refused, Unrecognised, Answered };

// What the server must do with a datagram from a socket that owns no player,
// once every id 1 to 127 has an owner: by the layout sizes alone.
Outcome outcomeOf(const uint8_t* data, int length) {
    // Must come first: an empty datagram has no type byte to read.
    if (length == 0) return Outcome::Refused;
    const auto type = static_cast<int8_t>(data[0]);
    const int needed = requestSize(type);
    if (needed == 0) return Outcome::Unrecognised;
    // Only too few bytes count against a datagram. One longer than its layout falls through and is
    // judged by its type, as if the extra bytes were not there.
    if (length < needed) return Outcome::Refused;
    if (type == MSG_JOIN || type == MSG_PING) return Outcome::Answered;  // a join: 127, the server is full
    return Outcome::Refused;  // acts for a player another socket owns, or names an id outside 1 to 127
}

enum class Role { Joiner, Claimer, Spoofer, RandomSender };

// Flood closes the socket explicitly, in its destructor once the entry is in sockets_, or in
// open() when the bind fails.
struct FloodSocket {
    UdpSocket sock;
    Role role = Role::Joiner;
    uint16_t port = 0;
    int heldId = 0;  // a joiner's id; 0: none yet
    // Together with heldId this gives a joiner three states: not answered yet, answered with an
    // id, and answered but told the server is full (heldId stays 0).
    bool answered = false;
};

class Flood {
public:
    Flood(const FloodOptions& options, FloodFigures& figures)
        : options_(options), figures_(figures), random_(options.seed), server_(Address::v4(LOOPBACK_IP, options.serverPort)) {}
    ~Flood() {
        for (FloodSocket& s : sockets_) udpClose(s.sock);
    }

    void run() {
        if (!open()) return;
        start_ = Clock::now();
        // The clock starts before the storm and the claim, so their time comes off the flood's: of
        // 10 seconds, a storm of 0.3 s leaves less than 9.7 s for flood().
        end_ = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
        if (!storm() || !claimLastId()) return;
        flood();
        // The last answers are on their way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        drain();
    }

private:
    bool open() {
        const auto add = [&](Role role, int count) {
            for (int i = 0; i < count; ++i) {
                FloodSocket s;
                s.role = role;
                // A failure here leaves the sockets added so far in sockets_, where the destructor
                // closes them.
                if (!udpOpen(&s.sock)) return false;
                // The hostile sockets are a host of their own (127.0.0.2, still
                // loopback), so that the per-host limits tell them from the bots.
                const bool hostile = role == Role::Spoofer || role == Role::RandomSender;
                if (!udpBind(s.sock, Address::v4(hostile ? HOSTILE_HOST_IP : LOOPBACK_IP, 0))) {
                    udpClose(s.sock);
                    return false;
                }
                // Bound to port 0, the socket gets its port from the OS, so the number has to be
                // read back.
                s.port = udpLocalPort(s.sock);
                if (role == Role::Spoofer || role == Role::RandomSender) figures_.hostilePorts.insert(s.port);
                sockets_.push_back(s);
            }
            return true;
        };
        sockets_.reserve(static_cast<size_t>(options_.joiners) + 1 + 2 * static_cast<size_t>(options_.sendersPerKind));
        if (!add(Role::Joiner, options_.joiners) || !add(Role::Claimer, 1) ||
            !add(Role::Spoofer, options_.sendersPerKind) || !add(Role::RandomSender, options_.sendersPerKind)) {
            figures_.error = "could not open a flood socket, error code " + std::to_string(lastSocketError());
            return false;
        }
        // The role lists hold indexes into sockets_, which is not added to after this point.
        for (size_t i = 0; i < sockets_.size(); ++i) {
            (sockets_[i].role == Role::Spoofer        ? spoofers_
             : sockets_[i].role == Role::RandomSender ? randomSenders_
             : sockets_[i].role == Role::Joiner       ? joiners_
                                                      : claimer_)
                .push_back(i);
        }
        ready_.reset(new bool[sockets_.size()]);
        return true;
    }

    // A fault is recorded and the run goes on, unlike an error. The count keeps rising after the
    // first 10 texts are stored.
    void fault(const std::string& text) {
        ++figures_.faults;
        if (figures_.faultExamples.size() < FAULT_EXAMPLES) figures_.faultExamples.push_back(text);
    }

    void send(FloodSocket& s, const uint8_t* data, int length) {
        // A failed send is not tried again, and the callers count the datagram all the same: their
        // figures are of datagrams attempted.
        if (!udpSend(s.sock, data, length, server_)) {
            fault("sending from port " + std::to_string(s.port) + " failed, error code " +
                  std::to_string(lastSocketError()));
        }
    }
    void send(FloodSocket& s, const RequestBytes& request) { send(s, request.bytes, request.length); }

    // Every joiner asks for an id, a few tries each; the first to be answered
    // take the ids the bots left, the rest are answered 127.
    bool storm() {
        for (int attempt = 0; attempt < STORM_ATTEMPTS; ++attempt) {
            int sentThisRound = 0;
            for (size_t i : joiners_) {
                // Only joiners still without an answer ask again, so a lost datagram costs one
                // more round and not the whole run.
                if (sockets_[i].answered) continue;
                send(sockets_[i], encodeJoin());
                ++figures_.joins;
                // Spreads the round out: 200 joiners pause after the 64th, 128th and 192nd join.
                if (++sentThisRound % MOST_PER_TICK == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (sentThisRound == 0) break;
            const auto until = Clock::now() + STORM_WAIT;
            while (Clock::now() < until) {
                // The answers take effect through drain: check sets answered and heldId, which the
                // next round and the tally below read.
                drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        for (size_t i : joiners_) {
            const FloodSocket& s = sockets_[i];
            if (!s.answered) {
                figures_.error = "the join storm's socket on port " + std::to_string(s.port) + " got no answer in " +
                                 std::to_string(STORM_ATTEMPTS) + " tries";
                return false;
            }
            if (s.heldId != 0) figures_.stormIds.push_back(s.heldId);
        }
        std::sort(figures_.stormIds.begin(), figures_.stormIds.end());
        figures_.stormFull = options_.joiners - static_cast<int>(figures_.stormIds.size());
        // The bots must all have joined before the storm. With 20 of them, ids 21 to 126 are left,
        // so exactly 106 joiners must hold one; any other number would undo the predictions made
        // for the flood.
        if (static_cast<int>(figures_.stormIds.size()) != MAX_JOIN_ID - options_.bots) {
            figures_.error = "the join storm got " + std::to_string(figures_.stormIds.size()) + " ids, not the " +
                             std::to_string(MAX_JOIN_ID - options_.bots) + " the bots left";
            return false;
        }
        return true;
    }

    // One socket claims 127 with a report, so that no id is left for a hostile
    // datagram to claim.
    bool claimLastId() {
        FloodSocket& s = sockets_[claimer_.front()];
        for (int attempt = 0; attempt < CLAIM_ATTEMPTS && !figures_.lastIdClaimed; ++attempt) {
            send(s, encodeReport(static_cast<int8_t>(MAX_PLAYER_ID), CLAIM_STATE, 0, 0, 0));
            ++figures_.claimReports;
            // Looks for the reply every 5 ms, up to 60 times per report. lastIdClaimed is set by
            // check, called from drain, and ends both loops at once.
            for (int waited = 0; waited < CLAIM_WAIT_MS && !figures_.lastIdClaimed; waited += 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                drain();
            }
        }
        if (!figures_.lastIdClaimed) figures_.error = "the report claiming id 127 got no answer";
        return figures_.lastIdClaimed;
    }

    // Gives 0 to bound - 1. The bound must be at least 1, since a zero would divide by zero;
    // runFlood's checks on bots and senders keep it so for botId and pick.
    int below(int bound) { return static_cast<int>(random_() % static_cast<uint64_t>(bound)); }
    int anyId() { return MIN_PLAYER_ID + below(MAX_PLAYER_ID); }
    // Takes the bots to own the lowest ids, 1 to 20 for 20 bots, which holds when they joined
    // before anyone else.
    int botId() { return MIN_PLAYER_ID + below(options_.bots); }

    FloodSocket& pick(const std::vector<size_t>& from) {
        return sockets_[from[static_cast<size_t>(below(static_cast<int>(from.size())))]];
    }

    // Called once for each hostile datagram, just before it is sent. Joins from the joiners and
    // the claimer's reports are not part of these tallies.
    void expect(const uint8_t* data, int length) {
        switch (outcomeOf(data, length)) {
            case Outcome::Refused: ++figures_.expectRefused; break;
            case Outcome::Unrecognised: ++figures_.expectUnrecognised; break;
            case Outcome::Answered: ++figures_.expectAnswered; break;
        }
    }

    void sendRandom() {
        uint8_t data[MAX_DATAGRAM];
        // Mostly the sizes of real requests, some past the server's buffer.
        const int length = below(4) != 0 ? below(2 * REPORT_SIZE + 1) : below(MAX_DATAGRAM + 1);
        for (int i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(random_());
        // Random bytes can happen to form a whole join or ping, so the prediction is worked out
        // from the bytes and not assumed to be a refusal.
        expect(data, length);
        send(pick(randomSenders_), data, length);
        ++figures_.random;
    }

    // A request of each type cut short of its layout, or an empty datagram.
    void sendShort() {
        // The 1 stands for a report, which has no type of its own: a positive first byte is the
        // player's id, filled in below.
        static constexpr int8_t TYPES[] = {1, MSG_BULLET, MSG_HIT, MSG_RESPAWN, MSG_QUIT};
        uint8_t data[REPORT_SIZE] = {};
        int length = 0;
        // Draws one value more than there are types; that last one, a sixth of the draws, leaves
        // the length at 0 for the empty datagram.
        if (const int kind = below(static_cast<int>(std::size(TYPES)) + 1); kind < static_cast<int>(std::size(TYPES))) {
            const int8_t type = TYPES[kind];
            // From 1 to one byte less than the layout, so never a whole request. A type added to
            // TYPES needs a layout of at least two bytes, or below would get a bound of 0.
            length = 1 + below(requestSize(type) - 1);
            for (int i = 1; i < length; ++i) data[i] = static_cast<uint8_t>(random_());
            // A report starts with its player's id; the others name one next.
            data[0] = static_cast<uint8_t>(type >= 1 ? botId() : type);
            if (type < 1 && length > 1) data[1] = static_cast<uint8_t>(botId());
        }
        expect(data, length);
        send(pick(spoofers_), data, length);
        ++figures_.cutShort;
    }

    // A whole request acting for a player that another socket owns. A hit
    // names a bot as victim and any player as shooter, with any damage
    // (negative heals): accepted, it would show in the bot's health.
    void sendSpoofed() {
        RequestBytes r;
        switch (below(5)) {
            case 0:
                // The id may be a bot's, a joiner's or 127. None is free by now, so the report
                // cannot claim one for the spoofer.
                r = encodeReport(static_cast<int8_t>(anyId()), 'w', FAR_AWAY, FAR_AWAY, FAR_AWAY);
                ++figures_.spoofedReports;
                break;
            case 1:
                r = encodeShot(static_cast<int8_t>(anyId()), FAR_AWAY, FAR_AWAY, FAR_AWAY);
                ++figures_.spoofedShots;
                break;
            case 2:
                r = encodeHit(static_cast<int8_t>(botId()), static_cast<int8_t>(random_()),
                              static_cast<int8_t>(anyId()));
                ++figures_.spoofedHits;
                break;
            case 3:
                r = encodeRespawn(static_cast<int8_t>(anyId()), static_cast<uint8_t>(random_()));
                ++figures_.spoofedRespawns;
                break;
            default:
                r = encodeQuit(static_cast<int8_t>(anyId()));
                ++figures_.spoofedQuits;
                break;
        }
        expect(r.bytes, r.length);
        send(pick(spoofers_), r);
    }

    void sendHostile() {
        // Four in ten are random bytes, two are cut short and four are spoofed.
        const int roll = below(10);
        if (roll < 4) {
            sendRandom();
        } else if (roll < 6) {
            sendShort();
        } else {
            sendSpoofed();
        }
    }

    // Hostile datagrams at the rate asked for; each joiner joins again once a
    // second and the owner of 127 keeps reporting.
    void flood() {
        // The rates are measured from here and not from start_, so the time the storm took does
        // not build up a backlog to send at once.
        const auto floodStart = Clock::now();
        auto nextDrain = floodStart;
        auto nextClaimReport = floodStart;
        uint64_t hostileSent = 0, rejoins = 0;
        size_t nextJoiner = 0;
        for (auto now = floodStart; now < end_; now = Clock::now()) {
            const double elapsed = std::chrono::duration<double>(now - floodStart).count();
            // How many datagrams the flood is behind its rate. At 2000 a second, 0.25 s in, the
            // target is 500; with 480 sent, 20 are due. After a stall at most 64 go out per pass
            // and later passes make up the rest. The comparison keeps the unsigned subtraction
            // from wrapping.
            const auto due = [&](double perSecond, uint64_t sent) {
                const auto target = static_cast<uint64_t>(perSecond * elapsed);
                return static_cast<int>(std::min<uint64_t>(target > sent ? target - sent : 0, MOST_PER_TICK));
            };
            for (int n = due(options_.ratePerSecond, hostileSent); n > 0; --n, ++hostileSent) sendHostile();
            // As many joins a second as there are joiners, handed out in turn, comes to one a
            // second for each.
            for (int n = due(options_.joiners, rejoins); n > 0; --n, ++rejoins) {
                send(sockets_[joiners_[nextJoiner]], encodeJoin());
                ++figures_.joins;
                nextJoiner = (nextJoiner + 1) % joiners_.size();
            }
            if (now >= nextClaimReport) {
                send(sockets_[claimer_.front()], encodeReport(static_cast<int8_t>(MAX_PLAYER_ID), CLAIM_STATE, 0, 0, 0));
                ++figures_.claimReports;
                // Steps from the planned time and not from now, so late passes do not stretch the
                // interval.
                nextClaimReport += CLAIM_REPORT_EVERY;
            }
            if (now >= nextDrain) {
                drain();
                nextDrain += DRAIN_EVERY;
            }
            std::this_thread::sleep_for(TICK);
        }
    }

    // Takes every queued answer off every socket and checks it against what
    // the rules allow for that socket.
    void drain() {
        std::vector<UdpSocket> socks;
        socks.reserve(sockets_.size());
        // Same order as sockets_, so that ready_[i] speaks for sockets_[i].
        for (const FloodSocket& s : sockets_) socks.push_back(s.sock);
        // The timeout of 0 only polls, so sending is not held up. Nothing ready and a failed wait
        // are treated alike: the next drain tries again.
        if (udpWaitAny(socks.data(), static_cast<int>(socks.size()), ready_.get(), 0) <= 0) return;
        uint8_t buf[2 * REPLY_BUFFER_SIZE];
        for (size_t i = 0; i < sockets_.size(); ++i) {
            if (!ready_[i]) continue;
            Address from;
            // Ends on a negative length only; an empty datagram has length 0 and is still checked.
            for (int length; (length = udpReceive(sockets_[i].sock, buf, sizeof buf, &from, 0)) >= 0;) {
                if (from == server_) check(sockets_[i], buf, length);
            }
        }
    }

    void check(FloodSocket& s, const uint8_t* data, int length) {
        const std::string who = "socket on port " + std::to_string(s.port);
        const std::string what = std::to_string(length) + "-byte answer" +
                                 (length > 0 ? " starting " + std::to_string(data[0]) : std::string());
        switch (s.role) {
            case Role::Joiner: {
                const bool oneByte = length == 1;
                const int id = oneByte ? data[0] : -1;
                // The first answer settles what the joiner holds, 127 meaning no id. Each later
                // one must repeat it: a joiner given 57 must get 57 again, and one told the server
                // is full must get 127 again, since no id may come free during the run.
                if (!s.answered && oneByte && id >= MIN_PLAYER_ID && id <= MAX_PLAYER_ID) {
                    s.answered = true;
                    s.heldId = id == JOIN_FULL ? 0 : id;
                    ++figures_.joinAnswers;
                } else if (s.answered && oneByte && id == (s.heldId != 0 ? s.heldId : JOIN_FULL)) {
                    ++figures_.joinAnswers;  // joining again: its own id back, or still full
                } else {
                    fault("join storm " + who + " holding id " + std::to_string(s.heldId) + " got a " + what);
                }
                break;
            }
            case Role::Claimer: {
                const Result<Update> update = decodeUpdate(std::span<const uint8_t>(data, static_cast<size_t>(length)));
                if (!update) {
                    fault("the owner of 127 got an undecodable reply: " + update.error());
                } else {
                    // Any reply that decodes proves the claim; what the update contains is not
                    // looked at.
                    figures_.lastIdClaimed = true;
                    ++figures_.claimReplies;
                }
                break;
            }
            case Role::RandomSender:
                // A join made of random bytes may only be told the server is full. Any other id
                // would mean that one had come free.
                if (length == 1 && (data[0] == static_cast<uint8_t>(JOIN_FULL) || data[0] == PING_REPLY)) {
                    ++figures_.answered;
                } else {
                    fault("random-bytes " + who + " got a " + what + ": only joins (127) and pings are answered");
                }
                break;
            case Role::Spoofer:
                fault("spoofing " + who + " got a " + what + ": every request it sends must be refused");
                break;
        }
    }

    // Both references are to objects of runFlood or its caller, which must outlive this one; the
    // figures are filled in place.
    const FloodOptions& options_;
    FloodFigures& figures_;
    // The one source for contents, lengths and choice of socket: a seed repeats the sequence of
    // draws, while the clock decides how far the run gets through it.
    std::mt19937_64 random_;
    Address server_;
    std::vector<FloodSocket> sockets_;
    std::vector<size_t> joiners_, claimer_, spoofers_, randomSenders_;
    // One flag per socket, as a plain array because udpWaitAny is given a pointer to it.
    std::unique_ptr<bool[]> ready_;
    Clock::time_point start_, end_;
};

}  // namespace

FloodFigures runFlood(const FloodOptions& options) {
    FloodFigures figures;
    // At least one joiner must be left without an id, so that the full answer is met too: 20 bots
    // leave 106 ids, which calls for 107 joiners or more.
    if (options.bots < 1 || options.bots >= MAX_JOIN_ID || options.joiners <= MAX_JOIN_ID - options.bots ||
        options.sendersPerKind < 1) {
        figures.error = "the flood needs 1 to 125 bots, more joiners than the ids they leave, and senders";
        return figures;
    }
    // The temporary is destroyed at the end of this statement, so the sockets are closed before
    // the figures are returned.
    Flood(options, figures).run();
    return figures;
}

}  // namespace skirmish
