// Reads the files of /proc, /sys, /etc and /usr under one root folder: "/" on a live machine, a
// fake tree in tests. Every read is bounded, refuses anything but a regular file and never
// blocks, so no file the plug-in meets can crash or hang it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::detection {

// What tells one version of a file from another without reading it: a file replaced by renaming
// another over it has a new inode, one written in place a new size or change times.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// A name in a folder, with the inode the folder's listing gives for it.
struct FolderEntry {
    std::string name;
    std::uint64_t inode = 0;
};

class DeviceMemo;
class MissingPaths;

class FileReader {
  public:
    static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;

    // An empty root or "/" reads the live machine. With a memo, what a device's entry shows
    // that cannot change is read once per device (see DeviceMemo); a tree whose entries may
    // come back with an inode used before must have none. With `missing`, paths of the kernel's
    // trees found missing are not looked for again while it stays so (the live machine only).
    explicit FileReader(std::string root, DeviceMemo* memo = nullptr,
                        MissingPaths* missing = nullptr);

    bool IsLive() const { return root_.empty(); }
    // Given memos: what has not changed since an earlier detection need not be asked again.
    bool Remembers() const { return memo_ != nullptr; }
    // The path on disk of an absolute path of the tree.
    std::string Resolve(std::string_view path) const;

    // The file's bytes, at most `limit` of them; none when it is missing, unreadable or not a
    // regular file. With a `stop` text, reading ends once the bytes read hold it (the kernel
    // then need not write out the rest of a generated file).
    std::optional<std::string> Read(std::string_view path, std::size_t limit = kDefaultLimit,
                                    std::string_view stop = {}) const;
    // The first line of the file without surrounding blanks; empty when there is none.
    std::string ReadLine(std::string_view path) const;
    // Hands the file's first `limit` bytes to `take` in pieces that each end just after a
    // `separator` (the last at the file's end), read through one buffer that grows only for a
    // piece longer than it. False, with nothing handed, when Read would give none.
    bool ReadPieces(std::string_view path, std::size_t limit, std::string_view separator,
                    const std::function<void(std::string_view)>& take) const;
    bool Exists(std::string_view path) const;
    // None when the path names nothing.
    std::optional<FileStamp> Stamp(std::string_view path) const;
    // The names in a folder, in natural order ("card2" before "card10"); empty when missing.
    std::vector<std::string> List(std::string_view folder) const;
    // The same, with each name's inode.
    std::vector<FolderEntry> Entries(std::string_view folder) const;
    // ReadLine and Exists of `name` inside the folder's entry, for what cannot change while the
    // device behind the entry is there.
    std::string FixedLine(std::string_view folder, const FolderEntry& entry,
                          std::string_view name) const;
    bool FixedExists(std::string_view folder, const FolderEntry& entry,
                     std::string_view name) const;
    // The last part of a symbolic link's target (a driver's name); empty when not a link.
    std::string LinkName(std::string_view path) const;

  private:
    std::optional<std::string> Fixed(
        std::string_view folder, const FolderEntry& entry, std::string_view name,
        const std::function<std::optional<std::string>(const std::string& path)>& read) const;

    bool KnownMissing(std::string_view path) const;
    // After a failed call on the path: keeps it when errno says it does not exist.
    void NoteFailure(std::string_view path) const;

    std::string root_;
    DeviceMemo* memo_;
    MissingPaths* missing_;
};

}  // namespace kvo::detection
