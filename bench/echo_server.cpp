// skirmish-echo: the floor for any request/reply server on this machine. Sends
// every datagram straight back, one system call per datagram or batched.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

const char* const ECHO_USAGE =
    "usage: skirmish-echo [--port N] [--batched] [--help] [--version]\n"
    "  --port N     UDP port on 127.0.0.1 (default 0: the OS picks; the bound line names it)\n"
    "  --batched    receive and send in batches (recvmmsg/sendmmsg) instead of one call each\n"
    "  --help       print this text\n"
    "  --version    print the version\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace skirmish;
    bool batched = false;
    uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--batched") == 0) {
            batched = true;
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = static_cast<uint16_t>(std::stoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(ECHO_USAGE, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("skirmish-echo " SKIRMISH_VERSION "\n", stdout);
            return 0;
        } else {
            std::fputs(ECHO_USAGE, stderr);
            return 2;
        }
    }
    UdpSocket sock;
    if (netStartup() != 0 || !udpOpen(&sock) || !udpBind(sock, Address::v4(LOOPBACK_IP, port))) {
        std::fprintf(stderr, "skirmish-echo: cannot bind 127.0.0.1:%u, error %d\n", port, lastSocketError());
        return 1;
    }
    udpSetBufferSizes(sock, 8 << 20);
    installStopHandler();
    std::printf("Socket bound to port %u\n", udpLocalPort(sock));
    std::fflush(stdout);

    constexpr int BATCH = 32;
    static uint8_t buffers[BATCH][2048];
    Datagram batch[BATCH];
    for (int i = 0; i < BATCH; ++i) batch[i].data = buffers[i];
    while (!stopRequested()) {
        if (batched) {
            const int got = udpReceiveBatch(sock, batch, BATCH, sizeof buffers[0], -1);
            if (got > 0) udpSendBatch(sock, batch, got);
        } else {
            Address from;
            const int got = udpReceive(sock, buffers[0], sizeof buffers[0], &from, -1);
            if (got >= 0) udpSend(sock, buffers[0], got, from);
        }
    }
    return 0;
}
