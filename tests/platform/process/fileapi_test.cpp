/*
 * Checks the POSIX versions of the Win32 file calls against a real file system: where temp files
 * go, which permissions new folders and files get, and which paths and handles are refused. The
 * tests work in a temporary folder and look at results through std::filesystem, lstat or a plain
 * read, so a call's own return value is not the only evidence. The temp path tests change TMPDIR,
 * which is shared by the whole process, and hold a guard that puts it back.
 */
#include "process/fileapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "process/handleapi.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kvo::testing::ReadFileText;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask 07777
// keeps the sticky and set-id bits beside the permissions; a failed lstat leaves the zeroed
// struct, giving 0.
mode_t Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Restores TMPDIR when the test ends.
class TempDirVariable {
  public:
    TempDirVariable() {
        const char* value = std::getenv("TMPDIR");
        // Copied into a string because the pointer from getenv may stop being valid once setenv
        // changes the variable. An empty optional records that it was unset, which differs from
        // being set to empty.
        saved_ = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    ~TempDirVariable() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

  private:
    std::optional<std::string> saved_;
};

// GetTempPathA returns the length without the NUL when the path fits, and otherwise the size it
// needs. A result below size therefore means success; the other case becomes text such as "needs
// 10", so one string comparison covers both.
std::string TempPath(DWORD size = 1000) {
    std::string buffer(size, '\0');
    DWORD length = GetTempPathA(size, buffer.data());
    return length < size ? buffer.substr(0, length) : "needs " + std::to_string(length);
}

TEST(FileApiTest, TempPathComesFromTmpdirWhenAbsolute) {
    TempDirVariable restore;
    struct Case {
        const char* pins;
        const char* tmpdir;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {"unset gives /tmp", nullptr, "/tmp/"},
        {"a slash is appended", "/var/tmp", "/var/tmp/"},
        {"no second slash", "/var/tmp/", "/var/tmp/"},
        {"a relative folder is not trusted", "relative/tmp", "/tmp/"},
        {"empty is unset", "", "/tmp/"},
    };
    for (const Case& test : cases) {
        if (test.tmpdir == nullptr) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", test.tmpdir, 1);
        }
        EXPECT_EQ(TempPath(), test.expected) << test.pins;
    }
    setenv("TMPDIR", "/var/tmp", 1);
    // "/var/tmp/" has 9 characters, and the NUL makes 10, which does not fit in 5.
    EXPECT_EQ(TempPath(5), "needs 10") << "the size needed, NUL included";
}

// A folder that another user could rename a private folder out of is not used: the prefix's own
// temp folder is, as Windows gives each user a temp folder of their own.
TEST(FileApiTest, TempPathIsOnlyWhereNoOtherUserCanSwapAFolder) {
    TempDirVariable restore;
    kvo::testing::TempPrefix prefix;
    kvo::testing::TempDir dir;
    // Canonical because the expected text is compared character by character, and a link in the
    // prefix's path would otherwise make equal folders look different.
    const std::string own = fs::canonical(prefix.path()).string() + "/temp/";
    struct Case {
        const char* pins;
        fs::perms mode;
        bool by_another_user;  // needs root to hand the folder over
        bool used;
    };
    const Case cases[] = {
        {"writable by all without the sticky bit", fs::perms(0777), false, false},
        {"writable by its group without the sticky bit", fs::perms(0770), false, false},
        {"writable by all, the sticky bit keeps each to their own", fs::perms(01777), false, true},
        {"writable by its owner alone", fs::perms(0755), false, true},
        {"owned by another user", fs::perms(0755), true, false},
    };
    for (const Case& test : cases) {
        // Only root may give a folder to another user, so this case is skipped for ordinary users
        // while the rest still run.
        if (test.by_another_user && geteuid() != 0) {
            continue;
        }
        const fs::path shared = dir.path() / "shared";
        // Starts from a new folder so that no mode or owner carries over from the case before.
        fs::remove_all(shared);
        fs::create_directory(shared);
        // Set in a separate step because the umask would take bits away from a mode given at
        // creation.
        fs::permissions(shared, test.mode);
        if (test.by_another_user) {
            ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        }
        setenv("TMPDIR", shared.c_str(), 1);
        EXPECT_EQ(TempPath(), test.used ? fs::canonical(shared).string() + "/" : own) << test.pins;
    }
    EXPECT_EQ(Mode(own), 0700u) << "the prefix's own is private";
    // A folder on the way that others may change spoils what lies below it too.
    const fs::path below = dir.path() / "shared" / "below";
    // The last case may have left the folder with another owner, so it is built again. Only the
    // parent is then opened to all: the folder named by TMPDIR keeps its ordinary mode, and the
    // fallback must come from checking its ancestors.
    fs::remove_all(dir.path() / "shared");
    fs::create_directories(below);
    fs::permissions(dir.path() / "shared", fs::perms(0777));
    setenv("TMPDIR", below.c_str(), 1);
    EXPECT_EQ(TempPath(), own);
}

