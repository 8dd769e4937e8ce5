#include "status/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <list>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "status/http_routes.h"

namespace skirmish {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// At the process's file limit accept fails at once for as long as a connection
// waits: it is tried again after a pause that doubles from the first to the
// last, rather than at once, which would spin a core.
constexpr std::chrono::milliseconds ACCEPT_FIRST_RETRY{10};
constexpr std::chrono::milliseconds ACCEPT_LAST_RETRY{500};
// How long the stop waits for the admin calls still being answered.
constexpr std::chrono::milliseconds ADMIN_LAST_ANSWERS{500};

// What a connection the server cannot serve is told, in one non-blocking write.
constexpr std::string_view REFUSAL =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
    "Connection: close\r\nRetry-After: 1\r\n\r\ntoo many connections\n";

void writeRefusal(tcp::socket& socket) {
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(REFUSAL.data(), REFUSAL.size()), ignored);
}

// The host a connection comes from, as the per-host limit counts it: an IPv4
// address (also mapped into IPv6), or an IPv6 address's /64.
std::string hostOf(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return {};
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    if (address.is_v4()) return address.to_string();
    asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// The peer's address as the admin audit names it ("192.0.2.7", "2001:db8::1").
std::string addressOf(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "unknown";
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

// A place for any page, or one kept for /healthz and /metrics.
enum class Place : uint8_t { Any, Probe };

class Session;

// Touched only on the server's thread.
struct Shared {
    HttpServerConfig config;
    const SnapshotBox* box = nullptr;
    int connections = 0;                  // on places for any page
    std::map<std::string, int> perHost;   // of those, by host
    int streams = 0;                      // /events streams
    std::list<Session*> probes;           // on kept places, oldest first
    AdminGate admin;                      // the admin API's token, guard and queue (its listener only)
    TokenGuard statusGuard;               // the status token's lock-out (the status listener's)
    int adminCalls = 0;                   // admin calls not yet answered to the end
};

// One connection: requests in turn, each answered before the next is read;
// a /events request turns it into a stream until either side closes or the
// stream's lifetime is over.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Shared& shared, Place place, std::string host)
        : stream_(std::move(socket)), timer_(stream_.get_executor()), shared_(shared), place_(place),
          host_(std::move(host)) {
        if (place_ == Place::Any) {
            ++shared_.connections;
            ++shared_.perHost[host_];
        } else {
            probeEntry_ = shared_.probes.insert(shared_.probes.end(), this);
        }
    }
    ~Session() { release(); }

    void readRequest() {
        parser_.emplace();
        limitRequest(*parser_);
        stream_.expires_after(shared_.config.limits.idle);
        if (place_ == Place::Probe) {
            // A kept place whose request does not come in time is told why it is not served.
            timer_.expires_after(shared_.config.limits.probeRequest);
            timer_.async_wait([self = shared_from_this()](beast::error_code e) {
                if (!e && self->waiting()) self->giveUp();
            });
        }
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    // On a kept place, still waiting for its request: the place to give up first.
    bool waiting() const { return !answering_; }
    // Gives the place up to a newer connection: told 503, closed.
    void giveUp() {
        writeRefusal(stream_.socket());
        close();
    }

private:
    void onRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof) {
            return close();
        }
        answering_ = true;
        timer_.cancel();
        if (ec) return sendLast(parseErrorReply(ec));
        RouteContext context;
        if (shared_.box != nullptr) {
            context.snapshot = shared_.box->latest();
            context.msSinceBeat = shared_.box->msSinceBeat();
        }
        context.token = shared_.config.token;
        context.page = shared_.config.page;
        context.probesOnly = place_ == Place::Probe;
        context.streamRoom = shared_.streams < shared_.config.limits.eventStreams;
        context.admin = shared_.admin.token.empty() ? nullptr : &shared_.admin;
        context.guard = &shared_.statusGuard;
        context.caller = AdminCaller{host_, addressOf(stream_.socket()), std::chrono::steady_clock::now()};
        Routed routed = route(parser_->get(), context);
        if (routed.command != nullptr) return submit(std::move(routed.command), parser_->get());
        showAddresses_ = routed.showAddresses;
        response_ = std::move(routed.response);
        if (place_ == Place::Probe) response_.keep_alive(false);  // the place is for one answer
        const bool keepAlive = response_.keep_alive();
        stream_.expires_after(shared_.config.limits.idle);
        if (routed.eventStream) {
            ++shared_.streams;
            streaming_ = true;
            streamEnds_ = std::chrono::steady_clock::now() + shared_.config.limits.streamLifetime;
            // The head by hand: the stream has no length and no chunking.
            head_ = std::make_unique<http::response_serializer<http::string_body>>(response_);
            http::async_write_header(stream_, *head_, [self = shared_from_this()](beast::error_code e, size_t) {
                if (e) return self->close();
                self->sendEvent();
            });
            return;
        }
        http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code e, size_t) {
            if (e || !keepAlive) return self->close();
            self->readRequest();
        });
    }

    // An admin command goes to the loop; its answer is looked for every few
    // milliseconds until it comes or the deadline passes, so that the thread
    // never blocks and the loop never calls back into it.
    void submit(std::unique_ptr<AdminCommand> command, const HttpRequest& request) {
        version_ = request.version();
        keepAlive_ = request.keep_alive();
        answer_ = command->answer.get_future();
        ++shared_.adminCalls;
        adminCall_ = true;
        if (shared_.admin.queue == nullptr || !shared_.admin.queue->push(std::move(command))) {
            return finishAdmin(AdminOutcome{AdminOutcome::Kind::QueueFull});
        }
        answerDue_ = std::chrono::steady_clock::now() + ADMIN_ANSWER_DEADLINE;
        waitForAnswer();
    }
    void waitForAnswer() {
        timer_.expires_after(std::chrono::milliseconds(5));
        timer_.async_wait([self = shared_from_this()](beast::error_code e) {
            if (e) return self->close();
            if (self->answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                return self->finishAdmin(self->answer_.get());
            }
            if (std::chrono::steady_clock::now() >= self->answerDue_) {
                return self->finishAdmin(AdminOutcome{AdminOutcome::Kind::LoopLate});
            }
            self->waitForAnswer();
        });
    }
    void finishAdmin(const AdminOutcome& outcome) {
        response_ = adminReply(version_, outcome);
        if (!keepAlive_) response_.keep_alive(false);
        const bool keepAlive = response_.keep_alive();
        stream_.expires_after(shared_.config.limits.idle);
        http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code e, size_t) {
            self->endAdminCall();
            if (e || !keepAlive) return self->close();
            self->readRequest();
        });
    }
    void endAdminCall() {
        if (!adminCall_) return;
        adminCall_ = false;
        --shared_.adminCalls;
    }

    void sendLast(HttpResponse response) {
        response_ = std::move(response);
        stream_.expires_after(shared_.config.limits.idle);
        http::async_write(stream_, response_,
                          [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
    }

    // A message whenever a new snapshot is there, else a comment every second
    // so that the connection's idle limit is not reached; one write at a time.
    // At the end of its lifetime the stream closes, and the page's EventSource
    // opens a new one: no stream holds its place for good.
    void sendEvent() {
        const auto now = std::chrono::steady_clock::now();
        if (now >= streamEnds_) return close();
        const std::shared_ptr<const Snapshot> snapshot = shared_.box->latest();
        if (snapshot != nullptr && snapshot->sequence != lastSequence_) {
            lastSequence_ = snapshot->sequence;
            message_ = eventMessage(*snapshot, showAddresses_);
        } else if (now - lastWrite_ >= std::chrono::seconds(1)) {
            message_ = ": idle\n\n";
        } else {
            return waitForEvent();
        }
        lastWrite_ = now;
        stream_.expires_after(shared_.config.limits.idle);
        asio::async_write(stream_, asio::buffer(message_), [self = shared_from_this()](beast::error_code e, size_t) {
            if (e) return self->close();
            self->waitForEvent();
        });
    }
    void waitForEvent() {
        timer_.expires_after(std::chrono::milliseconds(EVENT_INTERVAL_MS));
        timer_.async_wait([self = shared_from_this()](beast::error_code e) {
            if (e) return self->close();
            self->sendEvent();
        });
    }

    void close() {
        beast::error_code ignored;
        timer_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        release();
    }

    // Frees the place (and the stream's) once: on close, or when the last handler lets go.
    void release() {
        if (released_) return;
        released_ = true;
        endAdminCall();
        if (streaming_) --shared_.streams;
        if (place_ == Place::Probe) {
            shared_.probes.erase(probeEntry_);
            return;
        }
        --shared_.connections;
        const auto host = shared_.perHost.find(host_);
        if (host != shared_.perHost.end() && --host->second <= 0) shared_.perHost.erase(host);
    }

    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    Shared& shared_;
    const Place place_;
    const std::string host_;
    std::list<Session*>::iterator probeEntry_;  // on a kept place
    bool answering_ = false;  // a whole request came (or one that failed to parse)
    bool streaming_ = false;
    bool released_ = false;
    std::chrono::steady_clock::time_point streamEnds_;
    beast::flat_buffer buffer_{MAX_REQUEST_HEAD_BYTES + MAX_REQUEST_BODY_BYTES};
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpResponse response_;
    std::unique_ptr<http::response_serializer<http::string_body>> head_;
    bool showAddresses_ = false;
    uint64_t lastSequence_ = 0;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
    std::string message_;
    std::future<AdminOutcome> answer_;  // of the admin command submitted
    std::chrono::steady_clock::time_point answerDue_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool adminCall_ = false;  // counted in the shared adminCalls
};

// A failure of the endpoint's thread, as a notice (standard error without a sink).
void tell(const NoticeSink& notices, const char* doing, const std::string& what) {
    const std::string plain = std::string("skirmish-server: ") + doing + ": " + what;
    if (notices) {
        notices(LogLevel::Error, "status_error", {{"doing", doing}, {"error", what}}, plain);
    } else {
        std::fprintf(stderr, "%s\n", plain.c_str());
    }
}

bool failed(ListenFailure::Step step, const beast::error_code& ec, ListenFailure* failure) {
    *failure = ListenFailure{step, ec.value(), ec.message()};
    return false;
}

// A connection with no place at all gets a 503 and is closed.
void refuse(tcp::socket socket) {
    beast::error_code ignored;
    writeRefusal(socket);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

struct StatusHttpServer::Impl {
    Shared shared;  // first: the sessions still queued in io are freed with it and count down here
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    int acceptFailures = 0;  // in a row
    ListenAddress bound;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) return acceptLater(ec);
            acceptFailures = 0;
            admit(std::move(socket));
            accept();
        });
    }

    // One notice when accepting starts to fail, then tries spaced out.
    void acceptLater(const beast::error_code& ec) {
        if (acceptFailures++ == 0) {
            tell(shared.config.notices, "accepting a connection",
                 ec.message() + " (tried again every " + std::to_string(ACCEPT_LAST_RETRY.count()) +
                     " ms at most until it works)");
        }
        const int doublings = std::min(acceptFailures - 1, 16);
        acceptRetry.expires_after(std::min(ACCEPT_FIRST_RETRY * (1 << doublings), ACCEPT_LAST_RETRY));
        acceptRetry.async_wait([this](beast::error_code e) {
            if (!e) accept();
        });
    }

    // A place for any page while the host and the server have one; else a
    // kept place, taken from the one that has waited longest for its request
    // when all are held; else none.
    void admit(tcp::socket socket) {
        const StatusLimits& limits = shared.config.limits;
        std::string host = hostOf(socket);
        const auto ofHost = shared.perHost.find(host);
        const int held = ofHost == shared.perHost.end() ? 0 : ofHost->second;
        if (shared.connections < limits.connections && held < limits.perHost) {
            std::make_shared<Session>(std::move(socket), shared, Place::Any, std::move(host))->readRequest();
            return;
        }
        if (static_cast<int>(shared.probes.size()) >= limits.probeConnections) {
            const auto oldest = std::find_if(shared.probes.begin(), shared.probes.end(),
                                             [](const Session* s) { return s->waiting(); });
            if (oldest == shared.probes.end()) return refuse(std::move(socket));
            (*oldest)->giveUp();
        }
        std::make_shared<Session>(std::move(socket), shared, Place::Probe, std::move(host))->readRequest();
    }

    // The admin calls the loop has answered (the end of the match among them)
    // get their answer written before the thread stops, for a short while.
    void stopOnceAnswered(std::chrono::steady_clock::time_point until) {
        if (shared.adminCalls == 0 || std::chrono::steady_clock::now() >= until) return io.stop();
        acceptRetry.expires_after(std::chrono::milliseconds(5));
        acceptRetry.async_wait([this, until](beast::error_code) { stopOnceAnswered(until); });
    }

    void run() {
        // A failing handler costs its connection, never the thread or the match.
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                tell(shared.config.notices, "status endpoint", e.what());
            }
        }
    }
};

