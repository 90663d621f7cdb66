// The headers of a PE file (a Windows program or DLL) read from its bytes without loading it: the
// optional header's checksum field, the data directories and the section table. Every read is
// checked against the bytes, so no file can make it read outside what it was given.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kvo {

class PeImage {
  public:
    // Raised by a read outside the bytes, and for bytes that are no PE file.
    struct OutOfBounds : std::runtime_error {
        OutOfBounds() : std::runtime_error("PE structure out of bounds") {}
    };

    static constexpr std::uint32_t kResourceDirectory = 2;
    static constexpr std::uint32_t kCertificateDirectory = 4;

    struct Directory {
        std::uint64_t entry;    // the file offset of the directory's entry in the header
        std::uint32_t address;  // a virtual address; for the certificate table a file offset
        std::uint32_t size;
    };

    struct Section {
        std::uint32_t address;
        std::uint32_t virtual_size;
        std::uint32_t raw_size;
        std::uint32_t raw_offset;
    };

    // Reads the headers; raises OutOfBounds unless they are a PE32 or PE32+ file's.
    explicit PeImage(std::string_view bytes);

    std::uint32_t U16(std::uint64_t at) const { return Little(at, 2); }
    std::uint32_t U32(std::uint64_t at) const { return Little(at, 4); }
    std::size_t size() const { return bytes_.size(); }
    // Raises OutOfBounds unless `length` bytes from `at` are inside the image.
    void Need(std::uint64_t at, std::uint64_t length) const;

    // The data directory `index`; raises OutOfBounds when the header has no such entry.
    Directory DataDirectory(std::uint32_t index) const;
    const std::vector<Section>& Sections() const { return sections_; }
    // The file offset of the optional header's CheckSum field.
    std::uint64_t ChecksumField() const { return checksum_field_; }

    // The checksum the loader computes over a whole file: its 16-bit words summed with the carry
    // folded in, the CheckSum field itself left out, plus the file's length.
    static std::uint32_t Checksum(std::string_view bytes, std::uint64_t checksum_field);

  private:
    std::uint32_t Little(std::uint64_t at, int length) const;

    std::string_view bytes_;
    std::uint64_t checksum_field_ = 0;
    std::uint64_t directories_ = 0;  // the offset of the first data directory entry
    std::uint32_t directory_count_ = 0;
    std::vector<Section> sections_;
};

}  // namespace kvo
