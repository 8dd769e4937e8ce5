/*
 * Replaces the results file with the host's results document and reports success or failure
 * through the notice sink.
 */
#include "server/results_file.h"

#include "platform/persist.h"

namespace skirmish {

void writeResultsFile(const ServerOptions& options, const Host& host, const NoticeSink& notices) {
    if (options.resultsFile.empty() || host.resultsDocument().empty()) return;
    std::string error;
    // A failed write ends in an Error notice alone; nothing is returned, so the caller cannot
    // tell.
    if (!replaceFile(options.resultsFile, host.resultsDocument(), &error)) {
        notices(LogLevel::Error, "results_unwritten", {{"path", options.resultsFile}, {"error", error}},
                "skirmish-server: cannot write the results to " + options.resultsFile + ": " + error);
        return;
    }
    notices(LogLevel::Info, "results_written", {{"path", options.resultsFile}},
            "skirmish-server: results written to " + options.resultsFile);
}

}  // namespace skirmish