TEST(FileApiTest, DirectoryIsPrivateAndNeverAnExistingOne) {
    kvo::testing::TempDir dir;
    fs::path made = dir.path() / "made";
    ::umask(0);  // even with nothing masked, the folder stays private
    EXPECT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    ::umask(022);
    // With the umask at 0 during creation, these bits can come only from the call itself. The
    // umask is put back first, which does not alter a folder that already exists.
    EXPECT_EQ(Mode(made), 0700u);
    EXPECT_FALSE(CreateDirectoryA(made.c_str(), nullptr)) << "exists already";
    fs::create_directory_symlink(made, dir.path() / "link");
    EXPECT_FALSE(CreateDirectoryA((dir.path() / "link").c_str(), nullptr)) << "a link";
    EXPECT_TRUE(RemoveDirectoryA(made.c_str()));
    EXPECT_FALSE(fs::exists(made));
}

TEST(FileApiTest, WritesAPrivateRunnableFileThroughABackslashPath) {
    kvo::testing::TempDir dir;
    // A backslash is an ordinary character in a POSIX file name. Finding the file later as
    // "program" inside the folder shows that it was taken as a separator.
    std::string path = dir.path().string() + "\\program";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The explicit length keeps the NUL and what follows it: 9 characters for the first line, 2
    // for \r\n, 1 for the NUL and 6 for "binary" make 18.
    const std::string bytes("#!/bin/sh\r\n\0binary", 18);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file)) << "a closed handle is no longer ours";
    EXPECT_EQ(ReadFileText(dir.path() / "program"), bytes)
        << "byte for byte, no newline translation";
    EXPECT_EQ(Mode(dir.path() / "program"), 0700u);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(fs::exists(dir.path() / "program"));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
}

TEST(FileApiTest, CreateAlwaysTruncatesAndCreateNewRefusesAnExistingFile) {
    kvo::testing::TempDir dir;
    fs::path path = dir.path() / "file";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the file is reopened. It is longer than "new", so a missing truncation would leave a visible
    // tail.
    std::ofstream(path) << "a much longer earlier content";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(file, "new", 3, nullptr, nullptr));
    CloseHandle(file);
    EXPECT_EQ(ReadFileText(path), "new");
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(FileApiTest, NeverWritesThroughASymbolicLink) {
    kvo::testing::TempDir dir;
    fs::path target = dir.path() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir.path() / "link");
    // Both dispositions are tried since they refuse for different reasons: CREATE_NEW because the
    // name is taken, CREATE_ALWAYS although it accepts an existing regular file. Following the
    // link in the latter case would empty the target.
    for (DWORD disposition : {CREATE_ALWAYS, CREATE_NEW}) {
        EXPECT_EQ(CreateFileA((dir.path() / "link").c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                              0, nullptr),
                  INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(ReadFileText(target), "keep");
}

TEST(FileApiTest, RefusesHandlesThatAreNotFiles) {
    // The address of a local gives a pointer that is neither null nor INVALID_HANDLE_VALUE, so a
    // check for those two values alone would not refuse it.
    int not_a_handle = 0;
    EXPECT_FALSE(WriteFile(&not_a_handle, "x", 1, nullptr, nullptr));
    EXPECT_FALSE(CloseHandle(&not_a_handle));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

}  // namespace
