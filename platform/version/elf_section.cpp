#include "version/elf_section.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/native_path.h"
#include "base/unique_fd.h"

namespace platform::elf {

namespace {

constexpr std::uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX
constexpr std::uint32_t kNoBits = 8;              // SHT_NOBITS

// Random access to the file's bytes; every read is checked against the size first.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool ReadAt(std::uint64_t offset, std::size_t size, char* out) const = 0;

    // Compares size with what is left after offset, since offset + size could wrap around for
    // values taken from a header. With 100 bytes, offset 90 and size 20, the test is 20 <= 10 and
    // fails.
    bool Covers(std::uint64_t offset, std::uint64_t size) const {
        return offset <= Size() && size <= Size() - offset;
    }
};

// Views the caller's bytes without copying them, so the image must outlive the source.
class ImageSource : public Source {
  public:
    explicit ImageSource(std::string_view image) : image_(image) {}
    std::uint64_t Size() const override { return image_.size(); }
    bool ReadAt(std::uint64_t offset, std::size_t size, char* out) const override {
        if (!Covers(offset, size)) {
            return false;
        }
        std::memcpy(out, image_.data() + offset, size);
        return true;
    }

  private:
    std::string_view image_;
};

class FileSource : public Source {
  public:
    explicit FileSource(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        struct stat info {};
        // Only regular files: a FIFO or a device could block or never end.
        if (fd_.Valid() && fstat(fd_.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::uint64_t>(info.st_size);
            usable_ = true;
        }
    }

    bool usable() const { return usable_; }
    std::uint64_t Size() const override { return size_; }
    // The reader asks for many small pieces that lie close together (the section headers, the
    // names), so each read fills a window of the file and the pieces inside it come from there.
    bool ReadAt(std::uint64_t offset, std::size_t size, char* out) const override {
        if (!usable_ || !Covers(offset, size)) {
            return false;
        }
        if (size > kWindowSize) {
            return ReadFully(offset, size, out);
        }
        if (offset < window_start_ || offset + size > window_start_ + window_.size()) {
            std::uint64_t start = offset - offset % kWindowSize;
            // A piece that straddles two aligned windows gets a window starting at the piece
            // itself. For offset 16380 and size 64, the aligned start is 0 and 16444 lies past
            // 16384, so start becomes 16380.
            if (offset + size > start + kWindowSize) {
                start = offset;
            }
            window_.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - start)));
            if (!ReadFully(start, window_.size(), window_.data())) {
                // window_ was already resized for the new range while window_start_ still names
                // the old one, so keeping it would serve wrong bytes to a later read.
                window_.clear();
                return false;
            }
            window_start_ = start;
        }
        std::memcpy(out, window_.data() + (offset - window_start_), size);
        return true;
    }

  private:
    static constexpr std::size_t kWindowSize = 16 * 1024;

    bool ReadFully(std::uint64_t offset, std::size_t size, char* out) const {
        std::size_t done = 0;
        while (done < size) {
            ssize_t got =
                pread(fd_.Get(), out + done, size - done, static_cast<off_t>(offset + done));
            if (got <= 0) {
                return false;  // an error, or the file shrank under us
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    UniqueFd fd_;
    bool usable_ = false;
    std::uint64_t size_ = 0;
    // Cache behind the const ReadAt, covering the file from window_start_ for window_.size()
    // bytes. Reads change it, so threads must not share a FileSource without a lock.
    mutable std::string window_;
    mutable std::uint64_t window_start_ = 0;
};

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// Field positions of the two ELF classes.
struct Layout {
    std::size_t header_size;
    std::size_t shoff_at, shoff_width;
    std::size_t shentsize_at, shnum_at, shstrndx_at;
    std::size_t section_size;  // the smallest valid e_shentsize
    // word is the width of a section header's offset and size fields. The name field sits at
    // position 0 in both classes and so has no entry here.
    std::size_t type_at, offset_at, size_at, link_at, word;
};

// The values are matched to Layout's fields by position, so a field added or moved there must be
// changed in both rows too.
constexpr Layout kElf32{52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 4, 16, 20, 24, 4};
constexpr Layout kElf64{64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 4, 24, 32, 40, 8};

class Reader {
  public:
    explicit Reader(const Source& source) : source_(source) {}

    std::optional<std::string> Section(std::string_view name, std::size_t max_size) {
        if (!ReadHeader()) {
            return std::nullopt;
        }
        SectionHeader names;
        if (!SectionAt(string_table_index_, names)) {
            return std::nullopt;
        }
        for (std::uint64_t index = 0; index < count_; ++index) {
            SectionHeader section;
            if (!SectionAt(index, section)) {
                return std::nullopt;
            }
            // The first section with the name decides: if its contents are refused, the search
            // does not go on to another of the same name.
            if (HasName(names, section.name, name)) {
                return Contents(section, max_size);
            }
        }
        return std::nullopt;
    }

  private:
    bool ReadHeader() {
        char ident[16];
        if (!source_.ReadAt(0, sizeof ident, ident) || std::memcmp(ident,
                                                                   "\x7f"
                                                                   "ELF",
                                                                   4) != 0) {
            return false;
        }
        if (ident[4] != 1 && ident[4] != 2) {
            return false;
        }
        if (ident[5] != 1 && ident[5] != 2) {
            return false;
        }
        layout_ = ident[4] == 1 ? &kElf32 : &kElf64;
        big_endian_ = ident[5] == 2;
        // The header's length depends on the class byte, so it is read again in full once the
        // layout is known.
        if (!source_.ReadAt(0, layout_->header_size, header_)) {
            return false;
        }
        table_offset_ = Number(header_ + layout_->shoff_at, layout_->shoff_width);
        entry_size_ = Number(header_ + layout_->shentsize_at, 2);
        count_ = Number(header_ + layout_->shnum_at, 2);
        string_table_index_ = Number(header_ + layout_->shstrndx_at, 2);
        if (table_offset_ == 0 || entry_size_ < layout_->section_size) {
            return false;
        }
        // The order matters: the real count must be resolved first, and the division bounds it
        // before count_ * entry_size_ is computed, so the product cannot wrap. A 10000-byte file
        // with 64-byte entries allows at most 156 sections.
        return ResolveExtendedNumbering() && count_ > 0 && count_ <= source_.Size() / entry_size_ &&
               source_.Covers(table_offset_, count_ * entry_size_) && string_table_index_ < count_;
    }

    // With many sections the real count and name-table index live in section 0.
    bool ResolveExtendedNumbering() {
        if (count_ != 0 && string_table_index_ != kExtendedIndex) {
            return true;
        }
        SectionHeader first;
        // Reads section 0 directly, because SectionAt refuses every index while count_ is still 0.
        if (!ReadSectionHeader(table_offset_, first)) {
            return false;
        }
        if (count_ == 0) {
            count_ = first.size;
        }
        if (string_table_index_ == kExtendedIndex) {
            string_table_index_ = first.link;
        }
        return true;
    }

    bool SectionAt(std::uint64_t index, SectionHeader& section) const {
        // Steps by the file's own entry size, which may exceed the part that ReadSectionHeader
        // decodes.
        return index < count_ && ReadSectionHeader(table_offset_ + index * entry_size_, section);
    }

    bool ReadSectionHeader(std::uint64_t at, SectionHeader& section) const {
        // Large enough for the bigger section_size of the two layouts, 64 bytes.
        char raw[64];
        if (!source_.ReadAt(at, layout_->section_size, raw)) {
            return false;
        }
        section.name = static_cast<std::uint32_t>(Number(raw, 4));
        section.type = static_cast<std::uint32_t>(Number(raw + layout_->type_at, 4));
        section.offset = Number(raw + layout_->offset_at, layout_->word);
        section.size = Number(raw + layout_->size_at, layout_->word);
        section.link = static_cast<std::uint32_t>(Number(raw + layout_->link_at, 4));
        return true;
    }

    // Whether the name table holds `wanted` followed by a NUL at `at`, all inside the table.
    bool HasName(const SectionHeader& names, std::uint32_t at, std::string_view wanted) const {
        // The NUL is part of the comparison, so a search for ".text" does not accept ".text.hot".
        // Testing at > names.size first keeps the subtraction from wrapping.
        std::uint64_t length = wanted.size() + 1;
        if (names.type == kNoBits || at > names.size || length > names.size - at ||
            !source_.Covers(names.offset, names.size)) {
            return false;
        }
        std::string found(length, '\0');
        if (!source_.ReadAt(names.offset + at, found.size(), found.data())) {
            return false;
        }
        return found.back() == '\0' && std::string_view(found.data(), wanted.size()) == wanted;
    }

    std::optional<std::string> Contents(const SectionHeader& section, std::size_t max_size) const {
        // A SHT_NOBITS section states a size but has no bytes in the file. The size limit is
        // checked before the string is allocated.
        if (section.type == kNoBits || section.size > max_size ||
            !source_.Covers(section.offset, section.size)) {
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(section.size), '\0');
        if (!source_.ReadAt(section.offset, bytes.size(), bytes.data())) {
            return std::nullopt;
        }
        return bytes;
    }

    std::uint64_t Number(const char* at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Takes the most significant byte first in either order: the little-endian bytes 34 12
            // are read from index 1 down to 0 and give 0x1234. The cast to unsigned char keeps
            // bytes from 0x80 up from being sign-extended.
            std::size_t from = big_endian_ ? i : width - 1 - i;
            value = (value << 8) | static_cast<unsigned char>(at[from]);
        }
        return value;
    }

    const Source& source_;
    const Layout* layout_ = nullptr;
    bool big_endian_ = false;
    char header_[64] = {};
    std::uint64_t table_offset_ = 0;
    std::uint64_t entry_size_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t string_table_index_ = 0;
};

}  // namespace

std::optional<std::string> ReadSection(const std::string& path, std::string_view name,
                                       std::size_t max_size) {
    FileSource source(NativePath(path.c_str()));
    if (!source.usable()) {
        return std::nullopt;
    }
    // The Reader holds a reference to source, which lives until the return; the result owns its
    // bytes.
    return Reader(source).Section(name, max_size);
}

std::optional<std::string> ReadSectionFromImage(std::string_view image, std::string_view name,
                                                std::size_t max_size) {
    ImageSource source(image);
    return Reader(source).Section(name, max_size);
}

}  // namespace platform::elf
