// The floors of the README: a file includes only headers of its own folder or
// of folders on lower floors, and no chain of includes comes back to where it
// started. Every folder that holds sources must have a floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace skirmish {

namespace {

namespace fs = std::filesystem;

const fs::path ROOT = SKIRMISH_SOURCE_DIR;

// Folder -> floor, from the README's table ("| 3 | `protocol/` |"): a row
// that starts with its floor's number, its folders each in backquotes with a
// closing slash.
std::map<std::string, int> floorsOf(const std::string& readme) {
    std::map<std::string, int> floors;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        const size_t numberEnd = line.find(" |", 2);
        if (numberEnd == std::string::npos || numberEnd == 2) continue;
        const std::string number = line.substr(2, numberEnd - 2);
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        const int floor = std::stoi(number);
        for (size_t open = line.find('`', numberEnd); open != std::string::npos; open = line.find('`', open + 1)) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string word = line.substr(open + 1, close - open - 1);
            const bool folder = word.size() > 1 && word.back() == '/' &&
                                word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_/") == std::string::npos &&
                                word.find('/') == word.size() - 1;
            if (folder) floors[word.substr(0, word.size() - 1)] = floor;
            open = close;
        }
    }
    return floors;
}

bool isSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".c";
}

// Every source under the root's folders (the build trees and hidden ones left out).
std::vector<fs::path> sources() {
    std::vector<fs::path> found;
    for (const auto& top : fs::directory_iterator(ROOT)) {
        const std::string name = top.path().filename().string();
        if (!top.is_directory() || name.front() == '.' || name.rfind("build", 0) == 0) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
            if (entry.is_regular_file() && isSource(entry.path())) found.push_back(entry.path());
        }
    }
    return found;
}

// The quoted includes of a file: `#include "path"`, spaces allowed around the '#'.
std::vector<std::string> includesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#') continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
        at = line.find_first_not_of(" \t", at + 7);
        if (at == std::string::npos || line[at] != '"') continue;
        const size_t close = line.find('"', at + 1);
        if (close != std::string::npos) found.push_back(line.substr(at + 1, close - at - 1));
    }
    return found;
}

std::string topFolder(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// What an include names: a file beside the includer, or a path from the root.
std::string resolve(const fs::path& includer, const std::string& include) {
    const fs::path beside = includer.parent_path() / include;
    if (fs::exists(beside)) return fs::relative(beside, ROOT).lexically_normal().generic_string();
    if (fs::exists(ROOT / include)) return include;
    return {};
}

}  // namespace

TEST(Floors, EveryIncludeRunsToItsOwnFolderOrALowerFloor) {
    std::ifstream readme(ROOT / "README.md");
    ASSERT_TRUE(readme) << "cannot read " << (ROOT / "README.md");
    const std::map<std::string, int> floors = floorsOf(std::string(std::istreambuf_iterator<char>(readme), {}));
    ASSERT_FALSE(floors.empty()) << "the README has no table of floors";
    std::set<std::string> unplaced;
    for (const fs::path& file : sources()) {
        const std::string relative = fs::relative(file, ROOT).generic_string();
        const std::string own = topFolder(relative);
        const auto ownFloor = floors.find(own);
        if (ownFloor == floors.end()) {
            unplaced.insert(own);
            continue;
        }
        for (const std::string& include : includesOf(file)) {
            if (include.find('/') == std::string::npos) continue;  // beside the includer
            const std::string target = topFolder(include);
            if (target == own) continue;
            const auto targetFloor = floors.find(target);
            if (targetFloor == floors.end()) continue;  // a path within the includer's own include directories
            EXPECT_LT(targetFloor->second, ownFloor->second)
                << relative << " (floor " << ownFloor->second << ") includes " << include << " (floor "
                << targetFloor->second << ")";
        }
    }
    EXPECT_TRUE(unplaced.empty()) << "folders with sources but no floor in the README: " << [&] {
        std::string names;
        for (const std::string& name : unplaced) names += name + "/ ";
        return names;
    }();
}

TEST(Floors, NoChainOfIncludesRunsInACircle) {
    std::map<std::string, std::vector<std::string>> graph;
    for (const fs::path& file : sources()) {
        const std::string relative = fs::relative(file, ROOT).generic_string();
        std::vector<std::string>& edges = graph[relative];
        for (const std::string& include : includesOf(file)) {
            const std::string target = resolve(file, include);
            if (!target.empty()) edges.push_back(target);
        }
    }
    // Depth first, each file's state: absent (unseen), 1 (on the path), 2 (done).
    std::map<std::string, int> state;
    std::vector<std::string> path;
    std::string circle;
    std::function<void(const std::string&)> visit = [&](const std::string& file) {
        state[file] = 1;
        path.push_back(file);
        for (const std::string& next : graph[file]) {
            if (!circle.empty()) break;
            if (state[next] == 1) {
                for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) circle += *at + " -> ";
                circle += next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[file] = 2;
    };
    for (const auto& [file, edges] : graph) {
        if (state[file] == 0 && circle.empty()) visit(file);
    }
    EXPECT_EQ(circle, "") << "an include circle";
}

}  // namespace skirmish
