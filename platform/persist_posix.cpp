// Replacing a file through a temporary one and rename(2), which is atomic on
// one file system; SIGHUP as the reload signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/persist.h"

namespace skirmish {

namespace {

// A signal handler may write this type without tearing. It holds no count, so several signals
// before the next check merge into one.
volatile sig_atomic_t reloadFlag = 0;

void onReloadSignal(int) { reloadFlag = 1; }

// Reads errno, so cleanup that can change errno must save and restore it before calling this.
// Returns false so that callers can return the result directly.
bool failWith(const std::string& step, const std::string& path, std::string* error) {
    *error = step + " '" + path + "': " + std::strerror(errno);
    return false;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view text, std::string* error) {
    const std::string temporary = path + ".tmp";
    // O_TRUNC empties a temporary file left by an earlier crash.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failWith("cannot create", temporary, error);
    size_t done = 0;
    // A write may take only part: of 10000 bytes, after 4096 the next call starts at offset 4096
    // with 5904 left. Empty text skips the loop and gives an empty file.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = errno;
            close(fd);
            unlink(temporary.c_str());
            errno = code;
            return failWith("cannot write", temporary, error);
        }
        done += static_cast<size_t>(n);
    }
    // Must come before the rename, or a crash could leave the new name on disk without its
    // contents.
    if (fsync(fd) != 0) {
        const int code = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = code;
        return failWith("cannot flush", temporary, error);
    }
    if (close(fd) != 0) return failWith("cannot close", temporary, error);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        errno = code;
        return failWith("cannot rename " + temporary + " to", path, error);
    }
    // The rename itself is on the disk once the folder is.
    const size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", "/etc/a.txt" gives "/etc".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    // Best effort: path already names the new file, so a failure here doesn't change the result.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void installReloadHandler() {
    struct sigaction action {};
    action.sa_handler = onReloadSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

bool reloadRequested() {
    if (reloadFlag == 0) return false;
    // Cleared before the caller acts, so a signal during its reload yields another true.
    reloadFlag = 0;
    return true;
}

}  // namespace skirmish
