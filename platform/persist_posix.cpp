// The steps of a file's replacement on POSIX (mkostemp's exclusive create,
// fsync, rename(2), which is atomic on one file system), the lock through
// flock(2), and SIGHUP as the reload signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/persist.h"

namespace skirmish {

namespace {

// A signal handler may write this type without tearing. It holds no count, so several signals
// before the next check merge into one.
volatile sig_atomic_t reloadFlag = 0;

void onReloadSignal(int) { reloadFlag = 1; }

}  // namespace

int FileSteps::create(const std::string& path, std::string* temporary) {
    // mkostemp opens with O_CREAT | O_EXCL: a name that exists, a link
    // included, is never opened, and another random name is tried.
    std::string name = path + ".tmp-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0) *temporary = buffer.data();
    return fd;
}

long FileSteps::write(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
int FileSteps::flush(int fd) { return fsync(fd); }
int FileSteps::close(int fd) { return ::close(fd); }
int FileSteps::rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

int FileSteps::syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int synced = fsync(fd);
    ::close(fd);
    return synced;
}

void FileSteps::remove(const std::string& path) { unlink(path.c_str()); }

FileSteps& systemFileSteps() {
    static FileSteps steps;
    return steps;
}

FileLock::~FileLock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileLock::acquire(const std::string& path, std::string* error) {
    const std::string name = path + ".lock";
    // O_NOFOLLOW: a link planted as the lock's name is refused, not followed.
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot open the lock file '" + name + "': " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        *error = code == EWOULDBLOCK ? "in use by another server (its lock file '" + name + "' is held)"
                                     : "cannot lock '" + name + "': " + std::strerror(code);
        return false;
    }
    handle_ = fd;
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
