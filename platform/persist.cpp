// A file replaced whole through the OS's steps: the same order on every
// platform, so that what reaches the disk is the old file or the new one.
#include <cerrno>
#include <cstring>

#include "platform/persist.h"

namespace skirmish {

namespace {

bool failWith(const std::string& step, const std::string& path, int code, std::string* error) {
    *error = step + " '" + path + "': " + std::strerror(code);
    return false;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view text, std::string* error, FileSteps& steps) {
    std::string temporary;
    const int fd = steps.create(path, &temporary);
    if (fd < 0) return failWith("cannot create a temporary file beside", path, errno, error);
    const auto giveUp = [&](const char* step) {
        const int code = errno == 0 ? EIO : errno;
        steps.close(fd);
        steps.remove(temporary);
        return failWith(step, temporary, code, error);
    };
    size_t done = 0;
    while (done < text.size()) {
        errno = 0;
        const long n = steps.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;  // a write that takes nothing: the disk is full
            return giveUp("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    if (steps.flush(fd) != 0) return giveUp("cannot flush");
    if (steps.close(fd) != 0) {
        const int code = errno;
        steps.remove(temporary);
        return failWith("cannot close", temporary, code, error);
    }
    if (steps.rename(temporary, path) != 0) {
        const int code = errno;
        steps.remove(temporary);
        return failWith("cannot rename " + temporary + " to", path, code, error);
    }
    // The new file is whole on the disk; its name is once the folder is. A
    // folder that cannot be flushed (some file systems) leaves the rename to
    // the OS's own time.
    steps.syncFolder(folderOf(path));
    return true;
}

}  // namespace skirmish
