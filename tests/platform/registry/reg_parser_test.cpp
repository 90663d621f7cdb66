// The .reg text: what the writer puts in the hive file, what the reader takes from it (and from
// imported files), and that writing then reading gives back the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry/hive_key.h"
#include "registry/reg_parser.h"
#include "registry/reg_text.h"
#include "registry/reg_writer.h"
#include "registry/winreg.h"
#include "registry_fixture.h"

namespace kvo::testing {
namespace {

using platform::registry::HiveKey;
using platform::registry::KeyPath;
using platform::registry::RegParseError;
using platform::registry::RegParser;
using platform::registry::RegValue;
using platform::registry::RegWriter;

// Builds the four data bytes of a REG_DWORD, lowest first, whatever the host's byte order: 0x1F
// gives 1F 00 00 00.
std::string Dword(DWORD number) {
    std::string data;
    for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<char>((number >> shift) & 0xFF));
    }
    return data;
}

// Parses with the strict reader meant for the hive file, then applies the result to a fresh root.
// Parsing finishes before Apply begins, so damaged text throws before the tree is touched. Use
// Import for text that may carry the later header.
std::unique_ptr<HiveKey> Read(const std::string& text) {
    auto root = std::make_unique<HiveKey>("HKEY_LOCAL_MACHINE");
    RegParser::Apply(RegParser::Parse(text), *root);
    return root;
}

// Like Read, but through ParseImport, which also takes the later header and UTF-16 files.
std::unique_ptr<HiveKey> Import(const std::string& text) {
    auto root = std::make_unique<HiveKey>("HKEY_LOCAL_MACHINE");
    RegParser::Apply(RegParser::ParseImport(text), *root);
    return root;
}

TEST(RegWriterTest, WritesTheRegedit4Forms) {
    HiveKey root("HKEY_LOCAL_MACHINE");
    bool created = false;
    HiveKey& key = root.Create({"Software", "Kelvora"}, created);
    // Lengths are spelled out because a plain literal would stop at the first NUL, and the stored
    // data includes its terminator: 13 characters plus the NUL make 14. The empty name is the
    // key's default value, written as "@".
    key.SetValue({"", REG_SZ, std::string("Kelvora Class\0", 14)});
    key.SetValue({"Path \"q\"", REG_SZ, std::string("C:\\dir\0", 7)});
    key.SetValue({"n", REG_DWORD, Dword(0x1F)});
    key.SetValue({"b", REG_BINARY, std::string("\x01\xAB", 2)});
    key.SetValue({"e", REG_EXPAND_SZ, std::string("%A%\0", 4)});
    // A quoted string implies a closing NUL, so text lacking one must go out as hex with its type
    // number, here hex(1), or reading it back would add a byte.
    key.SetValue({"raw", REG_SZ, "no NUL"});
    root.Create({"Software", "Kelvora", "Empty"}, created);

    // Write gets both the key and its path, since the bracketed lines need the full name from the
    // root down. Values come out in the order they were set, with quotes and backslashes escaped,
    // and a key without values still gets its own line so that it survives a reload.
    EXPECT_EQ(
        RegWriter::Write(*root.Find({"Software", "Kelvora"}), KeyPath({"Software", "Kelvora"})),
        "REGEDIT4\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\n"
        "@=\"Kelvora Class\"\n"
        "\"Path \\\"q\\\"\"=\"C:\\\\dir\"\n"
        "\"n\"=dword:0000001f\n"
        "\"b\"=hex:01,ab\n"
        "\"e\"=hex(2):25,41,25,00\n"
        "\"raw\"=hex(1):6e,6f,20,4e,55,4c\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kelvora\\Empty]\n");
}

