// skirmish-replay: a recorded match through the host again, its console
// printed, or with --check each reply held against the recorded one.
#include <cstdio>
#include <string>

#include "arguments/arguments.h"
#include "arguments/help_text.h"
#include "skirmish/version.h"
#include "tools/replay/replay.h"

namespace {

constexpr const char* USAGE =
    "usage: skirmish-replay FILE [--check] [--until SECONDS]\n"
    "Feeds the requests that skirmish-server --record FILE recorded through the server's rules at their "
    "recorded times, with the options the server ran with (from FILE.meta), and prints its console.\n"
    "  --check               compare each reply with the recorded one instead: prints 'replayed N requests: "
    "M of M replies identical', or the first difference (exit status 1)\n"
    "  --until SECONDS       stop that long after the start and print the match as it stands (not with "
    "--check)\n"
    "  --help                show this text\n"
    "  --version             show the version\n";

}  // namespace

// Exits with 0 when the replay ran, 1 when --check found a difference, and 2 when the arguments,
// the recording or its options cannot be used. The match console and the report go to standard
// output, problems and notes to standard error, so the output can be piped on its own.
int main(int argc, char** argv) {
    using namespace skirmish;
    OptionNames names;
    names.valued = {"--until"};
    names.flags = {"--check", "--help", "--version"};
    Arguments arguments;
    std::string error;
    ReplayOptions options;
    bool bad = !splitArguments(argc, argv, names, &arguments, &error);
    // Options act in the order given: "--help --until x" prints the help, while "--until x --help"
    // reports the bad time. The first error stops the loop, and the checks below skip once bad is
    // set, so that error is the one shown.
    for (const Arguments::Option& option : arguments.options) {
        if (bad) break;
        if (option.name == "--help") {
            std::fputs(fitHelpText(USAGE).c_str(), stdout);
            return 0;
        }
        if (option.name == "--version") {
            std::fputs("skirmish-replay " SKIRMISH_VERSION "\n", stdout);
            return 0;
        }
        if (option.name == "--check") options.check = true;
        // The lower bound of 0 keeps a given time apart from the default of -1, so untilSeconds >=
        // 0 means the option was used, here and in replayRecording.
        if (option.name == "--until" && !parseNumber(option.value, 0, 1e9, &options.untilSeconds)) {
            error = "bad time '" + option.value + "': expected seconds from 0";
            bad = true;
        }
    }
    if (!bad && options.check && options.untilSeconds >= 0) {
        error = "--until and --check do not go together: --check replays the whole recording, --until stops "
                "part way to show the match";
        bad = true;
    }
    // Checked after the loop, so --help and --version work without a recording.
    if (!bad && arguments.words.size() != 1) {
        error = arguments.words.empty() ? "no recording given" : "more than one recording given";
        bad = true;
    }
    if (bad) {
        std::fputs(usageErrorText("skirmish-replay", error).c_str(), stderr);
        return 2;
    }
    LoadedRecording recording;
    if (!loadRecording(arguments.words[0], &recording, &error)) {
        std::fprintf(stderr, "skirmish-replay: %s\n", error.c_str());
        return 2;
    }
    // Another build may answer otherwise: said on standard error, beside the outcome.
    if (recording.meta.start.version != SKIRMISH_VERSION) {
        std::fprintf(stderr, "skirmish-replay: recorded by skirmish-server %s, replayed by %s\n",
                     recording.meta.start.version.c_str(), SKIRMISH_VERSION);
    }
    for (const std::string& cut : recording.cuts) std::fprintf(stderr, "skirmish-replay: %s\n", cut.c_str());
    ReplayOutcome outcome;
    // Writes by length, because a string_view need not end in a terminator.
    const auto console = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    if (!replayRecording(recording, options, console, &outcome, &error)) {
        std::fprintf(stderr, "skirmish-replay: %s\n", error.c_str());
        return 2;
    }
    // With --check the replay kept the console quiet, so this report is all that reaches standard
    // output.
    if (options.check) std::fputs(checkReport(recording, outcome).c_str(), stdout);
    // A difference says it in its report; else it goes beside the outcome.
    if (const std::string note = operatorActionsNote(recording.meta); !note.empty() && !outcome.differs) {
        std::fprintf(stderr, "skirmish-replay: %s", note.c_str());
    }
    std::fflush(stdout);
    // differs is set only under --check, so a plain or --until replay that gets here exits with 0.
    return outcome.differs ? 1 : 0;
}
