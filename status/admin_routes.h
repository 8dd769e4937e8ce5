#pragma once
// The admin API under /admin: who may call it (the admin token as a Bearer
// credential, never in the address; a host that fails too often is locked out
// for a while) and what each call asks. A call that passes is a checked
// command for the game loop; everything else is answered here. No socket, so
// the tests and the fuzz target drive it with plain requests.
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "status/token_guard.h"
#include "status/admin_queue.h"

namespace skirmish {

// What the endpoint holds for the admin API (on its own thread).
struct AdminGate {
    std::string token;            // the operator's admin token; empty: no admin API
    TokenGuard guard;             // the admin listener's lock-out, its own
    AdminQueue* queue = nullptr;  // where commands go, and the refusals are counted
};

// Who asks: the host as the guard counts it, and the address for the audit.
struct AdminCaller {
    std::string host;
    std::string address;
    std::chrono::steady_clock::time_point now;
};

constexpr size_t MAX_ADMIN_BODY_BYTES = 1024;

// "/admin" and everything under it.
bool isAdminPath(std::string_view path);

struct AdminRouted {
    boost::beast::http::response<boost::beast::http::string_body> response;  // when no command
    std::unique_ptr<AdminCommand> command;  // for the loop: its answer is the response
};

AdminRouted routeAdmin(const boost::beast::http::request<boost::beast::http::string_body>& request,
                       AdminGate& gate, const AdminCaller& caller);

// A command's outcome as HTTP: every status and body the admin API answers
// with once a command is taken is made here.
struct AdminRendered {
    unsigned status = 200;
    std::string json;  // a JSON object
};
AdminRendered renderOutcome(const AdminOutcome& outcome);

// The outcome as the response to the request.
boost::beast::http::response<boost::beast::http::string_body> adminReply(unsigned version, const AdminOutcome& outcome);
// The admin listener's answer to a path outside /admin.
boost::beast::http::response<boost::beast::http::string_body> adminPathOnlyReply(unsigned version);

}  // namespace skirmish
