// skirmish-echo: the floor for any request/reply server on this machine. Sends
// every datagram straight back, one system call per datagram or batched; with
// --reply-size, every answer is that many bytes (the datagram, then zeros), so
// it stands in for a server whose replies are bigger than its requests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arguments/help_text.h"
#include "platform/platform.h"
#include "skirmish/version.h"

namespace {

// Answers UDP datagrams on loopback until a stop is requested, as a baseline to compare servers
// with. main reads the options, binds, installs the stop handler and prints the bound port, then
// loops over receive, optional resize and send. Both modes use the same buffers and answerSize,
// and each answer is built in place in the buffer that received it.
const char* const ECHO_USAGE =
    "usage: skirmish-echo [--port N] [--batched] [--reply-size BYTES] [--help] [--version]\n"
    "  --port N             UDP port on 127.0.0.1 (default 0: the OS picks; the bound line names it)\n"
    "  --batched            receive and send in batches (recvmmsg/sendmmsg) instead of one call each\n"
    "  --reply-size BYTES   answer every datagram with that many bytes, 1 to 2048 (it, then zeros)\n"
    "  --help               print this text\n"
    "  --version            print the version\n";
// Pads the datagram with zeros (or cuts it) to `size` bytes.
void answerSize(uint8_t* data, int* length, int size) {
    // Buffers are reused, so without the zeros a short datagram could go out with bytes left from
    // an earlier one. With length 30 and size 100, bytes 30 to 99 are cleared. The buffer must
    // hold `size` bytes.
    if (*length < size) std::memset(data + *length, 0, static_cast<size_t>(size - *length));
    *length = size;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace skirmish;
    bool batched = false;
    uint16_t port = 0;
    int replySize = 0;  // 0: the datagram's own length
    constexpr int BUFFER_SIZE = 2048;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--batched") == 0) {
            batched = true;
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = static_cast<uint16_t>(std::stoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--reply-size") == 0 && i + 1 < argc) {
            replySize = std::atoi(argv[++i]);
            // atoi gives 0 for text that is no number, so that is refused here too; the upper
            // bound keeps answerSize inside a buffer.
            if (replySize < 1 || replySize > BUFFER_SIZE) {
                std::fprintf(stderr, "skirmish-echo: --reply-size %s is outside 1 to %d\n", argv[i], BUFFER_SIZE);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(fitHelpText(ECHO_USAGE).c_str(), stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("skirmish-echo " SKIRMISH_VERSION "\n", stdout);
            return 0;
        } else {
            std::fputs(fitHelpText(ECHO_USAGE).c_str(), stderr);
            return 2;
        }
    }
    UdpSocket sock;
    if (netStartup() != 0 || !udpOpen(&sock) || !udpBind(sock, Address::v4(LOOPBACK_IP, port))) {
        std::fprintf(stderr, "skirmish-echo: cannot bind 127.0.0.1:%u, error %d\n", port, lastSocketError());
        return 1;
    }
    udpSetBufferSizes(sock, 8 << 20);
    // Installed before the port is printed, so a launcher that asks for a stop as soon as it reads
    // the port finds the handler in place.
    installStopHandler();
    std::printf("Socket bound to port %u\n", udpLocalPort(sock));
    // Standard output to a file or pipe is fully buffered; without the flush a launcher waiting
    // for the line would not see it.
    std::fflush(stdout);

    constexpr int BATCH = 32;
    static uint8_t buffers[BATCH][BUFFER_SIZE];
    Datagram batch[BATCH];
    for (int i = 0; i < BATCH; ++i) batch[i].data = buffers[i];
    while (!stopRequested()) {
        if (batched) {
            const int got = udpReceiveBatch(sock, batch, BATCH, BUFFER_SIZE, -1);
            for (int i = 0; i < got && replySize > 0; ++i) answerSize(batch[i].data, &batch[i].length, replySize);
            if (got > 0) udpSendBatch(sock, batch, got);
        } else {
            Address from;
            int got = udpReceive(sock, buffers[0], BUFFER_SIZE, &from, -1);
            if (got >= 0 && replySize > 0) answerSize(buffers[0], &got, replySize);
            // Here got is a length, so an empty datagram (0) is answered too; in the batched
            // branch it is a count, and 0 means nothing to send.
            if (got >= 0) udpSend(sock, buffers[0], got, from);
        }
    }
    return 0;
}
