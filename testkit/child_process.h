#pragma once
// Child processes for the tests and the benchmarks: the real server binary or
// a tool, with its output read through pipes or sent to a file.
// SKIRMISH_SERVER, when set, is the server command to run instead (words
// separated by spaces, e.g. an emulator and a Windows build).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace skirmish {

// How long a test waits for what it checks. Every wait ends as soon as its event
// comes, so only a failing test waits this long; a slow, busy machine never does.
constexpr int EVENT_WAIT_MS = 15000;

struct ServerProcess {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string out;  // standard output so far
    std::string err;  // standard error so far
    int exitStatus = -1;
};

// True when the server under test stops cleanly on this signal. By default it
// does on SIGINT and SIGTERM; SKIRMISH_SERVER_STOP_SIGNALS (names such as
// "INT TERM") narrows that for a server that takes fewer, e.g. a Windows build
// under Wine, which gets SIGINT as the console's Ctrl+C and has no SIGTERM.
bool serverStopsOn(int signal);
// Starts the server with these arguments.
bool startServer(ServerProcess* server, const std::vector<std::string>& args);
// Starts any command (its first word is looked up on PATH), reading its output the same way.
bool startProcess(ServerProcess* server, std::vector<std::string> words);
// Reads output until `needle` appears in standard output; false on timeout or exit.
bool waitForOutput(ServerProcess& server, const std::string& needle, int timeoutMs = EVENT_WAIT_MS);
// Reads output until `needle` appears `count` times in standard output; false on timeout or exit.
bool waitForCount(ServerProcess& server, const std::string& needle, size_t count, int timeoutMs = EVENT_WAIT_MS);
// Starts the server on a free loopback port and returns that port (0 on failure).
uint16_t startOnFreePort(ServerProcess* server, const std::vector<std::string>& extraArgs = {});
// Waits for the process to end and returns its exit status (-1 on timeout).
int waitForExit(ServerProcess& server, int timeoutMs);
// Sends a signal, then waits for the exit status.
int stopServer(ServerProcess& server, int signal, int timeoutMs = EVENT_WAIT_MS);
// Kills the process if it still runs.
void killServer(ServerProcess& server);

// Starts `words` with standard output to the file at stdoutPath (a console that
// may grow faster than a pipe is read) and waits for its "Socket bound to
// port N" line. The port, or 0 with the reason in error.
uint16_t startWithConsoleFile(ServerProcess* process, const std::vector<std::string>& words,
                              const std::string& stdoutPath, std::string* error);

// How often `needle` occurs in `text` (console lines of one kind).
inline size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// A tool run to its end, with what it printed.
struct ToolRun {
    int status = -1;  // exit status; -1 when it did not end in time (it is killed)
    std::string out;
    std::string err;
};
ToolRun runTool(const std::string& path, const std::vector<std::string>& args, int timeoutMs);

}  // namespace skirmish