TEST(RegWriterTest, WhatItWritesReadsBackToTheSameBytes) {
    // The values sit on both sides of each choice of form: text that can be quoted and text that
    // cannot, a REG_DWORD with two bytes instead of four, data long enough to wrap, empty data and
    // a bare type number. Whatever the form, type and bytes must return unchanged.
    const std::vector<RegValue> values = {
        {"text", REG_SZ, std::string("plain\0", 6)},
        {"quotes and backslashes", REG_SZ, std::string("a\\\"b\\\\\0", 7)},
        {"line break", REG_SZ, std::string("a\nb\0", 4)},        // not quotable
        {"inner NUL", REG_SZ, std::string("a\0b\0", 4)},         // not quotable
        {"latin-1 bytes", REG_SZ, std::string("caf\xE9\0", 5)},  // not UTF-8
        {"utf-8", REG_SZ, std::string("caf\xC3\xA9\0", 6)},      // quotable as is
        {"empty text", REG_SZ, std::string("\0", 1)},
        {"short dword", REG_DWORD, std::string("\x01\x02", 2)},  // not dword: form
        {"long binary", REG_BINARY, std::string(300, '\xEE')},   // wrapped lines
        {"empty binary", REG_BINARY, ""},
        {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"type ten", 10, "x"},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    HiveKey root("HKEY_LOCAL_MACHINE");
    bool created = false;
    HiveKey& key = root.Create({"K"}, created);
    for (const RegValue& value : values) {
        key.SetValue(value);
    }
    std::string text = RegWriter::Write(root, KeyPath());
    std::unique_ptr<HiveKey> back = Read(text);
    // The key was created as "K"; finding it as "k" shows that lookup ignores case in a tree built
    // by the reader too.
    ASSERT_NE(back->Find({"k"}), nullptr);
    EXPECT_EQ(back->Find({"k"})->values(), values) << text;
    // Comparing the values does not cover the spelling of key names; writing the tree again and
    // comparing the whole text does.
    EXPECT_EQ(RegWriter::Write(*back, KeyPath()), text);
}

TEST(RegParserTest, ReadsTheFormsRegeditWrites) {
    // The input strays from the writer's own style in what a reader must accept: a byte-order
    // mark, CRLF line ends, a comment, spaces around "=", an upper-case DWORD with two digits, and
    // hex data continued on an indented line.
    std::unique_ptr<HiveKey> root = Read(
        "\xEF\xBB\xBF"  // a byte-order mark, as some editors save
        "REGEDIT4\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\r\n"
        "@=\"Kelvora Class\"\r\n"
        "\"Dw\" = DWORD:1f\r\n"
        "\"Hex\"=hex:01, 02,\\\r\n"
        "  03\r\n"
        "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n");
    // HKEY_CLASSES_ROOT has no tree of its own; its keys land under Software\Classes of the
    // machine root.
    const HiveKey* key = root->Find({"Software", "Classes", "CLSID", "{X}"});
    ASSERT_NE(key, nullptr);
    // hex(b) carries the type number in hexadecimal, so b is 11, REG_QWORD, and the eight bytes
    // are kept as they stand.
    EXPECT_EQ(key->values(), (std::vector<RegValue>{
                                 {"", REG_SZ, std::string("Kelvora Class\0", 14)},
                                 {"Dw", REG_DWORD, Dword(0x1F)},
                                 {"Hex", REG_BINARY, "\x01\x02\x03"},
                                 {"Q", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8)},
                             }));
}

// An ASCII text as a UTF-16LE file with its byte-order mark.
std::string Utf16File(const std::string& text) {
    // Starts with the little-endian mark FF FE; each character then becomes its own byte followed
    // by zero, so "R" is 52 00. That holds for ASCII alone, which is why the body spells its one
    // accented letter in hex data.
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(RegParserTest, ReadsTheLaterHeaderWithItsUtf16Texts) {
    const std::string body =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\r\n"
        "\"AppDir\"=\"/opt\"\r\n"
        "\"LibDir\"=hex(2):25,00,4c,00,00,00\r\n"            // "%L" as UTF-16LE
        "\"List\"=hex(7):61,00,00,00,e9,00,00,00,00,00\r\n"  // "a", "\u00e9", end
        "\"Bin\"=hex:25,00\r\n";
    // Under the later header the hex bytes of text types are UTF-16LE and are stored as UTF-8. In
    // "List", 61 00 becomes one byte and e9 00 becomes C3 A9; with three NULs the ten input bytes
    // turn into six. REG_BINARY is not text and keeps both of its bytes.
    const std::vector<RegValue> expected = {
        {"AppDir", REG_SZ, std::string("/opt\0", 5)},
        {"LibDir", REG_EXPAND_SZ, std::string("%L\0", 3)},
        {"List", REG_MULTI_SZ, std::string("a\0\xC3\xA9\0\0", 6)},
        {"Bin", REG_BINARY, std::string("%\0", 2)},  // bytes stay bytes
    };
    for (const std::string& text : {body, Utf16File(body)}) {
        std::unique_ptr<HiveKey> root = Import(text);
        const HiveKey* key = root->Find({"Software", "Kelvora"});
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->values(), expected) << (text == body ? "UTF-8 file" : "UTF-16LE file");
    }
    // The same hex(2):25,00 would be a single UTF-16 character under the later header. Here it is
    // two bytes, a percent sign and its NUL.
    EXPECT_EQ(Import("REGEDIT4\n[HKLM\\A]\n\"v\"=hex(2):25,00\n")->Find({"A"})->values(),
              (std::vector<RegValue>{{"v", REG_EXPAND_SZ, std::string("%\0", 2)}}))
        << "REGEDIT4 texts are bytes as they stand";
    EXPECT_THROW(RegParser::Parse(body), RegParseError) << "the hive itself is REGEDIT4 alone";

    struct Case {
        std::string text;
        std::size_t line;
        const char* why;
    };
    // Lines count from 1, and 0 means that the file as a whole is at fault. In the second case
    // 00,d8 is the high surrogate D800, but 0041 follows where a low surrogate must stand. The
    // last text has five bytes after its mark, so its final character is half there.
    const Case refused[] = {
        {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"v\"=hex(2):25,00,4c\n", 3,
         "an odd count of UTF-16 bytes"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"v\"=hex(1):00,d8,41,00\n", 3,
         "a lone surrogate"},
        {std::string("\xFF\xFER\0E\0G", 7), 0, "a UTF-16 file cut inside a character"},
    };
    for (const Case& c : refused) {
        // A try block instead of EXPECT_THROW, because the line number inside the error is checked
        // too. ADD_FAILURE does not stop the test, so the remaining cases still run.
        try {
            RegParser::ParseImport(c.text);
            ADD_FAILURE() << "accepted: " << c.why;
        } catch (const RegParseError& error) {
            EXPECT_EQ(error.line(), c.line) << c.why << ": " << error.what();
        }
    }
}

