#include "tool_process.h"

#include <fcntl.h>
#include <unistd.h>

#include "server_process.h"

ToolRun runTool(const std::string& path, const std::vector<std::string>& args, int timeoutMs) {
    ToolRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    // The server's process handling reads both pipes while it waits for the exit.
    ServerProcess process;
    process.pid = pid;
    process.outFd = outPipe[0];
    process.errFd = errPipe[0];
    run.status = waitForExit(process, timeoutMs);
    run.out = process.out;
    run.err = process.err;
    killServer(process);
    return run;
}
