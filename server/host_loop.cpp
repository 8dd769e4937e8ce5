// The host: start-up, the receive-handle-send loop, and both ways out.
#include "server/host_loop.h"

#include <cstdio>

#include "platform/platform.h"
#include "protocol/handlers.h"

namespace {

Timestamp readPlatformClock(void*) { return clockRead(); }

// Console lines go to a large stdout buffer; the loop flushes it before it
// blocks, so a watcher sees every line at once and a busy server does not
// write per line.
char consoleBuffer[1 << 16];

void writeConsole(Console& console) {
    if (console.text.empty()) return;
    std::fwrite(console.text.data(), 1, console.text.size(), stdout);
    console.text.clear();
}

int leave(Game& game, int status) {
    releaseGame(game);
    std::fflush(stdout);
    return status;
}

}  // namespace

int runServer(const ServerOptions& options) {
    std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);
    Game game;
    game.clock.source = readPlatformClock;

    if (const int code = netStartup(); code != 0) {
        std::printf("Error: startWinsock, error code: %ld\n", static_cast<long>(code));
        return leave(game, 1);
    }
    std::puts("Winsock started!");
    UdpSocket sock;
    if (!udpOpen(&sock)) {
        std::printf("Error: The socket could not be created, error code: %d\n", lastSocketError());
        return leave(game, 1);
    }
    std::puts("UDP socket is created!");
    if (!udpBind(sock, Address{options.bindIp, options.port})) {
        std::printf("Error: bind, error code: %d\n", lastSocketError());
        return leave(game, 1);
    }
    std::printf("Socket bound to port %u\n", static_cast<unsigned>(udpLocalPort(sock)));
    installStopHandler();

    Console console;
    console.quiet = options.quiet;
    uint8_t request[RECV_BUFFER_SIZE];
    Reply reply;
    while (!stopRequested()) {
        Address from;
        int got = udpReceive(sock, request, RECV_BUFFER_SIZE, &from, 0);
        if (got == UDP_WOULD_BLOCK) {
            std::fflush(stdout);
            got = udpReceive(sock, request, RECV_BUFFER_SIZE, &from, -1);
            if (got == UDP_WOULD_BLOCK) continue;
        }
        if (got < 0) {
            const int code = lastSocketError();
            std::printf("Error: recvfrom, error code: %d\n", code);
            if (isTransientSocketError(code)) continue;
            return leave(game, 1);
        }
        handleRequest(game, request, got, from, reply, console);
        writeConsole(console);
        if (reply.length == NO_REPLY) continue;
        if (!udpSend(sock, reply.bytes, reply.length, from)) {
            const int code = lastSocketError();
            std::printf("Error: sendto, error code: %d\n", code);
            if (!isTransientSocketError(code)) return leave(game, 1);
        }
    }
    releaseGame(game);
    std::puts("Server stopped");
    std::fflush(stdout);
    udpClose(sock);
    return 0;
}
