#pragma once
// A server process for one benchmark row: started with its console going to a
// file, found on its port, stopped with SIGINT.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct Child {
    pid_t pid = -1;
    std::string consolePath;
    uint16_t port = 0;
};

// Starts `command` with stdout to consolePath and waits for its
// "Socket bound to port N" line. False (with the reason in error) on failure.
bool startChild(Child* child, const std::vector<std::string>& command, const std::string& consolePath,
                std::string* error);
// SIGINT, then waits; SIGKILL after a few seconds. Returns the exit status.
int stopChild(Child& child);
