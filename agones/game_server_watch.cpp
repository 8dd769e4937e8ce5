/*
 * Holds one long HTTP GET open to the SDK server and posts each GameServer object it can read to
 * the handover. A single thread loops in run(): each pass of watchOnce() builds a new Stream,
 * whose callbacks run inside io_.run() on that same thread and call opened() once, then took() for
 * the lines. When the stream fails, io_.run() has no work left and returns, and run() waits before
 * the next pass. failures_ and unread_ are touched only on that thread and need no lock; stopping_
 * is shared with stop() under mutex_.
 */
#include "agones/game_server_watch.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "agones/sdk_http.h"

namespace skirmish {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Used in the log texts only; begin() spells its target itself, so a change of path needs both.
constexpr const char* WATCH = "GET /watch/gameserver";

// A map's string members; others (the SDK server sends none) are left out.
std::map<std::string, std::string> stringMembers(const boost::json::value* from) {
    std::map<std::string, std::string> out;
    // Null or a non-object counts as no members, so callers may pass an if_contains() result
    // unchecked.
    if (from == nullptr || !from->is_object()) return out;
    for (const auto& member : from->get_object()) {
        if (member.value().is_string()) out.emplace(member.key(), member.value().get_string());
    }
    return out;
}

}  // namespace

bool parseGameServer(std::string_view text, GameServerSeen* seen, std::string* error) {
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(text, ec);
    if (ec || !parsed.is_object()) {
        *error = "not a JSON object: " + printableText(text, 120);
        return false;
    }
    // Points into parsed, which lives until the return; what seen keeps are copies.
    const boost::json::object* object = &parsed.get_object();
    if (const boost::json::value* result = object->if_contains("result")) {
        if (!result->is_object()) {
            *error = "its result is not an object: " + printableText(text, 120);
            return false;
        }
        object = &result->get_object();
    }
    const boost::json::value* state = nullptr;
    // A missing status, one that is no object and a missing state all leave state null, so the one
    // check below covers them.
    if (const boost::json::value* status = object->if_contains("status"); status != nullptr && status->is_object()) {
        state = status->get_object().if_contains("state");
    }
    if (state == nullptr || !state->is_string()) {
        *error = "no status.state: " + printableText(text, 120);
        return false;
    }
    // The first write to seen: a false return leaves it as it was.
    seen->state = std::string(state->get_string());
    const boost::json::value* meta = object->if_contains("object_meta");
    // No object_meta is not an error: labels and annotations are then emptied and the state alone
    // is enough.
    const boost::json::object* metaObject = meta != nullptr && meta->is_object() ? &meta->get_object() : nullptr;
    seen->labels = stringMembers(metaObject != nullptr ? metaObject->if_contains("labels") : nullptr);
    seen->annotations = stringMembers(metaObject != nullptr ? metaObject->if_contains("annotations") : nullptr);
    return true;
}

// One held GET /watch/gameserver on the watch's context: connect, ask, read
// the header, then the body as it comes, a line at a time.
class GameServerWatch::Stream {
public:
    explicit Stream(GameServerWatch& watch) : watch_(watch), stream_(watch.io_) {}

    void begin() {
        boost::system::error_code ec;
        // Takes a numeric address, not a host name. On failure nothing has been queued, so
        // io_.run() returns at once and run() treats it like any other failed try.
        const asio::ip::address address = asio::ip::make_address(watch_.options_.host, ec);
        if (ec) return fail("bad SDK server address '" + watch_.options_.host + "': " + ec.message());
        request_ = {http::verb::get, "/watch/gameserver", 11};
        request_.set(http::field::host, watch_.options_.host + ":" + std::to_string(watch_.options_.port));
        request_.set(http::field::accept, "application/json");
        parser_.body_limit(boost::none);  // a stream that lasts the whole run: its lines are bounded instead
        // One deadline for connect, send and header together: it is not renewed between them, so
        // with the default they share 1000 ms.
        stream_.expires_after(watch_.options_.requestTimeout);
        stream_.async_connect(tcp::endpoint(address, watch_.options_.port), [this](boost::system::error_code e) {
            if (e) return fail(stepFailed("connect", e));
            http::async_write(stream_, request_, [this](boost::system::error_code e2, size_t) {
                if (e2) return fail(stepFailed("send", e2));
                http::async_read_header(stream_, buffer_, parser_, [this](boost::system::error_code e3, size_t) {
                    if (e3) return fail(stepFailed("read the answer", e3));
                    header();
                });
            });
        });
    }

    bool answered() const { return answered_; }
    const std::string& error() const { return error_; }

private:
    void header() {
        const int status = static_cast<int>(parser_.get().result_int());
        // answered_ stays false here, so run() goes on doubling its wait instead of starting again
        // from the first.
        if (status != 200) return fail("answered " + std::to_string(status));
        answered_ = true;
        stream_.expires_never();  // held open until something changes, however long
        // Comes before the first body read, so the object that opened() fetches is posted ahead of
        // the stream's lines.
        watch_.opened();
        readMore();
    }

    void readMore() {
        http::async_read_some(stream_, buffer_, parser_, [this](boost::system::error_code e, size_t) {
            // Ahead of the error check, because the last read can bring whole lines together with
            // the end of the stream.
            takeLines();
            if (e) return fail(e == http::error::end_of_stream || e == asio::error::eof ? "the stream ended"
                                                                                        : stepFailed("read", e));
            if (parser_.is_done()) return fail("the stream ended");
            // Whole lines are out by now, so this measures one unfinished line: past 65,536 bytes
            // the watch is dropped and opened again.
            if (parser_.get().body().size() > MAX_ANSWER_BODY_BYTES) {
                return fail("a line over " + std::to_string(MAX_ANSWER_BODY_BYTES) + " bytes");
            }
            readMore();
        });
    }

