#pragma once
// What the ban file's tests share: a fresh path in a folder of its own, a
// file's text, and a wait with a generous deadline.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace skirmish {

// A folder of its own (so a test can look for what was left in it), removed
// with what it holds; `path` a file in it.
struct TempPath {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("skirmish-bans-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string path = (folder / "bans").string();
    TempPath() { std::filesystem::create_directories(folder); }
    ~TempPath() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // The names in the folder other than the file and its lock.
    std::vector<std::string> strays() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "bans" && name != "bans.lock") found.push_back(name);
        }
        return found;
    }
};

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Waits, with a generous deadline, until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace skirmish
