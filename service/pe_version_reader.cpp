/*
 * Finds one string, such as a version, in the version resource of a Windows program held in
 * memory. PeFile walks the resource directory to the version data, then ReadBlock() and Child() go
 * down the nested blocks to the wanted table and name. Reads go through PeImage, and a broken
 * structure raises OutOfBounds, which Read() turns into an empty result. Positions are 64-bit file
 * offsets, so sums of the file's 16-bit and 32-bit fields can't wrap.
 */
#include "pe_version_reader.h"

#include <cstdint>
#include <utility>

#include "pe_image.h"

namespace kvo::service {

namespace {

constexpr std::uint32_t kVersionType = 16;  // RT_VERSION
// The high bit of an entry's offset field says that it leads to another directory; the other 31
// bits are the offset.
constexpr std::uint32_t kSubdirectory = 0x80000000u;
constexpr int kDirectoryDepth = 3;  // type, name, language

using OutOfBounds = PeImage::OutOfBounds;

// Holds a reference to the image, so the image must outlive it; Read() declares them in that
// order.
class PeFile {
  public:
    explicit PeFile(const PeImage& image)
        : image_(image),
          resource_address_(image.DataDirectory(PeImage::kResourceDirectory).address) {}

    // The file offset of a virtual address, inside the raw data of its section.
    std::uint64_t Offset(std::uint32_t address) const {
        for (const PeImage::Section& section : image_.Sections()) {
            std::uint64_t start = section.address;
            // Only addresses backed by raw data count. With a section at 0x3000, raw offset 0x1200
            // and raw size 0x400, address 0x3010 gives 0x1210, while 0x3400 is already outside.
            if (address >= start && address - start < section.raw_size) {
                std::uint64_t offset = std::uint64_t{section.raw_offset} + (address - start);
                // Checks the first byte only; a caller that reads more has to check its own range,
                // as VersionData() does.
                image_.Need(offset, 1);
                return offset;
            }
        }
        throw OutOfBounds();
    }

    // The version resource's data: its file offset and size.
    std::pair<std::uint64_t, std::uint32_t> VersionData() const {
        // An address of zero means that the image has no resources.
        if (resource_address_ == 0) {
            throw OutOfBounds();
        }
        std::uint64_t root = Offset(resource_address_);
        std::uint64_t directory = root;
        std::uint32_t wanted = kVersionType;
        for (int level = 0; level < kDirectoryDepth; ++level) {
            std::uint32_t entry = Entry(directory, wanted);
            bool subdirectory = (entry & kSubdirectory) != 0;
            // Offsets within the tree count from the resource root, not from the directory that
            // holds the entry.
            std::uint64_t target = root + (entry & ~kSubdirectory);
            if (level + 1 < kDirectoryDepth) {
                if (!subdirectory) {
                    throw OutOfBounds();
                }
                directory = target;
                wanted = 0;  // any name, any language: the first
            } else {
                if (subdirectory) {
                    throw OutOfBounds();
                }
                // The leaf holds a virtual address followed by a size. Unlike the offsets in the
                // tree, that address has to go through the section table.
                std::uint64_t data = Offset(image_.U32(target));
                std::uint32_t size = image_.U32(target + 4);
                image_.Need(data, size);
                return {data, size};
            }
        }
        throw OutOfBounds();
    }

  private:
    // The offset field of the directory's entry with id `wanted`, or of its first entry for 0.
    std::uint32_t Entry(std::uint64_t directory, std::uint32_t wanted) const {
        // The header is 16 bytes and ends with two counts, named entries and then those with an
        // id; the 8-byte entries follow in one array. Named entries have the high bit set in their
        // first field, so they can't match the version type.
        std::uint32_t count = image_.U16(directory + 12) + image_.U16(directory + 14);
        // Covers the whole array before the walk, so an overlong count fails at once.
        image_.Need(directory + 16, std::uint64_t{count} * 8);
        for (std::uint32_t n = 0; n < count; ++n) {
            std::uint64_t at = directory + 16 + std::uint64_t{n} * 8;
            if (wanted == 0 || image_.U32(at) == wanted) {
                return image_.U32(at + 4);
            }
        }
        throw OutOfBounds();
    }

