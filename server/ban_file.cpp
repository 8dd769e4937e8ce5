/*
 * Converts bans between the file's text, StoredBan records and the BanList the host checks.
 * Reading goes from readBanFile through parseBanFile to parseLine for each line, and the first bad
 * line fails the whole file. loadBans then turns ends in wall-clock seconds into ticks of the
 * host's clock. Writing uses banFileText and appendBanLine, whose lines parseLine can read back.
 */
#include "server/ban_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>

namespace skirmish {

namespace {

constexpr size_t MAX_BAN_FILE_BYTES = 64 * 1024 * 1024;  // far past a million bans

// Cuts the next word off the front of *rest, leaving the separator after it in place: "A 0 two
// words" gives "A" and leaves " 0 two words". The word is a view into the caller's text, not a
// copy.
std::string_view firstWord(std::string_view* rest) {
    const size_t start = rest->find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        *rest = {};
        return {};
    }
    rest->remove_prefix(start);
    const size_t end = rest->find_first_of(" \t");
    const std::string_view word = rest->substr(0, end);
    rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
    return word;
}

bool parseLine(std::string_view line, StoredBan* ban, std::string* why) {
    std::string_view rest = line;
    const std::string_view range = firstWord(&rest);
    if (!parseBanRange(range, &ban->range, why)) return false;
    const std::string_view end = firstWord(&rest);
    const auto [at, ec] = std::from_chars(end.data(), end.data() + end.size(), ban->endsAt);
    // from_chars stops at the first character it cannot use, so "12x" yields 12 without an error;
    // only the check that it reached the word's end turns it down.
    if (end.empty() || ec != std::errc() || at != end.data() + end.size() || ban->endsAt < 0 ||
        ban->endsAt > MAX_BAN_END) {
        *why = "no end after the range (whole seconds since 1970 UTC up to the year 9999's last, " +
               std::to_string(MAX_BAN_END) + ", or 0 until lifted)";
        return false;
    }
    const size_t reason = rest.find_first_not_of(" \t");
    // The rest is taken whole, not word by word, so a reason keeps its inner and trailing spaces.
    ban->reason = reason == std::string_view::npos ? std::string() : std::string(rest.substr(reason));
    std::string problem;
    if (!banReasonAcceptable(ban->reason, &problem)) {
        *why = "the reason " + problem;
        return false;
    }
    return true;
}

}  // namespace

bool parseBanFile(std::string_view text, const std::string& path, std::vector<StoredBan>* bans, std::string* error) {
    // Filled apart from *bans, so that a bad line leaves the caller's list as it was.
    std::vector<StoredBan> read;
    int number = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in an error matches the line an editor
        // shows.
        ++number;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        StoredBan ban;
        std::string why;
        if (!parseLine(line, &ban, &why)) {
            *error = "ban file '" + path + "' line " + std::to_string(number) + ": " + why;
            return false;
        }
        read.push_back(std::move(ban));
    }
    *bans = std::move(read);
    return true;
}

std::string banFileText(const std::vector<StoredBan>& bans) {
    std::string text =
        "# skirmish-server bans, written by the server: RANGE END REASON\n"
        "# END is in seconds since 1970 UTC, 0 for a ban until lifted. Edit, then send SIGHUP.\n";
    for (const StoredBan& ban : bans) appendBanLine(text, ban);
    return text;
}

void appendBanLine(std::string& text, const StoredBan& ban) {
    text += banRangeText(ban.range);
    text += ' ';
    text += std::to_string(ban.endsAt);
    if (!ban.reason.empty()) {
        text += ' ';
        text += ban.reason;
    }
    text += '\n';
}

void loadBans(const std::vector<StoredBan>& stored, const ClockPair& at, BanList* bans) {
    bans->clear();
    // One tick of headroom below the type's largest value; ends too far off are held to this.
    const Timestamp latest = std::numeric_limits<Timestamp>::max() - 1;
    for (const StoredBan& ban : stored) {
        if (ban.endsAt != 0 && ban.endsAt * 1000 <= at.wallMs) continue;  // over
        Timestamp until = BAN_FOREVER;
        if (ban.endsAt != 0) {
            // Worked out in floating point because milliseconds times ticks can overflow 64 bits:
            // the year 9999 on a nanosecond clock would. With 500 ms left at 1000 ticks a second
            // this gives 500 ticks.
            const auto ticks = static_cast<long double>(ban.endsAt * 1000 - at.wallMs) / 1000.0L *
                               static_cast<long double>(at.ticksPerSecond);
            // Compared with the room left above hostNow before adding, so the sum cannot overflow.
            // Rounding up keeps a ban from ending a fraction of a tick early.
            until = ticks >= static_cast<long double>(latest - at.hostNow)
                        ? latest
                        : at.hostNow + static_cast<Timestamp>(std::ceil(ticks));
        }
        bans->add(Ban{ban.range, until, ban.reason});
    }
    bans->roomToGrow();
}

bool readBanFile(const std::string& path, std::vector<StoredBan>* bans, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (errno == ENOENT) {
            bans->clear();
            return true;
        }
        *error = "ban file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t got = 0;
    // Reading stops once the text passes the limit, so an oversized file costs at most one buffer
    // more than the limit in memory.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= MAX_BAN_FILE_BYTES) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "ban file '" + path + "': cannot be read";
        return false;
    }
    if (text.size() > MAX_BAN_FILE_BYTES) {
        *error = "ban file '" + path + "': longer than " + std::to_string(MAX_BAN_FILE_BYTES) + " bytes";
        return false;
    }
    return parseBanFile(text, path, bans, error);
}

}  // namespace skirmish
