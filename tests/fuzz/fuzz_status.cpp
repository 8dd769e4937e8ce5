// libFuzzer target: raw bytes as one request, parsed and answered as a
// connection would, once by the status listener (against a snapshot with
// everything in it) and once by the admin API's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status/http_routes.h"
#include "tests/status_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace skirmish;
    static const auto snapshot = sampleSnapshot();
    // The lock-outs kept across inputs, each input an hour after the last, so
    // that no lock carries over and no table is made afresh each time.
    static TokenGuard statusGuard;
    static AdminQueue queue;
    static AdminGate admin;
    static auto now = std::chrono::steady_clock::now();
    now += std::chrono::hours(1);
    admin.token = "adm1n";
    admin.queue = &queue;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    RouteContext status;
    status.snapshot = snapshot;
    status.msSinceBeat = static_cast<int64_t>(size % 4000);
    status.token = "s3cret";
    status.page = "<!doctype html>";
    status.guard = &statusGuard;
    status.caller = AdminCaller{"192.0.2.1", "192.0.2.1", now};
    RouteContext adminSite;
    adminSite.admin = &admin;
    adminSite.caller = status.caller;
    // Whatever came in, each answer is an HTTP reply.
    for (const RouteContext* context : {&status, &adminSite}) {
        if (answerRawRequest(bytes, *context).rfind("HTTP/1.", 0) != 0) __builtin_trap();
    }
    return 0;
}
