/*
 * Formats the side file's lines, parses them back, and converts between clock readings and capture
 * time stamps. The formatters only return text ending in a newline; writing it is left to the
 * caller. The parser is one loop that picks a branch by the first word of each line, so a word
 * added to a formatter needs a branch there, or the file is refused as an unknown item. The clock
 * line joins the two halves: the conversions need its rate and start values, so a loader parses
 * the side file before it can place packets in time.
 */
#include "record/recording_meta.h"

#include <cfloat>
#include <charconv>
#include <sstream>

#include "arguments/arguments.h"
#include "platform/address_text.h"

namespace skirmish {

namespace {

// Compared with the whole first line, so any change here, the number included, makes the parser
// refuse files written before it.
constexpr const char* MAGIC = "skirmish-recording 1";
constexpr int64_t NS_PER_SECOND = 1000000000;

// Takes the next word, and fails both when the line has none left and when parseInteger refuses it
// for min to max.
bool wholeWord(std::istringstream& in, long long min, long long max, long long* out) {
    std::string word;
    return static_cast<bool>(in >> word) && parseInteger(word, min, max, out);
}

}  // namespace

std::string recordingMetaPath(const std::string& recording) { return recording + ".meta"; }

std::string recordingMetaHeader(const RecordingStart& start) {
    std::string text = std::string(MAGIC) + "\n";
    text += "version " + start.version + "\n";
    text += "started " + start.startedUtc + "\n";
    text += "clock " + std::to_string(start.ticksPerSecond) + " " + std::to_string(start.startReading) + " " +
            std::to_string(start.startWallNs) + "\n";
    text += "server " + hostText(start.server) + " " + std::to_string(start.server.port) + "\n";
    text += std::string("console_terminal ") + (start.consoleIsTerminal ? "1" : "0") + "\n";
    // Left out when zero: the parser then keeps the field's default of 0.
    if (start.bansInForce > 0) text += "bans " + std::to_string(start.bansInForce) + "\n";
    for (const NamedValue& option : start.options) {
        text += "option " + option.name + " ";
        if (const auto* number = std::get_if<int64_t>(&option.value)) {
            text += "i " + std::to_string(*number);
        } else if (const auto* on = std::get_if<bool>(&option.value)) {
            text += std::string("b ") + (*on ? "1" : "0");
        } else if (const auto* real = std::get_if<double>(&option.value)) {
            char digits[32];
            // Without a precision, to_chars gives the shortest digits that read back as the same
            // double, whatever the locale. It writes no terminating zero, hence the length taken
            // from written.ptr.
            const auto written = std::to_chars(digits, digits + sizeof digits, *real);
            text += "d " + std::string(digits, written.ptr);
        } else {
            text += "s " + std::get<std::string>(option.value);
        }
        text += "\n";
    }
    return text;
}

std::string recordingIdleTurnLine(Timestamp at) { return "turn " + std::to_string(at) + "\n"; }

std::string recordingEndLine(Timestamp at, int status) {
    return "end " + std::to_string(at) + " " + std::to_string(status) + "\n";
}

std::string recordingOperatorActionLine(Timestamp at, std::string_view action) {
    return "admin " + std::to_string(at) + " " + std::string(action) + "\n";
}

int64_t recordingWallNs(const RecordingStart& start, Timestamp reading) {
    // A nanosecond clock (the platform's on Linux) needs no scaling.
    if (start.ticksPerSecond == NS_PER_SECOND) return start.startWallNs + static_cast<int64_t>(reading - start.startReading);
    // Widened before subtracting, so a reading before the start gives a negative difference. The
    // product needs the width too: at 10,000,000 ticks a second, ticks times 1e9 would pass 64
    // bits after about 922 seconds.
    const __int128 ticks = static_cast<__int128>(reading) - static_cast<__int128>(start.startReading);
    return start.startWallNs + static_cast<int64_t>(ticks * NS_PER_SECOND / static_cast<__int128>(start.ticksPerSecond));
}

// The inverse of recordingWallNs, cutting fractions of a tick toward zero. At 10,000,000 ticks a
// second, 250 ticks after the start become 25000 ns, and 25000 ns become 250 ticks again. The
// reader compares the result with idle turns, which the side file holds as plain readings.
Timestamp recordingReading(const RecordingStart& start, int64_t wallNs) {
    const __int128 ns = static_cast<__int128>(wallNs) - start.startWallNs;
    return start.startReading +
           static_cast<Timestamp>(ns * static_cast<__int128>(start.ticksPerSecond) / NS_PER_SECOND);
}

// Fills a local RecordingMeta and moves it out only at the end, so a failure leaves *out
// untouched. Items may come in any order after the first line; a repeated option, turn or admin
// line adds an entry, while other repeated items replace the earlier value.
bool parseRecordingMeta(const std::string& text, RecordingMeta* out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    RecordingMeta meta;
    int number = 0;
    constexpr long long MAX_VALUE = INT64_MAX;
    while (std::getline(lines, line)) {
        ++number;
        const auto bad = [&](const char* why) {
            *error = "line " + std::to_string(number) + " '" + line + "': " + why;
            return false;
        };
        if (number == 1) {
            if (line != MAGIC) return bad("not a skirmish recording's side file");
            continue;
        }
        std::istringstream in(line);
        std::string key;
        in >> key;
        long long a = 0, b = 0, c = 0;
        RecordingStart& start = meta.start;
        if (key == "version") {
            in >> start.version;
        } else if (key == "started") {
            in >> start.startedUtc;
        } else if (key == "clock") {
            // The rate starts at 1 because recordingWallNs divides by it.
            if (!wholeWord(in, 1, MAX_VALUE, &a) || !wholeWord(in, 0, MAX_VALUE, &b) ||
                !wholeWord(in, 0, MAX_VALUE, &c)) {
                return bad("expected the clock's rate, its reading and the wall clock");
            }
            start.ticksPerSecond = static_cast<Timestamp>(a);
            start.startReading = static_cast<Timestamp>(b);
            start.startWallNs = c;
        } else if (key == "server") {
            std::string host;
            in >> host;
            if (!wholeWord(in, 0, 65535, &a) || !parseAddress(host, static_cast<uint16_t>(a), &start.server)) {
                return bad("expected an address and a port");
            }
        } else if (key == "console_terminal") {
            if (!wholeWord(in, 0, 1, &a)) return bad("expected 0 or 1");
            start.consoleIsTerminal = a == 1;
        } else if (key == "bans") {
            if (!wholeWord(in, 0, MAX_VALUE, &a)) return bad("expected a number of bans");
            start.bansInForce = a;
        } else if (key == "admin") {
            OperatorAction action;
            if (!wholeWord(in, 0, MAX_VALUE, &a) || !(in >> action.action)) {
                return bad("expected a clock reading and an action");
            }
            action.at = static_cast<Timestamp>(a);
            meta.operatorActions.push_back(std::move(action));
        } else if (key == "option") {
            NamedValue option;
            std::string type;
            in >> option.name >> type;
            std::string value;
            std::getline(in, value);
            // Only the separating space goes, so a string keeps its own spaces: "option name s  a
            // b" yields " a b", and nothing after the separator yields an empty string.
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            if (type == "i" && parseInteger(value, INT64_MIN, MAX_VALUE, &a)) {
                option.value = static_cast<int64_t>(a);
            } else if (type == "b" && (value == "0" || value == "1")) {
                option.value = value == "1";
            } else if (double real = 0; type == "d" && parseNumber(value, -DBL_MAX, DBL_MAX, &real)) {
                option.value = real;
            } else if (type == "s") {
                option.value = value;
            } else {
                return bad("expected a name, a type (i, b, d or s) and a value");
            }
            start.options.push_back(std::move(option));
        } else if (key == "turn") {
            if (!wholeWord(in, 0, MAX_VALUE, &a)) return bad("expected a clock reading");
            meta.idleTurns.push_back(static_cast<Timestamp>(a));
        } else if (key == "end") {
            if (!wholeWord(in, 0, MAX_VALUE, &a) || !wholeWord(in, 0, 255, &b)) {
                return bad("expected a clock reading and an exit status");
            }
            meta.ended = true;
            meta.endAt = static_cast<Timestamp>(a);
            // Fits an int, as the range above stops at 255.
            meta.status = static_cast<int>(b);
        } else if (!key.empty()) {
            return bad("unknown item");
        }
    }
    // Text without a single line never enters the loop, so the first-line check could not catch
    // it.
    if (number == 0) {
        *error = "empty side file";
        return false;
    }
    *out = std::move(meta);
    return true;
}

}  // namespace skirmish
