#pragma once
// The console lines the game rules print. They collect here and the host writes
// them out in one go before it waits for the next datagram.
#include <cstdint>
#include <string>

#include "platform/address.h"

struct Console {
    std::string text;    // pending output; the host empties it
    bool quiet = false;  // leave out the per-entry lines (relayed entries, shots, hits)
};

void printLine(Console& console, const char* text);  // text and a line break
void printPlayerEntry(Console& console, int id, int8_t state, float x, float y, float z);
void printBulletSent(Console& console, int owner, float x, float y, float z);
void printBulletLogged(Console& console, int owner, float x, float y, float z);
void printHit(Console& console, int oldHealth, int newHealth);
void printNewPlayer(Console& console, int id);
void printPlayerQuit(Console& console, int id);
void printPing(Console& console);
// "Rejected <request> from <a.b.c.d:port>: <why>", why formatted with its values.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void printRejected(Console& console, const char* request, const Address& from, const char* whyFormat, ...);
