// The .reg reader of imported files on any bytes: it either refuses them with RegParseError or
// yields changes whose hive writes out as REGEDIT4 text that reads back to the very same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry/hive_key.h"
#include "registry/reg_parser.h"
#include "registry/reg_writer.h"

using platform::registry::HiveKey;
using platform::registry::KeyPath;
using platform::registry::RegParseError;
using platform::registry::RegParser;
using platform::registry::RegWriter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    HiveKey root("HKEY_LOCAL_MACHINE");
    try {
        RegParser::Apply(RegParser::ParseImport(text), root);
    } catch (const RegParseError&) {
        return 0;
    }
    std::string written = RegWriter::Write(root, KeyPath());
    HiveKey again("HKEY_LOCAL_MACHINE");
    RegParser::Apply(RegParser::Parse(written), again);  // throws, and so fails, if unreadable
    if (RegWriter::Write(again, KeyPath()) != written) {
        std::abort();
    }
    return 0;
}
