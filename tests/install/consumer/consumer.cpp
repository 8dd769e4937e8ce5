// Uses the installed headers and libraries: decodes a reply (client library)
// and opens a socket (platform layer). Exit status 0 when both work.
#include <client/client.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    // A health notice (100) and one player entry: id 3, state 'w', at the origin.
    const std::vector<uint8_t> reply = {skirmish::TAG_HEALTH, 100, 0, 3, 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const skirmish::Result<skirmish::Update> update = skirmish::decodeUpdate(reply);
    if (!update || update->health != 100 || update->players.size() != 1 || update->players[0].id != 3) {
        std::fprintf(stderr, "consumer: decodeUpdate gave the wrong update: %s\n", update ? "" : update.error().c_str());
        return 1;
    }
    skirmish::Result<skirmish::Client> client = skirmish::Client::open("127.0.0.1", 1234);
    if (!client) {
        std::fprintf(stderr, "consumer: Client::open failed: %s\n", client.error().c_str());
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}
