#pragma once
// What a file the server keeps needs from the OS: replacing it whole, so that
// a crash leaves either the old file or the new one, never half of one; and
// the signal that asks for it to be read again (SIGHUP; none on Windows).
#include <string>
#include <string_view>

namespace skirmish {

// Writes text to a temporary file beside path, flushes it to the disk, then
// renames it over path. False, with the step and the OS's reason in *error.
bool replaceFile(const std::string& path, std::string_view text, std::string* error);

// From here on a reload signal sets a flag that reloadRequested() takes
// (true once per signal or burst of them). On Windows there is none: never true.
void installReloadHandler();
bool reloadRequested();

}  // namespace skirmish
