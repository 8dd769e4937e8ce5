// A file replaced whole: the order of the OS's steps, the old file kept whole
// when a write fails part way, a planted link never followed, and the lock
// that keeps a second server off a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/persist.h"
#include "tests/helpers/temp_files.h"

namespace skirmish {

namespace {

// The system's steps, each call written down; a write may be cut short.
class RecordedSteps : public FileSteps {
public:
    std::vector<std::string> calls;
    std::string temporary;
    long failWriteAfter = -1;  // bytes the first write takes before the disk is full; -1: never

    int create(const std::string& path, std::string* name) override {
        calls.emplace_back("create");
        const int fd = FileSteps::create(path, name);
        temporary = *name;
        return fd;
    }
    long write(int fd, const char* data, size_t size) override {
        calls.emplace_back("write");
        if (failWriteAfter < 0) return FileSteps::write(fd, data, size);
        if (failWriteAfter > 0) {
            const long part = FileSteps::write(fd, data, std::min(size, static_cast<size_t>(failWriteAfter)));
            failWriteAfter = 0;
            return part;
        }
        errno = ENOSPC;
        return -1;
    }
    int flush(int fd) override {
        calls.emplace_back("flush");
        return FileSteps::flush(fd);
    }
    int close(int fd) override {
        calls.emplace_back("close");
        return FileSteps::close(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        calls.emplace_back("rename " + std::string(from == temporary ? "temporary" : from) + " to " +
                           std::string(to));
        return FileSteps::rename(from, to);
    }
    int syncFolder(const std::string& folder) override {
        calls.emplace_back("sync folder " + folder);
        return FileSteps::syncFolder(folder);
    }
    void remove(const std::string& path) override {
        calls.emplace_back("remove " + std::string(path == temporary ? "temporary" : path));
        FileSteps::remove(path);
    }
};

// Written, flushed to the disk, then renamed, then the folder flushed: a
// power cut at any point leaves the old file or the new one.
TEST(ReplaceFile, WritesFlushesRenamesThenSyncsTheFolder) {
    TempPath file;
    writeText(file.path, "old\n");
    RecordedSteps steps;
    std::string error;
    ASSERT_TRUE(replaceFile(file.path, "new text\n", &error, steps)) << error;
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"create", "write", "flush", "close",
                                                     "rename temporary to " + file.path,
                                                     "sync folder " + file.folder.string()}));
    EXPECT_NE(steps.temporary, file.path);
    EXPECT_EQ(std::filesystem::path(steps.temporary).parent_path(), file.folder) << "beside it: one file system";
    EXPECT_EQ(fileText(file.path), "new text\n");
    EXPECT_TRUE(file.strays().empty());
}

// A disk that fills part way through: the old file whole, the temporary
// one gone, the error naming the step and the OS's reason.
TEST(ReplaceFile, AWriteCutShortLeavesTheOldFileWhole) {
    TempPath file;
    const std::string old = "203.0.113.0/24 0 the old file, whole\n";
    writeText(file.path, old);
    RecordedSteps steps;
    steps.failWriteAfter = 5;
    std::string error;
    EXPECT_FALSE(replaceFile(file.path, std::string(4096, 'x'), &error, steps));
    EXPECT_EQ(fileText(file.path), old);
    EXPECT_EQ(error.rfind("cannot write '" + steps.temporary + "': " + std::strerror(ENOSPC), 0), 0u) << error;
    EXPECT_EQ(steps.calls.back(), "remove temporary");
    EXPECT_TRUE(file.strays().empty());
}

#ifndef _WIN32  // links need a privilege there, and the lock's name is opened unshared
// Links planted in a folder others may write, under the names a temporary
// file could take, point at a file of someone else's: it is never written,
// and the ban file is a file of its own, not a link.
TEST(ReplaceFile, APlantedLinkIsNeverFollowed) {
    TempPath file;
    const std::string victim = (file.folder / "victim").string();
    writeText(victim, "someone else's\n");
    for (const char* name : {"bans.tmp", "bans.tmp-000000", "bans.new", "bans~"}) {
        std::filesystem::create_symlink(victim, file.folder / name);
    }
    std::string error;
    ASSERT_TRUE(replaceFile(file.path, "203.0.113.7/32 0\n", &error)) << error;
    EXPECT_EQ(fileText(victim), "someone else's\n");
    EXPECT_FALSE(std::filesystem::is_symlink(file.path));
    EXPECT_EQ(fileText(file.path), "203.0.113.7/32 0\n");
}

#endif

TEST(ReplaceFile, AFolderThatCannotBeWrittenIsNamed) {
    std::string error;
    EXPECT_FALSE(replaceFile("/nonexistent-skirmish/dir/bans", "x", &error));
    EXPECT_EQ(error, "cannot create a temporary file beside '/nonexistent-skirmish/dir/bans': " +
                         std::string(std::strerror(ENOENT)));
}

// Two servers on one file: the second is refused, naming it; once the first
// has let go, it may.
TEST(FileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    TempPath file;
    std::string error;
    auto first = std::make_unique<FileLock>();
    ASSERT_TRUE(first->acquire(file.path, &error)) << error;
    FileLock second;
    EXPECT_FALSE(second.acquire(file.path, &error));
    EXPECT_EQ(error, "in use by another server (its lock file '" + file.path + ".lock' is held)");
    first.reset();
    EXPECT_TRUE(second.acquire(file.path, &error)) << error;
}

#ifndef _WIN32
TEST(FileLock, ALinkPlantedAsTheLockIsRefused) {
    TempPath file;
    const std::string victim = (file.folder / "victim").string();
    writeText(victim, "someone else's\n");
    std::filesystem::create_symlink(victim, file.path + ".lock");
    FileLock lock;
    std::string error;
    EXPECT_FALSE(lock.acquire(file.path, &error));
    EXPECT_EQ(error.rfind("cannot open the lock file '" + file.path + ".lock': ", 0), 0u) << error;
}
#endif

}  // namespace

}  // namespace skirmish
