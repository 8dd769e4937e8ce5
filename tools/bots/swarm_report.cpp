/*
 * Turns a swarm run's options, progress and result into text and returns it as strings, printing
 * nothing itself. While the run lasts there is a line per SwarmProgress; at the end the same
 * SwarmResult feeds either a table for reading or a JSON object for scripts. Both end forms share
 * the small helpers at the top for numbers and the server's name, and only the JSON goes through
 * the escaping helper. The functions keep no state between calls, so their order does not matter.
 */
#include "tools/bots/swarm_report.h"

#include <cstdio>
#include <vector>

#include "common/address.h"
#include "common/count_text.h"
#include "platform/address_text.h"

namespace skirmish {

namespace {

// The pattern must take exactly one double, since nothing else is passed on to snprintf. The text
// is cut to 63 characters, so patterns are kept to a number and its unit.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string serverText(const SwarmOptions& options) {
    Address literal;
    if (parseAddress(options.serverHost, options.serverPort, &literal)) return addressText(literal);
    return options.serverHost + ":" + std::to_string(options.serverPort);
}

std::string rateText(const SwarmOptions& options) {
    // A rate above zero is shown as such, 30 giving "30 Hz"; at zero or below the window describes
    // the sending instead, so a window of 4 gives "flat out, window 4".
    if (options.rateHz > 0) return format("%g Hz", options.rateHz);
    return "flat out, window " + std::to_string(options.window);
}

// Returns the text with its quotes, ready to stand as a JSON value. Quotes and backslashes get a
// backslash, and control characters become four-digit escapes: a newline comes out as a backslash
// and u000a, so the result stays on one line. Other bytes pass unchanged, so UTF-8 text stays
// UTF-8.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Six characters and the terminator need 7 of the 8 bytes. The test above goes through
            // unsigned char because a plain char may be signed: the bytes of a UTF-8 letter would
            // then be negative, count as below 0x20 and be escaped.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Coordinates with 9 significant digits, so each float reads back exactly.
std::string picturesJson(const std::vector<BotPicture>& pictures) {
    std::string out = "[";
    for (const BotPicture& picture : pictures) {
        // A size of 1 means that only the opening bracket is there, so the first picture gets no
        // comma.
        if (out.size() > 1) out += ",";
        out += "{\"id\":" + std::to_string(picture.id) + ",\"players\":[";
        for (size_t i = 0; i < picture.players.size(); ++i) {
            const SeenPlayer& p = picture.players[i];
            // The longest entry fits with room to spare: an id of up to 11 characters, "false",
            // three numbers of at most 15 characters each, such as -1.23456789e-38, and the
            // punctuation come to under 80.
            char entry[160];
            std::snprintf(entry, sizeof entry, "%s[%d,%s,%.9g,%.9g,%.9g]", i > 0 ? "," : "", p.id,
                          p.alive ? "true" : "false", static_cast<double>(p.x), static_cast<double>(p.y),
                          static_cast<double>(p.z));
            out += entry;
        }
        out += "]}";
    }
    return out + "]";
}

std::string viewFloorText(const SwarmResult& r) {
    std::string text = std::to_string(r.viewFloorReplies) + (r.viewFloorReplies == 1 ? " reply" : " replies");
    // The time is added only when it is above zero: 3 replies at 50 ms give "3 replies, 50.0 ms",
    // and without a time the comma goes too.
    if (r.viewFloorMs > 0) text += format(", %.1f ms", r.viewFloorMs);
    return text + " (a round of the others' entries)";
}

}  // namespace

std::string progressLine(const SwarmProgress& p) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%6.1fs  reports %8.0f/s  replies %8.0f/s  rtt p50 %7.1f us  p99 %7.1f us", p.elapsedSeconds,
                  p.reportsPerSecond, p.repliesPerSecond, p.roundTripP50Us, p.roundTripP99Us);
    std::string text = line;
    text += "  lost " + std::to_string(p.lost) + "  kills " + std::to_string(p.kills);
    if (p.violations > 0) text += "  VIOLATIONS " + std::to_string(p.violations);
    return text + "\n";
}

std::string foundAtStartLine(const SwarmOptions& options, const SwarmResult& r) {
    const int n = r.playersFoundAtStart;
    // Empty tells the caller that there is nothing to say. Otherwise the line has no newline at
    // its end, unlike progressLine's.
    if (n == 0) return "";
    std::string line = "the match already had " + std::to_string(n) + (n == 1 ? " player; " : " players; ");
    if (options.sharedMatch) return line + (n == 1 ? "it plays" : "they play") + " along (--shared)";
    return line + (n == 1 ? "it is" : "they are") + " left alone";
}