    const PeImage& image_;
    std::uint32_t resource_address_ = 0;
};

// One block of the version data: wLength, wValueLength, wType, a UTF-16 key, its value (aligned to
// 4 bytes) and its children (each aligned to 4 bytes), all inside [start, end).
struct Block {
    std::uint64_t start;
    std::uint64_t end;
    std::u16string key;
    std::uint64_t value;  // offset of the value
    std::uint32_t value_length;
    std::uint32_t type;  // 1: text, value_length in characters
    // May lie past `end` through alignment when there are no children; the loop in Child() then
    // doesn't start.
    std::uint64_t children;
};

// Rounds up to a multiple of 4: 45 becomes 48, and 48 stays.
std::uint64_t Align4(std::uint64_t at) {
    return (at + 3) & ~std::uint64_t{3};
}

// `limit` is the end of the enclosing block, so a child can't reach beyond its parent.
Block ReadBlock(const PeImage& image, std::uint64_t at, std::uint64_t limit) {
    Block block{};
    std::uint32_t length = image.U16(at);
    // The three 16-bit fields take 6 bytes, so a smaller length can't be a block. Refusing it also
    // keeps Child() from standing still on a length of zero.
    if (length < 6 || at + length > limit) {
        throw OutOfBounds();
    }
    block.start = at;
    block.end = at + length;
    block.value_length = image.U16(at + 2);
    block.type = image.U16(at + 4);
    std::uint64_t cursor = at + 6;
    for (;;) {
        // The key has no length field, so the search for its terminator is held inside the block.
        if (cursor + 2 > block.end) {
            throw OutOfBounds();
        }
        char16_t c = static_cast<char16_t>(image.U16(cursor));
        cursor += 2;
        if (c == 0) {
            break;
        }
        block.key += c;
    }
    block.value = Align4(cursor);
    // Text counts its value in UTF-16 units, other types in bytes: a length of 8 means 16 bytes
    // for type 1 and 8 bytes for type 0.
    std::uint64_t value_bytes =
        block.type == 1 ? std::uint64_t{block.value_length} * 2 : block.value_length;
    if (block.value + value_bytes > block.end) {
        throw OutOfBounds();
    }
    block.children = Align4(block.value + value_bytes);
    return block;
}

// Ignores case for ASCII letters only, so the table "040904b0" also matches "040904B0".
bool KeyIs(const std::u16string& key, std::string_view wanted) {
    if (key.size() != wanted.size()) {
        return false;
    }
    for (std::size_t n = 0; n < key.size(); ++n) {
        char16_t a = key[n];
        char16_t b = static_cast<unsigned char>(wanted[n]);
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char16_t>(a - 'A' + 'a');
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<char16_t>(b - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

// The child of `parent` named `key`. Each step moves forward by a block's length of at least 6
// bytes, so the walk ends.
std::optional<Block> Child(const PeImage& image, const Block& parent, std::string_view key) {
    // Fewer than 6 bytes left can't hold a block header and are taken as padding. A damaged child
    // throws from ReadBlock() rather than being skipped, which ends the whole lookup.
    for (std::uint64_t at = parent.children; at + 6 <= parent.end;) {
        Block child = ReadBlock(image, at, parent.end);
        if (KeyIs(child.key, key)) {
            return child;
        }
        at = Align4(child.end);
    }
    return std::nullopt;
}

// Ends at the first NUL or after value_length units, whichever comes first. Each unit outside
// ASCII becomes one '?', so a character stored as a surrogate pair gives two.
std::string TextValue(const PeImage& image, const Block& block) {
    std::string text;
    for (std::uint32_t n = 0; n < block.value_length; ++n) {
        std::uint32_t c = image.U16(block.value + std::uint64_t{n} * 2);
        if (c == 0) {
            break;
        }
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
}

}  // namespace

// Looks at the two-letter signature only, so true doesn't mean that the image can be parsed.
bool PeVersionReader::IsPeImage(std::string_view image) {
    return image.starts_with("MZ");
}

std::optional<std::string> PeVersionReader::Read(std::string_view bytes, std::string_view table,
                                                 std::string_view name) {
    if (!IsPeImage(bytes)) {
        return std::nullopt;
    }
    try {
        const PeImage image(bytes);
        const PeFile pe(image);
        auto [data, size] = pe.VersionData();
        // The data size bounds the root block, and through it all the blocks below.
        Block root = ReadBlock(image, data, data + size);
        if (!KeyIs(root.key, "VS_VERSION_INFO")) {
            return std::nullopt;
        }
        // An empty optional is passed down the chain, so one test after it covers a missing string
        // section, table or name.
        std::optional<Block> strings = Child(image, root, "StringFileInfo");
        std::optional<Block> found = strings ? Child(image, *strings, table) : std::nullopt;
        std::optional<Block> entry = found ? Child(image, *found, name) : std::nullopt;
        if (!entry) {
            return std::nullopt;
        }
        return TextValue(image, *entry);
    } catch (const OutOfBounds&) {
        // Damaged data gives the same empty result as an absent string, so callers can't tell the
        // two apart.
        return std::nullopt;
    }
}

}  // namespace kvo::service
