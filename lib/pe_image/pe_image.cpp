#include "pe_image.h"

#include <algorithm>

namespace kvo {

namespace {

constexpr std::uint32_t kPeSignature = 0x00004550u;  // "PE\0\0"
constexpr std::uint32_t kPe32 = 0x10b;
constexpr std::uint32_t kPe32Plus = 0x20b;
constexpr std::uint64_t kSectionHeaderSize = 40;

}  // namespace

PeImage::PeImage(std::string_view bytes) : bytes_(bytes) {
    if (!bytes.starts_with("MZ")) {
        throw OutOfBounds();
    }
    const std::uint32_t header = U32(0x3c);
    if (U32(header) != kPeSignature) {
        throw OutOfBounds();
    }
    const std::uint64_t coff = std::uint64_t{header} + 4;
    const std::uint32_t sections = U16(coff + 2);
    const std::uint32_t optional_size = U16(coff + 16);
    const std::uint64_t optional = coff + 20;
    const std::uint32_t magic = U16(optional);
    // PE32 and PE32+ place the directory count and the directories apart.
    const std::uint64_t count_at = optional + (magic == kPe32Plus ? 108 : 92);
    if ((magic != kPe32 && magic != kPe32Plus) || count_at + 4 > optional + optional_size) {
        throw OutOfBounds();
    }
    checksum_field_ = optional + 64;
    directories_ = count_at + 4;
    // Only the entries inside the optional header count, whatever the count says.
    directory_count_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(U32(count_at), (optional + optional_size - directories_) / 8));
    const std::uint64_t table = optional + optional_size;
    Need(table, std::uint64_t{sections} * kSectionHeaderSize);
    for (std::uint32_t n = 0; n < sections; ++n) {
        const std::uint64_t at = table + std::uint64_t{n} * kSectionHeaderSize;
        sections_.push_back({U32(at + 12), U32(at + 8), U32(at + 16), U32(at + 20)});
    }
}

void PeImage::Need(std::uint64_t at, std::uint64_t length) const {
    if (at > bytes_.size() || length > bytes_.size() - at) {
        throw OutOfBounds();
    }
}

PeImage::Directory PeImage::DataDirectory(std::uint32_t index) const {
    if (index >= directory_count_) {
        throw OutOfBounds();
    }
    const std::uint64_t entry = directories_ + std::uint64_t{index} * 8;
    return {entry, U32(entry), U32(entry + 4)};
}

std::uint32_t PeImage::Checksum(std::string_view bytes, std::uint64_t checksum_field) {
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < bytes.size(); at += 2) {
        if (at >= checksum_field && at < checksum_field + 4) {
            continue;
        }
        std::uint32_t word = static_cast<unsigned char>(bytes[at]);
        if (at + 1 < bytes.size()) {
            word |= std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8;
        }
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + bytes.size());
}

std::uint32_t PeImage::Little(std::uint64_t at, int length) const {
    Need(at, static_cast<std::uint64_t>(length));
    std::uint32_t value = 0;
    for (int n = length - 1; n >= 0; --n) {
        value = (value << 8) | static_cast<unsigned char>(bytes_[at + static_cast<unsigned>(n)]);
    }
    return value;
}

}  // namespace kvo