std::string summaryTable(const SwarmOptions& options, const SwarmResult& r) {
    // The rows are collected first and printed later because more are added below. "violations"
    // must stay the last of this list: the cheat row is put in just before it and the counts by
    // kind follow it. Losses are held as fractions, so 0.025 is shown as 2.5 %.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"bots joined", std::to_string(r.joined) + " of " + std::to_string(r.bots)},
        {"refused (server full)", std::to_string(r.refused)},
        {"join timeouts", std::to_string(r.joinTimeouts)},
        {"reports sent", std::to_string(r.reportsSent) + format("  (%.1f/s)", r.reportsPerSecond)},
        {"replies", std::to_string(r.replies) + format("  (%.1f/s)", r.repliesPerSecond)},
        {"round trip p50", format("%.1f us", r.roundTripP50Us)},
        {"round trip p99", format("%.1f us", r.roundTripP99Us)},
        {"round trip max", format("%.1f us", r.roundTripMaxUs)},
        {"round trips timed", std::to_string(r.roundTripSamples) + "  (" + std::to_string(r.roundTripsLeftOut) +
                                  " left out: reply matched ambiguously)"},
        {"lost", std::to_string(r.lost) + " of " + std::to_string(r.reportsSent) +
                     format("  (%.1f %%)", 100.0 * r.lostFraction)},
        {"late replies", std::to_string(r.lateReplies)},
        {"send failures", std::to_string(r.sendFailures)},
        {"shots", std::to_string(r.shots)},
        {"hits", std::to_string(r.hits)},
        {"kills", std::to_string(r.kills)},
        {"deaths", std::to_string(r.deaths)},
        {"respawns", std::to_string(r.respawns)},
        {"view age p50", format("%.1f ms", r.viewAgeP50Ms)},
        {"view age p99", format("%.1f ms", r.viewAgeP99Ms)},
        {"view age max", format("%.1f ms", r.viewAgeMaxMs)},
        {"view floor", viewFloorText(r)},
        {"bullet delay p50", format("%.1f ms", r.bulletDelayP50Ms)},
        {"bullet delay p99", format("%.1f ms", r.bulletDelayP99Ms)},
        {"bullets missing", r.bulletsChecked ? std::to_string(r.bulletsMissing) + " (of " +
                                                   countText(static_cast<uint64_t>(r.bulletsSeen), "bullet", "bullets") + " received)"
                                             : "not checked (no settle period)"},
        {"worst bot's loss", format("%.1f %%", 100.0 * r.worstBotLostFraction) +
                                 (r.worstLossBotId > 0 ? " (player " + std::to_string(r.worstLossBotId) + ")" : "")},
        {"violations", std::to_string(r.violations.total())},
    };
    if (r.cheat != CheatMode::None) {
        // Inserting at end() - 1 puts the row directly above the violations total. This has to
        // happen before the loop below, which appends rows after that total.
        rows.insert(rows.end() - 1, {"cheat", std::string(cheatModeName(r.cheat)) + " by player " +
                                                  std::to_string(r.cheaterId) + ", " +
                                                  std::to_string(r.cheatDatagrams) + " datagrams"});
    }
    for (int k = 0; k < VIOLATION_KINDS; ++k) {
        const auto kind = static_cast<Violation>(k);
        // Kinds with a count of 0 are left out here, while summaryJson lists them too. The two
        // extra spaces indent a kind under the total.
        if (r.violations.count(kind) > 0) rows.push_back({std::string("  ") + violationName(kind), std::to_string(r.violations.count(kind))});
    }
    // With a duration the heading gives the planned time; without one it gives the time the run
    // took, for example "until stopped (42.5 s)".
    std::string out = "skirmish-bots: " + std::to_string(r.bots) + " bots against " + serverText(options) + ", " +
                      rateText(options) + (options.durationSeconds > 0 ? format(", %g s", options.durationSeconds)
                                                   : format(", until stopped (%.1f s)", r.seconds)) + ", " +
                      std::to_string(options.threads) + (options.threads == 1 ? " loop\n" : " loops\n");
    for (const auto& [name, value] : rows) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-24s %s\n", name.c_str(), value.c_str());
        out += line;
    }
    if (options.sharedMatch) {
        out += "  (shared match: other swarms' players and hits are allowed)\n";
    } else if (!r.unknownPlayerCheck) {
        out += "  (unknown-player check off: some join went unanswered)\n";
    }
    if (r.cheat == CheatMode::Heal) {
        out += "  (cheat heal: player " + std::to_string(r.cheaterId) +
               "'s health checks allow for its heals, so its health may be over 100)\n";
    }
    for (const std::string& example : r.violations.examples) out += "  ! " + example + "\n";
    return out;  // the error, if any, is said once on standard error
}

