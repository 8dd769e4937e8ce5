/*
 * Runs child processes by fork and exec, gathers what they print through non-blocking pipes and
 * waits for them against deadlines. Starting one fills a ServerProcess with its pid and the read
 * ends of its pipes; the waits then append to its out and err strings, and waitForExit reaps the
 * child and records its status. The waits keep reading because a child blocks once a pipe is full.
 * killServer belongs last, since it closes the read ends.
 */
#include "testkit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace skirmish {

namespace {

// The variable is split at whitespace with no regard for quotes, so a path with a space in it
// becomes two words. Unset and empty both fall back to the built-in path.
std::vector<std::string> serverCommand() {
    std::vector<std::string> words;
    if (const char* command = std::getenv("SKIRMISH_SERVER"); command != nullptr && *command != '\0') {
        std::istringstream in(command);
        for (std::string word; in >> word;) words.push_back(word);
    } else {
        words.push_back(SKIRMISH_SERVER_PATH);
    }
    return words;
}

// The steady clock keeps deadlines from moving when the wall clock is set.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Moves whatever the pipes hold into the strings; false once both are closed.
bool drain(ServerProcess& server, int timeoutMs) {
    pollfd fds[2] = {{server.outFd, POLLIN, 0}, {server.errFd, POLLIN, 0}};
    // A timeout counts as still open, which leaves it to the caller's deadline to end the wait.
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        if (!(fds[i].revents & (POLLIN | POLLHUP))) {
            open = true;
            continue;
        }
        char buf[4096];
        // At most 4096 bytes are taken from each pipe per call. A result of 0 is end of file and
        // leaves `open` as it was, so only both pipes ending makes the function return false.
        const ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? server.out : server.err).append(buf, static_cast<size_t>(got));
            open = true;
        } else if (got < 0 && errno == EAGAIN) {
            open = true;
        }
    }
    return open;
}

// Moves what the pipes hold right now into the strings, without waiting.
void drainNow(ServerProcess& server) {
    char buf[4096];
    // The read ends are non-blocking, so the loop stops at an empty pipe even while some process
    // still holds the write end.
    for (ssize_t got; (got = read(server.outFd, buf, sizeof buf)) > 0;) server.out.append(buf, static_cast<size_t>(got));
    for (ssize_t got; (got = read(server.errFd, buf, sizeof buf)) > 0;) server.err.append(buf, static_cast<size_t>(got));
}

}  // namespace

bool serverStopsOn(int signal) {
    const char* names = std::getenv("SKIRMISH_SERVER_STOP_SIGNALS");
    if (names == nullptr || *names == '\0') return signal == SIGINT || signal == SIGTERM;
    const std::string wanted = signal == SIGINT ? "INT" : signal == SIGTERM ? "TERM" : "";
    std::istringstream in(names);
    for (std::string name; in >> name;) {
        if (!wanted.empty() && name == wanted) return true;
    }
    return false;
}

bool startServer(ServerProcess* server, const std::vector<std::string>& args) {
    std::vector<std::string> words = serverCommand();
    // The arguments go after the command's own words, so with an emulator they still reach the
    // server.
    words.insert(words.end(), args.begin(), args.end());
    return startProcess(server, words);
}

namespace {

// Forks `words`; stdout goes to stdoutFd when it is given (>= 0), else to a pipe.
bool spawn(ServerProcess* server, std::vector<std::string> words, int stdoutFd) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return false;
    if (pipe(errPipe) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(stdoutFd >= 0 ? stdoutFd : outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> argv;
        // The pointers lead into `words`, the child's own copy, which stays in place until exec
        // replaces the process. execvp needs the null pointer at the end.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails. _exit leaves out the exit handlers and stdio buffers
        // inherited from the parent. The parent has already been told the start worked, so a
        // missing program shows up as exit status 127.
        _exit(127);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    server->pid = pid;
    server->outFd = outPipe[0];
    server->errFd = errPipe[0];
    return true;
}

uint16_t boundPortIn(const std::string& path) {
    std::ifstream in(path);
    const std::string marker = "Socket bound to port ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(marker, 0) == 0) return static_cast<uint16_t>(std::stoi(line.substr(marker.size())));
    }
    return 0;
}

}  // namespace

bool startProcess(ServerProcess* server, std::vector<std::string> words) { return spawn(server, std::move(words), -1); }

