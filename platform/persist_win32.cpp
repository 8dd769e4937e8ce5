// The steps of a file's replacement on Windows (an exclusive create under a
// fresh name, _commit, MoveFileEx, which replaces the old file in a single
// step), the lock as a lock file opened unshared; Windows has no reload signal.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/persist.h"

namespace skirmish {

int FileSteps::create(const std::string& path, std::string* temporary) {
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()) + "-" + std::to_string(made.fetch_add(1));
        // _O_EXCL: CREATE_NEW, which fails on any name that exists.
        const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *temporary = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

long FileSteps::write(int fd, const char* data, size_t size) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
}
int FileSteps::flush(int fd) { return _commit(fd); }
int FileSteps::close(int fd) { return _close(fd); }

int FileSteps::rename(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return 0;
    errno = EACCES;
    return -1;
}

int FileSteps::syncFolder(const std::string&) { return 0; }  // MOVEFILE_WRITE_THROUGH has done it
void FileSteps::remove(const std::string& path) { DeleteFileA(path.c_str()); }

FileSteps& systemFileSteps() {
    static FileSteps steps;
    return steps;
}

FileLock::~FileLock() {
    if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
}

bool FileLock::acquire(const std::string& path, std::string* error) {
    const std::string name = path + ".lock";
    const HANDLE file =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *error = code == ERROR_SHARING_VIOLATION
                     ? "in use by another server (its lock file '" + name + "' is held)"
                     : "cannot open the lock file '" + name + "': error code " + std::to_string(code);
        return false;
    }
    handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(file));
    return true;
}

void installReloadHandler() {}
bool reloadRequested() { return false; }

}  // namespace skirmish
