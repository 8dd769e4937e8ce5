#pragma once
// What a file the server keeps needs from the OS: replacing it whole, so that
// a crash leaves either the old file or the new one, never half of one; a lock
// that keeps a second server off the same file; and the signal that asks for
// it to be read again (SIGHUP; none on Windows).
#include <cstddef>
#include <string>
#include <string_view>

namespace skirmish {

// The OS calls a file's replacement is made of, one each, so that a test can
// record their order or make one of them fail. Each returns what the OS call
// does (-1 with errno set on a failure; write: the bytes written).
class FileSteps {
public:
    virtual ~FileSteps() = default;
    // A new file in the folder of path, under a name no file had, created
    // exclusively (a link planted under any name is never followed); its name
    // in *temporary.
    virtual int create(const std::string& path, std::string* temporary);
    virtual long write(int fd, const char* data, size_t size);
    virtual int flush(int fd);  // to the disk
    virtual int close(int fd);
    virtual int rename(const std::string& from, const std::string& to);
    // The folder's entries to the disk, so that the rename is there too.
    virtual int syncFolder(const std::string& folder);
    virtual void remove(const std::string& path);
};
FileSteps& systemFileSteps();

// Writes text to a fresh temporary file beside path, flushes it to the disk,
// renames it over path and flushes the folder. False, with the step, the file
// and the OS's reason in *error; the old file is then left as it was.
bool replaceFile(const std::string& path, std::string_view text, std::string* error,
                 FileSteps& steps = systemFileSteps());

// An advisory lock on PATH.lock, held while the object lives (and released by
// the OS when the process ends, however it ends).
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    // False, with *error naming the lock file ("in use by another server
    // ..."), when another process (or another FileLock) holds it, or it
    // cannot be made.
    bool acquire(const std::string& path, std::string* error);

private:
    long long handle_ = -1;
};

// From here on a reload signal sets a flag that reloadRequested() takes
// (true once per signal or burst of them) instead of ending the process. On
// Windows there is none: never true.
void installReloadHandler();
bool reloadRequested();

}  // namespace skirmish
