#pragma once
// Runs one of the tools to its end and keeps what it printed.
#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // exit status; -1 when it did not end in time (it is killed)
    std::string out;
    std::string err;
};

ToolRun runTool(const std::string& path, const std::vector<std::string>& args, int timeoutMs);
