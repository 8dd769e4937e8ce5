#include "protocol/console.h"

#include <cstdarg>
#include <cstdio>

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void append(Console& console, const char* format, ...) {
    char line[512];  // three %f of the largest floats fit several times over
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length <= 0) return;
    const size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    console.text.append(line, size);
}

}  // namespace

void printLine(Console& console, const char* text) {
    console.text += text;
    console.text += '\n';
}

void printPlayerEntry(Console& console, int id, int8_t state, float x, float y, float z) {
    if (console.quiet) return;
    append(console, "%d,%c,%f,%f,%f\n", id, static_cast<unsigned char>(state), static_cast<double>(x),
           static_cast<double>(y), static_cast<double>(z));
}

void printBulletSent(Console& console, int owner, float x, float y, float z) {
    if (console.quiet) return;
    append(console, "send>%d,%d,%f,%f,%f\n", -1, owner, static_cast<double>(x), static_cast<double>(y),
           static_cast<double>(z));
}

void printBulletLogged(Console& console, int owner, float x, float y, float z) {
    if (console.quiet) return;
    append(console, "bullet>%d,%f,%f,%f\n", owner, static_cast<double>(x), static_cast<double>(y),
           static_cast<double>(z));
}

void printHit(Console& console, int oldHealth, int newHealth) {
    if (console.quiet) return;
    append(console, "%d -> %d \n", oldHealth, newHealth);
}

void printNewPlayer(Console& console, int id) { append(console, "New player: %d\n", id); }

void printPlayerQuit(Console& console, int id) { append(console, "Player quit: %d\n", id); }

void printPing(Console& console) { console.text += "Ping"; }

void printRejected(Console& console, const char* request, const Address& from, const char* whyFormat, ...) {
    char address[ADDRESS_TEXT_SIZE];
    formatAddress(from, address);
    char why[160];
    va_list args;
    va_start(args, whyFormat);
    std::vsnprintf(why, sizeof why, whyFormat, args);
    va_end(args);
    append(console, "Rejected %s from %s: %s\n", request, address, why);
}