uint16_t startWithConsoleFile(ServerProcess* process, const std::vector<std::string>& words,
                              const std::string& stdoutPath, std::string* error) {
    // Truncating matters: a port line left from an earlier run would otherwise be taken for this
    // one's.
    const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        *error = "cannot write " + stdoutPath + ": " + std::strerror(errno);
        return 0;
    }
    const bool started = spawn(process, words, out);
    // The child has its own duplicate, so this one can go whether or not the start worked.
    close(out);
    if (!started) {
        *error = "cannot start " + words[0];
        return 0;
    }
    uint16_t port = 0;
    for (const int64_t deadline = nowMs() + EVENT_WAIT_MS; port == 0 && nowMs() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port = boundPortIn(stdoutPath);
    }
    if (port == 0) {
        *error = "no 'Socket bound to port' line from " + words[0];
        // SIGINT gives the process the chance to end by itself; killServer then forces it if it
        // has not, and closes the pipes.
        stopServer(*process, SIGINT);
        killServer(*process);
    }
    return port;
}

bool waitForOutput(ServerProcess& server, const std::string& needle, int timeoutMs) {
    return waitForCount(server, needle, 1, timeoutMs);
}

bool waitForCount(ServerProcess& server, const std::string& needle, size_t count, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    // The count covers everything gathered since the process started, so a needle printed before
    // this call counts too.
    while (countOf(server.out, needle) < count) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        // Waits in slices of at most 50 ms: with 120 ms left and no output, about 50, 50 and 20.
        if (!drain(server, static_cast<int>(left < 50 ? left : 50))) return countOf(server.out, needle) >= count;
    }
    return true;
}

uint16_t startOnFreePort(ServerProcess* server, const std::vector<std::string>& extraArgs) {
    // Port 0 has the system pick a free port, which is then read from the server's own output.
    std::vector<std::string> args = {"--port", "0", "--bind", "127.0.0.1"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!startServer(server, args)) return 0;
    const std::string marker = "Socket bound to port ";
    if (!waitForOutput(*server, marker)) return 0;
    const size_t at = server->out.find(marker) + marker.size();
    // The marker can arrive before all of the digits. Without waiting for the line's end, "41"
    // could be read where "41234" was being written.
    const int64_t deadline = nowMs() + EVENT_WAIT_MS;
    while (server->out.find('\n', at) == std::string::npos && nowMs() < deadline) drain(*server, 50);
    return static_cast<uint16_t>(std::atoi(server->out.c_str() + at));
}

int waitForExit(ServerProcess& server, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    while (true) {
        int status = 0;
        // WNOHANG returns at once, so the loop can go on emptying the pipes; a child stuck on a
        // full one would never exit.
        const pid_t done = waitpid(server.pid, &status, WNOHANG);
        if (done == server.pid) {
            // Everything the server wrote is in the pipes now. Read until they are
            // empty rather than closed: helper processes of an emulator (Wine's
            // wineserver and device hosts) may inherit and hold them open.
            drainNow(server);
            // Marks the child as reaped: from here stopServer returns the stored status and
            // killServer sends no signal to a pid the system may have given to another process.
            server.pid = -1;
            // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
            server.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return server.exitStatus;
        }
        // Tested after waitpid, so even a timeout of 0 notices a child that has already ended. On
        // a timeout the pid is kept, and the wait can be repeated.
        if (nowMs() >= deadline) return -1;
        drain(server, 20);
    }
}

int stopServer(ServerProcess& server, int signal, int timeoutMs) {
    if (server.pid <= 0) return server.exitStatus;
    kill(server.pid, signal);
    return waitForExit(server, timeoutMs);
}

void killServer(ServerProcess& server) {
    if (server.pid > 0) {
        kill(server.pid, SIGKILL);
        // The wait also reaps the child, which would otherwise remain as a zombie.
        waitForExit(server, EVENT_WAIT_MS);
    }
    if (server.outFd >= 0) close(server.outFd);
    if (server.errFd >= 0) close(server.errFd);
    // With -1 in both, a second call closes nothing.
    server.outFd = server.errFd = -1;
}

ToolRun runTool(const std::string& path, const std::vector<std::string>& args, int timeoutMs) {
    ToolRun run;
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    ServerProcess process;
    if (!startProcess(&process, words)) return run;
    run.status = waitForExit(process, timeoutMs);
    // Copied before the kill, so a tool that overran still yields what was read up to its
    // deadline, with status -1.
    run.out = process.out;
    run.err = process.err;
    killServer(process);
    return run;
}

}  // namespace skirmish
