#pragma once
// Runs the real server binary as a child process and reads its console.
// SKIRMISH_SERVER, when set, is the command to run instead (words separated by
// spaces, e.g. an emulator and a Windows build).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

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
bool waitForOutput(ServerProcess& server, const std::string& needle, int timeoutMs);
// Starts the server on a free loopback port and returns that port (0 on failure).
uint16_t startOnFreePort(ServerProcess* server, const std::vector<std::string>& extraArgs = {});
// Waits for the process to end and returns its exit status (-1 on timeout).
int waitForExit(ServerProcess& server, int timeoutMs);
// Sends a signal, then waits for the exit status.
int stopServer(ServerProcess& server, int signal, int timeoutMs = 5000);
// Kills the process if it still runs.
void killServer(ServerProcess& server);
