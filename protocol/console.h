#pragma once
// The console lines the game rules print. They collect here and the host writes
// them out in one go before it waits for the next datagram.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/address.h"

namespace skirmish {

constexpr int REJECTED_LINES_PER_SECOND = 20;

struct Console {
    std::string text;    // pending output; the host empties it
    bool quiet = false;  // leave out the per-entry lines (relayed entries, shots, hits)
    // A player must not drive the operator's terminal: while the console is a
    // terminal, a state character that is a control byte prints as '?'. Files
    // and pipes get every byte as it came.
    bool escapeControlBytes = false;
    // A flood of refused requests must not become a flood of console output:
    // at most this many Rejected lines per window (0: no limit); the host ends
    // a window every second and the rest are counted in one line.
    int rejectedPerWindow = REJECTED_LINES_PER_SECOND;
    int rejectedInWindow = 0;
    uint64_t rejectedLeftOut = 0;
};

// Prints "Rejected N more requests in the last second" when the window left
// lines out, and starts the next window.
void endRejectedWindow(Console& console);

void printLine(Console& console, const char* text);  // text and a line break
void printPlayerEntry(Console& console, int id, int8_t state, float x, float y, float z);
void printBulletSent(Console& console, int owner, float x, float y, float z);
void printBulletLogged(Console& console, int owner, float x, float y, float z);
void printHit(Console& console, int oldHealth, int newHealth);
void printNewPlayer(Console& console, int id);
void printPlayerQuit(Console& console, int id);
void printPlayerTimedOut(Console& console, int id);
void printPing(Console& console);
// "Bullet log full: released N oldest bullets"
void printBulletLogFull(Console& console, size_t released);
// "Rejected <request> from <a.b.c.d:port>: <why>", why formatted with its values.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void printRejected(Console& console, const char* request, const Address& from, const char* whyFormat, ...);
void printRejectedV(Console& console, const char* request, const Address& from, const char* whyFormat, va_list args);

}  // namespace skirmish
