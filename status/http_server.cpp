#include "status/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "status/http_routes.h"

namespace skirmish {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

struct Shared {
    HttpServerConfig config;
    const SnapshotBox* box = nullptr;
    int connections = 0;  // touched only on the server's thread
};

// One connection: requests in turn, each answered before the next is read;
// a /events request turns it into a stream until either side closes.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Shared& shared)
        : stream_(std::move(socket)), timer_(stream_.get_executor()), shared_(shared) {
        ++shared_.connections;
    }
    ~Session() { --shared_.connections; }

    void readRequest() {
        parser_.emplace();
        limitRequest(*parser_);
        stream_.expires_after(std::chrono::seconds(IDLE_CONNECTION_SECONDS));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

private:
    void onRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof) {
            return close();
        }
        if (ec) return sendLast(parseErrorReply(ec));
        RouteContext context;
        context.snapshot = shared_.box->latest();
        context.msSinceBeat = shared_.box->msSinceBeat();
        context.token = shared_.config.token;
        context.page = shared_.config.page;
        Routed routed = route(parser_->get(), context);
        showAddresses_ = routed.showAddresses;
        response_ = std::move(routed.response);
        const bool stream = routed.eventStream;
        const bool keepAlive = response_.keep_alive();
        stream_.expires_after(std::chrono::seconds(IDLE_CONNECTION_SECONDS));
        if (stream) {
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

    void sendLast(HttpResponse response) {
        response_ = std::move(response);
        stream_.expires_after(std::chrono::seconds(IDLE_CONNECTION_SECONDS));
        http::async_write(stream_, response_,
                          [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
    }

    // A message whenever a new snapshot is there, else a comment every second
    // so that the connection's idle limit is not reached; one write at a time.
    void sendEvent() {
        const std::shared_ptr<const Snapshot> snapshot = shared_.box->latest();
        const auto now = std::chrono::steady_clock::now();
        if (snapshot != nullptr && snapshot->sequence != lastSequence_) {
            lastSequence_ = snapshot->sequence;
            message_ = eventMessage(*snapshot, showAddresses_);
        } else if (now - lastWrite_ >= std::chrono::seconds(1)) {
            message_ = ": idle\n\n";
        } else {
            return waitForEvent();
        }
        lastWrite_ = now;
        stream_.expires_after(std::chrono::seconds(IDLE_CONNECTION_SECONDS));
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
    }

    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    Shared& shared_;
    beast::flat_buffer buffer_{MAX_REQUEST_HEAD_BYTES + MAX_REQUEST_BODY_BYTES};
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpResponse response_;
    std::unique_ptr<http::response_serializer<http::string_body>> head_;
    bool showAddresses_ = false;
    uint64_t lastSequence_ = 0;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
    std::string message_;
};

// A failure of the endpoint's thread, as a notice (standard error without a sink).
void tell(const NoticeSink& notices, const char* doing, const char* what) {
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

// A connection past the limit gets a 503 in one non-blocking write and is closed.
void refuse(tcp::socket socket) {
    static const char REFUSAL[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
        "Connection: close\r\nRetry-After: 1\r\n\r\ntoo many connections\n";
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(REFUSAL, sizeof REFUSAL - 1), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

struct StatusHttpServer::Impl {
    Shared shared;  // first: the sessions still queued in io are freed with it and count down here
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    ListenAddress bound;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) {
                if (shared.connections >= MAX_STATUS_CONNECTIONS) {
                    refuse(std::move(socket));
                } else {
                    std::make_shared<Session>(std::move(socket), shared)->readRequest();
                }
            }
            accept();
        });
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
    beast::error_code ec;
    // The address was checked when the options were read.
    const asio::ip::address host = asio::ip::make_address(config.listen.host, ec);
    const tcp::endpoint endpoint(host, config.listen.port);
    if (!ec) s.acceptor.open(endpoint.protocol(), ec);
    if (ec) return failed(ListenFailure::Step::CreateSocket, ec, failure);
#ifndef _WIN32
    // On Windows this option would let another socket take the port from us.
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) s.acceptor.bind(endpoint, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed(ListenFailure::Step::Bind, ec, failure);
    s.bound = config.listen;
    s.bound.port = s.acceptor.local_endpoint(ec).port();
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
        s.io.stop();
    });
    s.thread.join();
}

}  // namespace skirmish
