/*
 * Runs a server as a child process and learns its port from its console file. startChild redirects
 * the output, forks and polls the file through boundPort; stopChild interrupts the process, reaps
 * it and clears the pid.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

uint16_t boundPort(const std::string& path) {
    std::ifstream in(path);
    const std::string marker = "Socket bound to port ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(marker, 0) == 0) return static_cast<uint16_t>(std::stoi(line.substr(marker.size())));
    }
    return 0;
}

}  // namespace

bool startChild(Child* child, const std::vector<std::string>& command, const std::string& consolePath,
                std::string* error) {
    const int out = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        *error = "cannot write " + consolePath;
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        std::vector<std::string> words = command;
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // Takes a path, as PATH is not searched, and returns only on failure. _exit then ends the
        // copy without flushing stdio buffers inherited from the parent.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    child->pid = pid;
    child->consolePath = consolePath;
    // Polls for about two seconds, and only while port is 0, so the caller must pass a fresh
    // Child.
    for (int i = 0; i < 200 && child->port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        child->port = boundPort(consolePath);
    }
    if (child->port == 0) {
        *error = "no 'Socket bound to port' line from " + command[0];
        stopChild(*child);
        return false;
    }
    return true;
}

int stopChild(Child& child) {
    // kill() with 0 or -1 would signal a whole group of processes, not one child.
    if (child.pid <= 0) return -1;
    kill(child.pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = -1;
            // Death by a signal maps to 128 plus its number, so SIGKILL gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child.pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    return 128 + SIGKILL;
}
