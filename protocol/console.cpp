/*
 * Formats the game's event lines and appends them to the console's pending text, without writing
 * to any device. The frequent per-entry lines are assembled by hand in a stack buffer and dropped
 * when quiet is set, while the rarer ones go through a printf-style helper. Refusals are counted
 * against a limit per window, so endRejectedWindow has to be called regularly, or a reached limit
 * would hold back all later ones.
 */
#include "protocol/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/address_text.h"
#include "protocol/number_format.h"

namespace skirmish {

namespace {

#if defined(__GNUC__)
// Has the compiler check the arguments against the format, which is parameter 2, with the values
// starting at 3.
__attribute__((format(printf, 2, 3)))
#endif
void append(Console& console, const char* format, ...) {
    char line[512];  // three %f of the largest floats fit several times over
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length <= 0) return;
    // vsnprintf returns the length the full text would have needed, so a 600-byte result is cut to
    // the 511 bytes that were really stored.
    const size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    console.text.append(line, size);
}

}  // namespace

void printLine(Console& console, const char* text) {
    console.text += text;
    console.text += '\n';
}

namespace {

// Writes ",x,y,z\n" after `at` and appends the line.
void appendPosition(Console& console, char* line, char* at, float x, float y, float z) {
    for (const float value : {x, y, z}) {
        *at++ = ',';
        at = writeFixed6(at, value);
    }
    *at++ = '\n';
    // The length comes from the pointers, so the buffer needs no terminator, but `at` must point
    // into `line`.
    console.text.append(line, static_cast<size_t>(at - line));
}

// C0 controls, DEL and the C1 controls that terminals also act on.
bool isControlByte(uint8_t b) { return b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F); }

// Room for a prefix, two integers and three coordinates.
constexpr int ENTRY_LINE_MAX = 16 + 2 * 12 + 3 * (FIXED_TEXT_MAX + 1) + 1;

}  // namespace

// "%d,%c,%f,%f,%f\n"
void printPlayerEntry(Console& console, int id, int8_t state, float x, float y, float z) {
    if (console.quiet) return;
    char line[ENTRY_LINE_MAX];
    char* at = writeInt(line, id);
    *at++ = ',';
    *at++ = console.escapeControlBytes && isControlByte(static_cast<uint8_t>(state)) ? '?' : static_cast<char>(state);
    appendPosition(console, line, at, x, y, z);
}

// "send>%d,%d,%f,%f,%f\n" with the bullet tag read as a signed byte (-1)
void printBulletSent(Console& console, int owner, float x, float y, float z) {
    if (console.quiet) return;
    char line[ENTRY_LINE_MAX];
    // Copies 8 characters without the literal's terminator, so the owner's digits start at line +
    // 8.
    std::copy_n("send>-1,", 8, line);
    appendPosition(console, line, writeInt(line + 8, owner), x, y, z);
}

// "bullet>%d,%f,%f,%f\n"
void printBulletLogged(Console& console, int owner, float x, float y, float z) {
    if (console.quiet) return;
    char line[ENTRY_LINE_MAX];
    std::copy_n("bullet>", 7, line);
    appendPosition(console, line, writeInt(line + 7, owner), x, y, z);
}

// "%d -> %d \n"
void printHit(Console& console, int oldHealth, int newHealth) {
    if (console.quiet) return;
    char line[ENTRY_LINE_MAX];
    char* at = writeInt(line, oldHealth);
    std::copy_n(" -> ", 4, at);
    // The second number starts past the 4 characters of the arrow: 100 and 90 give "100 -> 90 \n",
    // 11 bytes in all.
    at = writeInt(at + 4, newHealth);
    std::copy_n(" \n", 2, at);
    console.text.append(line, static_cast<size_t>(at + 2 - line));
}

// Printed even when quiet is set, as are the other lines that do not report single entries.
void printNewPlayer(Console& console, int id) { append(console, "New player: %d\n", id); }

void printPlayerQuit(Console& console, int id) { append(console, "Player quit: %d\n", id); }

void printPlayerTimedOut(Console& console, int id) { append(console, "Player timed out: %d\n", id); }

void printBulletLogFull(Console& console, size_t released) {
    append(console, "Bullet log full: released %llu oldest bullets\n", static_cast<unsigned long long>(released));
}

// No line break follows, so the next text continues on the same line.
void printPing(Console& console) { console.text += "Ping"; }

void printRejectedV(Console& console, const char* request, const Address& from, const char* whyFormat, va_list args) {
    // Tested before any formatting, so a refusal over the limit costs one increment. With a limit
    // of 20, the 21st in a window is only counted.
    if (console.rejectedPerWindow > 0 && console.rejectedInWindow >= console.rejectedPerWindow) {
        ++console.rejectedLeftOut;
        return;
    }
    ++console.rejectedInWindow;
    char address[ADDRESS_TEXT_SIZE];
    formatAddress(from, address);
    char why[160];
    // Cuts the reason to 159 characters. It also uses up `args`, so the caller may only end the
    // list afterwards.
    std::vsnprintf(why, sizeof why, whyFormat, args);
    append(console, "Rejected %s from %s: %s\n", request, address, why);
}

void printRejected(Console& console, const char* request, const Address& from, const char* whyFormat, ...) {
    va_list args;
    va_start(args, whyFormat);
    printRejectedV(console, request, from, whyFormat, args);
    va_end(args);
}

void endRejectedWindow(Console& console) {
    if (console.rejectedLeftOut > 0) {
        append(console, "Rejected %llu more requests in the last second\n",
               static_cast<unsigned long long>(console.rejectedLeftOut));
    }
    // Both counts restart even when nothing was left out, so each window gets its full allowance.
    console.rejectedInWindow = 0;
    console.rejectedLeftOut = 0;
}

}  // namespace skirmish
