// Builds small ELF images in memory for the reader's tests: either class, either byte order,
// the given sections plus the null section and the section-name table.
//     std::string image = ElfImage(ElfClass::k64, ByteOrder::kLittle).Add(".kvo_version",
//     text).Build();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::testing {

// Selects the field widths and header layout: k64 gives a 64-byte file header and 64-byte section
// headers, k32 gives 52 and 40.
enum class ElfClass { k32, k64 };
enum class ByteOrder { kLittle, kBig };

// Add queues sections, and Build lays them out as file header, section bytes, padding and then the
// section header table. Section 0 is the null section, so the first added section has index 1 and
// the name table comes last. The accessors that use table_offset_ give real positions only after
// Build has run.
class ElfImage {
  public:
    static constexpr std::uint32_t kProgBits = 1;
    static constexpr std::uint32_t kStringTable = 3;
    static constexpr std::uint32_t kNoBits = 8;

    ElfImage(ElfClass elf_class, ByteOrder order)
        : is64_(elf_class == ElfClass::k64), big_(order == ByteOrder::kBig) {}

    // Keeps the order of the calls, which fixes the section indexes. The returned reference is to
    // the same object, so a chain works on one image.
    ElfImage& Add(const std::string& name, const std::string& bytes,
                  std::uint32_t type = kProgBits) {
        sections_.push_back({name, bytes, type});
        return *this;
    }

    // Where the fields the tests corrupt sit in the built image.
    std::size_t SectionTableOffset() const { return table_offset_; }
    std::size_t SectionHeaderSize() const { return is64_ ? 64 : 40; }
    std::size_t ShoffAt() const { return is64_ ? 0x28 : 0x20; }
    std::size_t ShentsizeAt() const { return is64_ ? 0x3A : 0x2E; }
    std::size_t ShnumAt() const { return is64_ ? 0x3C : 0x30; }
    std::size_t ShstrndxAt() const { return is64_ ? 0x3E : 0x32; }
    // The index counts the null section. In a 64-bit image, the size of section 2 sits at
    // table_offset_ + 2 * 64 + 32, that is 160 bytes into the table.
    std::size_t SizeFieldAt(std::size_t index) const {
        return table_offset_ + index * SectionHeaderSize() + (is64_ ? 32 : 20);
    }
    std::size_t OffsetFieldAt(std::size_t index) const {
        return table_offset_ + index * SectionHeaderSize() + (is64_ ? 24 : 16);
    }
    std::size_t NameFieldAt(std::size_t index) const {
        return table_offset_ + index * SectionHeaderSize();
    }
    bool is64() const { return is64_; }
    bool big_endian() const { return big_; }

    // Works on a copy of sections_, so the name table is not queued for good and a second Build
    // gives the same image.
    std::string Build() {
        std::vector<Entry> all = sections_;
        all.push_back({".shstrtab", "", kStringTable});
        // The leading NUL makes name offset 0 the empty name, which the zeroed null section refers
        // to. With .text, .kvo_version and .bss added, the names start at 1, 7 and 20, and
        // .shstrtab at 25.
        std::string names(1, '\0');
        std::vector<std::uint32_t> name_at;
        for (const Entry& entry : all) {
            name_at.push_back(static_cast<std::uint32_t>(names.size()));
            names += entry.name + '\0';
        }
        // The name table holds its own name too, so its bytes are complete only after the loop.
        all.back().bytes = names;

        // The file header stays zero for now, since the table offset it must hold is not known
        // until the sections are laid out.
        std::string image(is64_ ? 64 : 52, '\0');
        std::vector<std::uint64_t> offsets;
        for (const Entry& entry : all) {
            offsets.push_back(image.size());
            // A kNoBits section gets an offset and a size but adds no bytes, so the next section
            // starts at the same offset.
            if (entry.type != kNoBits) {
                image += entry.bytes;
            }
        }
        // Aligns the section header table to 8 bytes: an image of 187 bytes grows to 192.
        while (image.size() % 8 != 0) {
            image += '\0';
        }
        table_offset_ = image.size();
        image += std::string(SectionHeaderSize(), '\0');  // the null section
        for (std::size_t i = 0; i < all.size(); ++i) {
            std::string header(SectionHeaderSize(), '\0');
            Put(header, 0, 4, name_at[i]);
            Put(header, 4, 4, all[i].type);
            Put(header, is64_ ? 24 : 16, is64_ ? 8 : 4, offsets[i]);
            Put(header, is64_ ? 32 : 20, is64_ ? 8 : 4, all[i].bytes.size());
            image += header;
        }
        // The literal is split because the E would otherwise be read as one more hex digit of the
        // escape.
        image.replace(0, 4,
                      "\x7f"
                      "ELF");
        image[4] = is64_ ? 2 : 1;
        image[5] = big_ ? 2 : 1;
        image[6] = 1;
        Put(image, ShoffAt(), is64_ ? 8 : 4, table_offset_);
        Put(image, ShentsizeAt(), 2, SectionHeaderSize());
        Put(image, ShnumAt(), 2, all.size() + 1);
        // The null section shifts every index by one, so all.size() is the index of the last
        // entry, the name table. With four entries the count above is 5 and this index is 4.
        Put(image, ShstrndxAt(), 2, all.size());
        return image;
    }

    // Writes a number into the image in its byte order.
    void Put(std::string& image, std::size_t at, std::size_t width, std::uint64_t value) const {
        // Byte i is the i-th lowest of the value. Writing 0x0102 with width 2 at offset 10 puts
        // 0x02 at 11 in a big-endian image and at 10 in a little-endian one. Higher bits that do
        // not fit the width are dropped, and the caller must keep at + width inside the image.
        for (std::size_t i = 0; i < width; ++i) {
            std::size_t to = big_ ? at + width - 1 - i : at + i;
            image[to] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }

  private:
    struct Entry {
        std::string name;
        std::string bytes;
        std::uint32_t type;
    };

    bool is64_;
    bool big_;
    std::vector<Entry> sections_;
    std::size_t table_offset_ = 0;
};

}  // namespace kvo::testing
