#include "pe_certificate_table.h"

#include <cstdint>
#include <stdexcept>

#include "pe_image.h"

namespace kvo {

namespace {

constexpr std::uint32_t kEntryHeaderSize = 8;  // dwLength, wRevision, wCertificateType

void Put32(std::string& image, std::uint64_t at, std::uint64_t value) {
    if (value > 0xffffffffu) {
        throw std::runtime_error("The certificate table would grow past 4 GB.");
    }
    for (int shift = 0; shift < 32; shift += 8) {
        image[at++] = static_cast<char>((value >> shift) & 0xff);
    }
}

[[noreturn]] void Malformed() {
    throw std::runtime_error("The program's certificate table is malformed.");
}

// The file offset of the table's last entry: entries follow each other, each on the alignment.
std::uint64_t LastEntry(const PeImage& pe, const PeImage::Directory& table) {
    const std::uint64_t end = std::uint64_t{table.address} + table.size;
    std::uint64_t entry = table.address;
    for (;;) {
        const std::uint32_t length = pe.U32(entry);
        if (length < kEntryHeaderSize || length > end - entry) {
            Malformed();
        }
        const std::uint64_t next =
            entry + length + PeCertificateTable::Padding(static_cast<std::size_t>(length));
        if (next >= end) {
            return entry;
        }
        entry = next;
    }
}

}  // namespace

bool PeCertificateTable::EndsImage(std::string_view image) {
    try {
        const PeImage pe(image);
        const PeImage::Directory table = pe.DataDirectory(PeImage::kCertificateDirectory);
        return table.size >= kEntryHeaderSize &&
               std::uint64_t{table.address} + table.size == image.size();
    } catch (const PeImage::OutOfBounds&) {
        return false;
    }
}

void PeCertificateTable::TakeTail(std::string& image) {
    try {
        const PeImage pe(image);
        const PeImage::Directory table = pe.DataDirectory(PeImage::kCertificateDirectory);
        if (table.address % kAlignment != 0 || image.size() % kAlignment != 0 ||
            table.size < kEntryHeaderSize || table.address > image.size() - table.size) {
            Malformed();
        }
        const std::uint64_t last = LastEntry(pe, table);
        const bool has_checksum = pe.U32(pe.ChecksumField()) != 0;
        Put32(image, last, image.size() - last);
        Put32(image, table.entry + 4, image.size() - table.address);
        if (has_checksum) {
            Put32(image, pe.ChecksumField(), PeImage::Checksum(image, pe.ChecksumField()));
        }
    } catch (const PeImage::OutOfBounds&) {
        Malformed();
    }
}

}  // namespace kvo