StatusHttpServer::StatusHttpServer() : impl_(std::make_unique<Impl>()) {}
StatusHttpServer::~StatusHttpServer() {
    try {
        stop();
    } catch (const std::exception& e) {  // joining can throw; a destructor must not
        tell(impl_->shared.config.notices, "stopping the status endpoint", e.what());
    }
}

bool StatusHttpServer::start(const HttpServerConfig& config, const SnapshotBox* box, ListenFailure* failure) {
    Impl& s = *impl_;
    s.shared.config = config;
    s.shared.box = box;
    s.shared.admin.token = config.adminToken;
    s.shared.admin.queue = config.adminQueue;
    beast::error_code ec;
    // The text was checked when the options were read: an address, or a name to look up.
    std::vector<tcp::endpoint> endpoints;
    const asio::ip::address literal = asio::ip::make_address(config.listen.host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, config.listen.port);
    } else {
        tcp::resolver resolver(s.io);
        const auto found = resolver.resolve(config.listen.host, std::to_string(config.listen.port),
                                            tcp::resolver::address_configured | tcp::resolver::numeric_service, ec);
        if (ec) return failed(ListenFailure::Step::Resolve, ec, failure);
        for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    // The first address that can be bound; the last one's error when none can.
    ListenFailure::Step step = ListenFailure::Step::Resolve;
    for (const tcp::endpoint& endpoint : endpoints) {
        ec.clear();
        if (s.acceptor.is_open()) s.acceptor.close(ec);
        s.acceptor.open(endpoint.protocol(), ec);
        step = ListenFailure::Step::CreateSocket;
        if (ec) continue;
#ifndef _WIN32
        // On Windows this option would let another socket take the port from us.
        s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        if (!ec) s.acceptor.bind(endpoint, ec);
        if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        step = ListenFailure::Step::Bind;
        if (!ec) break;
    }
    if (ec || endpoints.empty()) {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        return failed(step, ec ? ec : asio::error::host_not_found, failure);
    }
    const tcp::endpoint local = s.acceptor.local_endpoint(ec);
    s.bound = ListenAddress{local.address().to_string(), local.port()};
    s.accept();
    s.thread = std::thread([&s] { s.run(); });
    return true;
}

const ListenAddress& StatusHttpServer::bound() const { return impl_->bound; }

void StatusHttpServer::stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    asio::post(s.io, [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        s.stopOnceAnswered(std::chrono::steady_clock::now() + ADMIN_LAST_ANSWERS);
    });
    s.thread.join();
}

}  // namespace skirmish