TEST(RegParserTest, DeletesKeysAndValuesAsImportsAsk) {
    // Statements take effect in the order of the text. Naming A\C\D creates A\C on the way, then
    // the "-" line removes A\C with all below it. Opening A\B a second time adds to the key rather
    // than replacing it, and "DROP" deletes the value set as "drop".
    std::unique_ptr<HiveKey> root = Read(
        "REGEDIT4\n"
        "[HKLM\\A\\B]\n\"keep\"=\"1\"\n\"drop\"=\"2\"\n"
        "[HKLM\\A\\C\\D]\n"
        "[-HKLM\\A\\C]\n"
        "[HKLM\\A\\B]\n\"DROP\"=-\n");
    ASSERT_NE(root->Find({"A", "B"}), nullptr);
    EXPECT_EQ(root->Find({"A", "B"})->values(),
              (std::vector<RegValue>{{"keep", REG_SZ, std::string("1\0", 2)}}));
    EXPECT_EQ(root->Find({"A", "C"}), nullptr);
}

TEST(RegParserTest, RefusesDamagedTextNamingTheLine) {
    struct Case {
        std::string text;
        std::size_t line;
        const char* why;
    };
    const Case cases[] = {
        {"", 0, "no header"},
        {"REGEDIT5\n", 1, "another header"},
        {"REGEDIT4\n[HKLM\\A\n", 2, "a key line without its ']'"},
        {"REGEDIT4\n[HKEY_USERS\\A]\n", 2, "a root the hive does not have"},
        {"REGEDIT4\n[HKLM\\A\\\\B]\n", 2, "an empty key name"},
        {"REGEDIT4\n\"v\"=\"x\"\n", 2, "a value before any key"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=\"x\n", 3, "an unterminated string"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=\"x\" y\n", 3, "text after the string"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=\"a\\tb\"\n", 3, "an escape regedit never writes"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=dword:123456789\n", 3, "a dword of nine digits"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=dword:\n", 3, "a dword without digits"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex:1g\n", 3, "a bad hex digit"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex:123\n", 3, "a byte of three digits"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex(x):00\n", 3, "a bad type number"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex:00,\\\n", 3, "hex data continued past the end"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"\n", 3, "a name without '='"},
        {"REGEDIT4\n[HKLM\\A]\nv=\"x\"\n", 3, "an unquoted name"},
        {"REGEDIT4\n[HKLM\\A]\n\"v\"=str:x\n", 3, "an unknown data form"},
        {"REGEDIT4\n[HKLM\\A]\n\"a\rb\"=\"x\"\n", 3, "a value name with a carriage return"},
    };
    for (const Case& c : cases) {
        try {
            RegParser::Parse(c.text);
            ADD_FAILURE() << "accepted: " << c.why;
        } catch (const RegParseError& error) {
            EXPECT_EQ(error.line(), c.line) << c.why << ": " << error.what();
        }
    }
}

using RegTextTest = RegistryTest;

TEST_F(RegTextTest, ImportIsAllOrNothingAndExportRendersOneKey) {
    platform::registry::ImportRegText(
        "REGEDIT4\n[HKLM\\Software\\Kelvora]\n\"AppDir\"=\"/opt/kvo\"\n[HKCR\\X]\n@=\"x\"\n");
    const std::string before = HiveText();
    // The broken value comes after a good one. If the import wrote as it read, "LibDir" would
    // already be in the hive when the error is thrown, and the comparison below would fail.
    EXPECT_THROW(platform::registry::ImportRegText(
                     "REGEDIT4\n[HKLM\\Software\\Kelvora]\n\"LibDir\"=\"/lib\"\n\"bad\"=oops\n"),
                 RegParseError);
    EXPECT_EQ(HiveText(), before);

    // The key is asked for in mixed case and with the short root name, but the result shows the
    // stored spelling and the full root name. The imported HKCR key lies outside this key and does
    // not appear.
    EXPECT_EQ(platform::registry::ExportRegText("hklm\\software\\KELVORA"),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\n\"AppDir\"=\"/opt/kvo\"\n");
    // A key that is not there and a root that the hive lacks are both errors; neither yields an
    // empty export.
    EXPECT_THROW(platform::registry::ExportRegText("HKLM\\Software\\Missing"), std::runtime_error);
    EXPECT_THROW(platform::registry::ExportRegText("HKCU\\Software"), std::runtime_error);
}

}  // namespace
}  // namespace kvo::testing
