// Replacing a file through a temporary one and MoveFileEx, which replaces the
// old one in a single step; Windows has no reload signal.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/persist.h"

namespace skirmish {

namespace {

bool failWith(const std::string& step, const std::string& path, std::string* error) {
    *error = step + " '" + path + "': error code " + std::to_string(GetLastError());
    return false;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view text, std::string* error) {
    const std::string temporary = path + ".tmp";
    // Share mode 0 keeps others from opening the file while it is written; CREATE_ALWAYS empties a
    // leftover one.
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failWith("cannot create", temporary, error);
    DWORD written = 0;
    // Compared with the full size, so text too long for a DWORD, whose length the cast cuts,
    // counts as a failed write.
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                       written == text.size();
    const bool flushed = wrote && FlushFileBuffers(file) != 0;
    if (!wrote || !flushed) {
        // The message is built before the cleanup calls, which may replace the last error code.
        // The result is always false.
        const bool ok = failWith(wrote ? "cannot flush" : "cannot write", temporary, error);
        CloseHandle(file);
        DeleteFileA(temporary.c_str());
        return ok;
    }
    // The handle shares nothing, so the move would fail while it is open.
    CloseHandle(file);
    // Write-through makes the call wait until the move is on the disk, the part the folder's fsync
    // plays on POSIX.
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const bool ok = failWith("cannot rename " + temporary + " to", path, error);
        DeleteFileA(temporary.c_str());
        return ok;
    }
    return true;
}

void installReloadHandler() {}
bool reloadRequested() { return false; }

}  // namespace skirmish
