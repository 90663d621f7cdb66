#include "setup_payload.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "pe_certificate_table.h"

namespace kvo {

namespace {

constexpr std::string_view kMagic = "KVOSETUP";
constexpr std::size_t kTrailerSize = 12 + kMagic.size();

void PutU32(std::string& out, std::uint64_t value) {
    if (value > 0xffffffffu) {
        throw std::runtime_error("Setup payload too large.");
    }
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

std::uint32_t U32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int n = 3; n >= 0; --n) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<unsigned>(n)]);
    }
    return value;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ||
                      c == '-';
           });
}

[[noreturn]] void Damaged() {
    throw std::runtime_error("The setup program's payload is damaged.");
}

}  // namespace

std::string SetupPayload::Append(std::string_view program, const std::vector<PayloadFile>& files,
                                 std::uint32_t flags) {
    if (files.size() > kMaxFiles) {
        throw std::runtime_error("Too many files for one setup program.");
    }
    std::string entries;
    for (const PayloadFile& file : files) {
        if (!IsPlainName(file.name)) {
            throw std::runtime_error("Bad file name for a setup program: " +
                                     std::string(file.name));
        }
        PutU32(entries, file.name.size());
        entries += file.name;
        PutU32(entries, file.data.size());
        entries += file.data;
    }
    // A signed program carries its files inside its certificate table, so its signature holds.
    const bool signed_program = PeCertificateTable::EndsImage(program);
    std::string out(program);
    if (signed_program) {
        out.append(PeCertificateTable::Padding(out.size() + entries.size() + kTrailerSize), '\0');
    }
    const std::size_t entries_at = out.size();
    out += entries;
    PutU32(out, entries_at);
    PutU32(out, files.size());
    PutU32(out, flags);
    out += kMagic;
    if (signed_program) {
        PeCertificateTable::TakeTail(out);
    }
    return out;
}

SetupPayload::SetupPayload(std::string_view image) {
    if (image.size() < kTrailerSize || !image.ends_with(kMagic)) {
        Damaged();
    }
    const std::size_t trailer = image.size() - kTrailerSize;
    std::size_t at = U32(image, trailer);
    const std::uint32_t count = U32(image, trailer + 4);
    flags_ = U32(image, trailer + 8);
    if (at > trailer || count > kMaxFiles) {
        Damaged();
    }
    // Every length is checked against what is left before the trailer.
    const auto take = [&](std::size_t length) {
        if (length > trailer - at) {
            Damaged();
        }
        std::string_view piece = image.substr(at, length);
        at += length;
        return piece;
    };
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::string_view name = take(U32(take(4), 0));
        const std::string_view data = take(U32(take(4), 0));
        if (!IsPlainName(name)) {
            Damaged();
        }
        files_.push_back({name, data});
    }
    if (at != trailer) {
        Damaged();
    }
}

}  // namespace kvo