    // Each whole line so far goes to the watch, and out of the body.
    void takeLines() {
        std::string& body = parser_.get().body();
        size_t from = 0;
        // A body holding A, newline, B, newline, C gives took() A and then B, and leaves C to be
        // completed by a later read.
        for (size_t end = body.find('\n'); end != std::string::npos; end = body.find('\n', from)) {
            const std::string_view line(body.data() + from, end - from);
            if (line.find_first_not_of(" \t\r") != std::string_view::npos) watch_.took(line);
            from = end + 1;
        }
        // Only after the loop: line is a view into body and from an offset in it, so erasing
        // earlier would spoil both.
        body.erase(0, from);
    }

    std::string stepFailed(const char* step, boost::system::error_code e) const {
        if (e == beast::error::timeout) {
            return std::string(step) + " timed out after " + std::to_string(watch_.options_.requestTimeout.count()) +
                   " ms";
        }
        return std::string(step) + " failed: " + e.message();
    }

    // Ends this Stream by queueing nothing more: io_.run() runs out of work and watchOnce() picks
    // up the error. A stream that ended in good order comes through here too.
    void fail(std::string error) {
        error_ = std::move(error);
        boost::system::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    GameServerWatch& watch_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    // A member because async_write only refers to it, so it must live until the write is done.
    http::request<http::empty_body> request_;
    http::response_parser<http::string_body> parser_;
    bool answered_ = false;
    std::string error_;
};

GameServerWatch::GameServerWatch(AgonesOptions options, GameServerHandover& handover, AgonesLog log)
    : options_(std::move(options)), handover_(handover), log_(std::move(log)) {}

GameServerWatch::~GameServerWatch() { stop(); }

void GameServerWatch::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void GameServerWatch::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Never set back, so a start() after stop() ends in its first pass.
        stopping_ = true;
        io_.stop();  // a held stream's read returns at once
    }
    wake_.notify_all();
    // The check lets stop() be called twice, as when the destructor follows an explicit call.
    // io_.stop() does not cut short the blocking GET in opened(), so the join may wait for that
    // request's timeout.
    if (thread_.joinable()) thread_.join();
}

bool GameServerWatch::stopRequestedWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting, so a stop() that came earlier returns true without
    // delay.
    return wake_.wait_for(lock, wait, [this] { return stopping_; });
}

void GameServerWatch::run() {
    // Nothing may leave this thread: a failure here must not end the match.
    try {
        std::chrono::milliseconds wait = options_.watchFirstWait;
        for (;;) {
            std::string error;
            // An answered watch starts the back-off afresh. With the defaults a streak waits 100,
            // 200, 400, 800, 1600 and then 2000 ms each time.
            if (watchOnce(&error)) wait = options_.watchFirstWait;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // Ahead of failed(), so that a stream ended by stop() is not logged as lost.
                if (stopping_) return;
            }
            failed(error);
            if (stopRequestedWithin(wait)) return;
            wait = std::min(wait * 2, options_.watchLastWait);
        }
    } catch (const std::exception& e) {
        // The loop has been left: no further watch is opened after an exception.
        log_(LogLevel::Error, "agones_stopped", {{"error", e.what()}},
             std::string("agones: watch thread stopped: ") + e.what());
    }
}

bool GameServerWatch::watchOnce(std::string* error) {
    {
        // Under the lock that stop() takes, so that its io_.stop() is never undone here.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        // A context that ran out of work stays stopped, and without this the next run() would
        // return at once.
        io_.restart();
    }
    Stream stream(*this);
    stream.begin();
    // Returns when the stream has failed and no handler waits, or when stop() stops the context.
    // In the second case handlers still refer to the Stream about to be destroyed, so the context
    // must not run again; stopping_ sees to that.
    io_.run();
    *error = stream.error();
    return stream.answered();
}

// The stream has begun: from here on each change comes as a line. The object
// as it is now is read once besides, so that a change made while the watch
// was down is not missed.
void GameServerWatch::opened() {
    if (failures_ > 0) {
        log_(LogLevel::Info, "agones_watch_back", {{"failures", failures_}},
             "agones: " + std::string(WATCH) + " is back after " + std::to_string(failures_) + " failed tries");
    }
    failures_ = 0;
    const HttpOutcome got = httpExchange(options_.host, options_.port, "GET", "/gameserver", "", options_.requestTimeout);
    // A failed GET is passed over without a notice; the stream goes on either way.
    if (got.ok()) took(got.body);
}

void GameServerWatch::failed(const std::string& error) {
    // The first failure sees 0 and logs, later ones only count. Three failures and then an answer
    // give one lost line and one "back after 3 failed tries".
    if (failures_++ > 0) return;  // one line when the watch is lost, not one per try
    const std::string where = options_.host + ":" + std::to_string(options_.port);
    log_(LogLevel::Error, "agones_watch_lost", {{"call", WATCH}, {"sdk", where}, {"error", error}},
         "agones: " + std::string(WATCH) + " to " + where + " " + error + ": trying again every " +
             std::to_string(options_.watchLastWait.count()) + " ms at most");
}

// Takes both the stream's lines and the answer fetched by opened(), so unread_ covers the two
// together.
void GameServerWatch::took(std::string_view line) {
    GameServerSeen seen;
    std::string error;
    if (parseGameServer(line, &seen, &error)) {
        handover_.post(std::move(seen));
        unread_ = false;
        return;
    }
    if (std::exchange(unread_, true)) return;  // one line until one is read again
    log_(LogLevel::Error, "agones_watch_unread", {{"error", error}}, "agones: a GameServer left unread: " + error);
}

}  // namespace skirmish