std::string summaryJson(const SwarmOptions& options, const SwarmResult& r) {
    std::string out = "{";
    // Appends one member, with a comma unless it is the first. The value is written as it stands,
    // so it must already be valid JSON: free text has to go through jsonString, while numbers,
    // true, false and null are passed bare.
    const auto field = [&out](const char* name, const std::string& value) {
        if (out.size() > 1) out += ",";
        out.append("\"").append(name).append("\":").append(value);
    };
    const auto number = [](double value) { return format("%.3f", value); };
    const auto count = [](uint64_t value) { return std::to_string(value); };
    field("server", jsonString(serverText(options)));
    field("bots", count(static_cast<uint64_t>(r.bots)));
    field("rate_hz", number(options.rateHz));
    field("window", count(static_cast<uint64_t>(options.window)));
    field("threads", count(static_cast<uint64_t>(options.threads)));
    field("seconds", number(r.seconds));
    field("joined", count(static_cast<uint64_t>(r.joined)));
    field("refused", count(static_cast<uint64_t>(r.refused)));
    field("join_timeouts", count(static_cast<uint64_t>(r.joinTimeouts)));
    field("reports_sent", count(r.reportsSent));
    field("reports_per_second", number(r.reportsPerSecond));
    field("replies", count(r.replies));
    field("replies_per_second", number(r.repliesPerSecond));
    field("rtt_p50_us", number(r.roundTripP50Us));
    field("rtt_p99_us", number(r.roundTripP99Us));
    field("rtt_max_us", number(r.roundTripMaxUs));
    field("rtt_samples", count(r.roundTripSamples));
    field("rtt_left_out", count(r.roundTripsLeftOut));
    field("lost", count(r.lost));
    // Stays a fraction, where the table shows percent: 0.025 is written as 0.0250 here and as 2.5
    // % there.
    field("lost_fraction", format("%.4f", r.lostFraction));
    field("late_replies", count(r.lateReplies));
    field("send_failures", count(r.sendFailures));
    field("shots", count(r.shots));
    field("hits", count(r.hits));
    field("kills", count(r.kills));
    field("deaths", count(r.deaths));
    field("respawns", count(r.respawns));
    field("view_age_p50_ms", number(r.viewAgeP50Ms));
    field("view_age_p99_ms", number(r.viewAgeP99Ms));
    field("view_age_max_ms", number(r.viewAgeMaxMs));
    field("view_entries_dated", count(r.viewEntriesDated));
    field("view_entries_undated", count(r.viewEntriesUndated));
    field("view_floor_replies", count(static_cast<uint64_t>(r.viewFloorReplies)));
    field("view_floor_ms", number(r.viewFloorMs));
    field("bullet_delay_p50_ms", number(r.bulletDelayP50Ms));
    field("bullet_delay_p99_ms", number(r.bulletDelayP99Ms));
    field("bullet_delays_timed", count(r.bulletDelaysTimed));
    // null means that missing bullets were not checked, which a script must not read as a count of
    // 0.
    field("bullets_missing", r.bulletsChecked ? count(r.bulletsMissing) : "null");
    field("bullets_seen", count(r.bulletsSeen));
    // The settle time asked for in the options; settle_seconds further down comes from the result,
    // so the two can differ.
    field("settle_period_seconds", number(options.settleSeconds));
    field("worst_bot_lost_fraction", format("%.4f", r.worstBotLostFraction));
    field("worst_bot_id", count(static_cast<uint64_t>(r.worstLossBotId)));
    field("players_found_at_start", count(static_cast<uint64_t>(r.playersFoundAtStart)));
    field("unknown_player_check", r.unknownPlayerCheck ? "true" : "false");
    field("violations", count(r.violations.total()));
    std::string kinds = "{";
    for (int k = 0; k < VIOLATION_KINDS; ++k) {
        const auto kind = static_cast<Violation>(k);
        if (k > 0) kinds += ",";
        // Each kind gets its member even at a count of 0, so the set of keys is the same for every
        // run. The names are not escaped here and so must hold no quotes or backslashes.
        kinds.append("\"").append(violationName(kind)).append("\":").append(count(r.violations.count(kind)));
    }
    field("violation_counts", kinds + "}");
    std::string examples = "[";
    for (const std::string& example : r.violations.examples) {
        if (examples.size() > 1) examples += ",";
        examples += jsonString(example);
    }
    field("violation_examples", examples + "]");
    field("shared", options.sharedMatch ? "true" : "false");
    if (r.cheat == CheatMode::None) {
        field("cheat", "null");
    } else {
        field("cheat", "{\"mode\":" + jsonString(cheatModeName(r.cheat)) + ",\"id\":" + std::to_string(r.cheaterId) +
                           ",\"datagrams\":" + count(r.cheatDatagrams) + "}");
    }
    field("settle_seconds", number(r.settleSeconds));
    field("pictures", picturesJson(r.pictures));
    // An empty error becomes null and not an empty string, so a script can test for null alone.
    field("error", r.error.empty() ? "null" : jsonString(r.error));
    return out + "}\n";
}

}  // namespace skirmish
