/*
 * Starts a child process, waits for it within a time limit, copies out its results, then kills it.
 */
#include "tool_process.h"

#include "server_process.h"

ToolRun runTool(const std::string& path, const std::vector<std::string>& args, int timeoutMs) {
    ToolRun run;
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    ServerProcess process;
    // A failed start also yields status -1, like a time-out, but with both outputs empty.
    if (!startProcess(&process, words)) return run;
    run.status = waitForExit(process, timeoutMs);
    run.out = process.out;
    run.err = process.err;
    killServer(process);
    return run;
}
