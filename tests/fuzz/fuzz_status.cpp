// libFuzzer target: raw bytes as one request to the status endpoint, parsed
// and answered as a connection would, against a snapshot with everything in it
// and the admin API on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status/http_routes.h"
#include "tests/status_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace skirmish;
    static const auto snapshot = sampleSnapshot();
    RouteContext context;
    context.snapshot = snapshot;
    context.msSinceBeat = static_cast<int64_t>(size % 4000);
    context.token = "s3cret";
    context.page = "<!doctype html>";
    // The admin API on, afresh for each input, so that no lock-out carries over.
    static AdminQueue queue;
    AdminGate admin;
    admin.token = "adm1n";
    admin.queue = &queue;
    context.admin = &admin;
    context.caller = AdminCaller{"192.0.2.1", "192.0.2.1", std::chrono::steady_clock::now()};
    const std::string reply = answerRawRequest(std::string_view(reinterpret_cast<const char*>(data), size), context);
    // Whatever came in, the answer is an HTTP reply.
    if (reply.rfind("HTTP/1.", 0) != 0) __builtin_trap();
    return 0;
}
