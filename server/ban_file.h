#pragma once
// The ban file (--ban-file): one ban a line, "RANGE END REASON", RANGE as the
// admin API takes it (a range, an address, an endpoint such as
// 203.0.113.7:40001), END in whole seconds since 1970 UTC or 0 for a ban
// until lifted, the reason the rest of the line (it may be empty), held to the
// API's rules; blank lines and lines that start with '#' are left out.
// The server writes it whole at every change and reads it at start and on a
// reload signal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ban_list.h"

namespace skirmish {

// The last second of the year 9999 UTC: the latest end a line may give.
constexpr int64_t MAX_BAN_END = 253402300799;

struct StoredBan {
    BanRange range;
    int64_t endsAt = 0;  // seconds since 1970 UTC; 0: until lifted
    std::string reason;
};

// The file's text read into bans. False on a line that is not a ban, with
// *error naming the file and the line ("ban file 'PATH' line 3: ...").
bool parseBanFile(std::string_view text, const std::string& path, std::vector<StoredBan>* bans, std::string* error);
// A reading of the host's clock and of the wall clock at one moment, by which
// the file's ends become the host's.
struct ClockPair {
    Timestamp hostNow = 0;
    int64_t wallMs = 0;  // milliseconds since 1970 UTC
    Timestamp ticksPerSecond = 1;
};
// The bans in force of those read (those over at `at` left out), with room
// to grow. An end past what the host's clock holds (years past 2500 on a
// clock of nanoseconds) is in force as long as the clock runs.
void loadBans(const std::vector<StoredBan>& stored, const ClockPair& at, BanList* bans);
// The text of the file that holds these bans, with its header comment.
std::string banFileText(const std::vector<StoredBan>& bans);
// One ban's line, appended.
void appendBanLine(std::string& text, const StoredBan& ban);
// The file read and parsed; a file that does not exist holds no bans (it is
// made at the first change). False, with *error, on a file that cannot be
// read or holds a bad line.
bool readBanFile(const std::string& path, std::vector<StoredBan>* bans, std::string* error);

}  // namespace skirmish
