// Bytes carried inside a signed PE file's certificate table, where its Authenticode signatures
// lie: the signed hash leaves the table out, so what is added there keeps the signatures valid.
// The table must end the file (as a signing tool leaves it); bytes appended after it join its
// last certificate entry (WIN_CERTIFICATE), whose length, the table's size in the data directory
// and the file's checksum are then set to match.
//     std::string image = ...;                   // a signed program
//     bool inside = PeCertificateTable::EndsImage(image);
//     image.append(PeCertificateTable::Padding(image.size() + tail.size()), '\0');
//     image += tail;
//     if (inside) PeCertificateTable::TakeTail(image);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvo {

class PeCertificateTable {
  public:
    // Certificate entries, and so the table, keep to 8-byte boundaries.
    static constexpr std::size_t kAlignment = 8;

    // Whether `image` is a PE file with a certificate table that ends it.
    static bool EndsImage(std::string_view image);

    // The zero bytes to put before a tail so that a file of `size` bytes, the tail included,
    // ends on the table's alignment.
    static std::size_t Padding(std::size_t size) {
        return (kAlignment - size % kAlignment) % kAlignment;
    }

    // Takes every byte after the table (EndsImage held before they were appended) into its last
    // entry. Raises std::runtime_error when the table does not end on its alignment or is not a
    // chain of entries, or the table would grow past 4 GB.
    static void TakeTail(std::string& image);
};

}  // namespace kvo
