// kvo reg: the registry editor of the host, read as the Windows reg command reads its arguments
// (KEY as HKLM\... or HKCR\..., /v NAME, /ve, /t TYPE, /d DATA, /s SEPARATOR, /f).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "registry/key_name.h"
#include "registry/key_path.h"
#include "registry/reg_text.h"
#include "registry/winreg.h"

namespace kvo::tool {

namespace {

using platform::registry::DescribeError;
using platform::registry::KeyPath;

// Carries out one registry operation per call: Run picks it by the first argument, and ParseKey
// and ReadSwitches check the words before a key is opened. Query, Add and Delete open their key
// below HKEY_LOCAL_MACHINE and hold it in a Key, which closes it on return and on a throw alike.
// Value data travels as raw bytes in a std::string: ValueData builds them from the typed text,
// EnumValue and QueryValue read them back, and DataText turns them into text. Check makes an
// exception of a failed status, while a missing key or value goes through NotFound and ends in
// status 1.
constexpr const char* kUsage =
    "reg import FILE.reg|-\n"
    "reg export [KEY [FILE.reg [/y]]]\n"
    "reg query KEY [/v NAME | /ve | /s]\n"
    "reg add KEY [/v NAME | /ve]"
    " [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_QWORD|REG_MULTI_SZ|REG_BINARY]"
    " [/s SEPARATOR] [/d DATA] [/f]\n"
    "reg delete KEY [/v NAME | /ve | /va] [/f]";

struct TypeName {
    DWORD type;
    const char* name;
};

// Serves both directions: TypeText prints from it, and ParseType compares the /t word with
// TypeText's answer. A type that add is to accept therefore needs its name here as well as a place
// in ParseType's list.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// The words after KEY, as the reg command takes them.
struct Switches {
    // Unset and empty differ: unset means that neither switch was given, so query and delete work
    // on the whole key, while an empty string names the key's default value.
    std::optional<std::string> value_name;  // set by /v NAME, or empty by /ve
    std::optional<std::string> type;
    std::optional<std::string> data;
    // Two characters, a backslash and a zero, not a NUL byte. DataText puts the same two between
    // the strings it prints.
    std::string separator = "\\0";
    bool all_values = false;  // /va
    bool force = false;
};

// Reads the switches after KEY; allowed lists the ones the operation takes, e.g. {"/v", "/f"}.
Switches ReadSwitches(const Arguments& args, std::initializer_list<std::string_view> allowed) {
    Switches switches;
    // Index 0 is the operation and index 1 the KEY, so the switches start at 2. A repeated switch
    // replaces the earlier one.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        auto is = [&](std::string_view name) {
            return platform::registry::NamesEqual(word, name);  // /V and /v alike
        };
        // This test also carries the final else below: a word that passes it and matches none of
        // the named switches can only be /f, as long as the callers list no other switch.
        if (std::none_of(allowed.begin(), allowed.end(), is)) {
            throw UsageError("unexpected argument '" + word + "'");
        }
        // Advances the loop index, so the value is not read as a switch; "/d /f" stores the text
        // "/f". The reference word still points at the switch, which is what the message names.
        auto take = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                throw UsageError(word + " needs a value");
            }
            return args[++i];
        };
        if (is("/v")) {
            switches.value_name = take();
        } else if (is("/ve")) {
            switches.value_name = "";
        } else if (is("/t")) {
            switches.type = take();
        } else if (is("/d")) {
            switches.data = take();
        } else if (is("/s")) {
            switches.separator = take();
        } else if (is("/va")) {
            switches.all_values = true;
        } else {
            switches.force = true;  // /f
        }
    }
    return switches;
}

KeyPath ParseKey(const Arguments& args) {
    if (args.size() < 2) {
        throw UsageError("a KEY is needed");
    }
    std::optional<KeyPath> key = KeyPath::Parse(args[1]);
    if (!key) {
        throw UsageError("bad key '" + args[1] +
                         "': it must start with HKLM, HKEY_LOCAL_MACHINE, "
                         "HKCR or HKEY_CLASSES_ROOT");
    }
    return *key;
}

// The key as reg shows it: the root's long name, then the rest as it was typed.
std::string ShownName(const std::string& text) {
    std::size_t end = text.find('\\');
    std::string_view root = std::string_view(text).substr(0, end);
    bool classes = platform::registry::NamesEqual(root, "HKCR") ||
                   platform::registry::NamesEqual(root, "HKEY_CLASSES_ROOT");
    std::string shown = classes ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
    if (end != std::string::npos) {
        shown += text.substr(end);
        if (shown.back() == '\\') {
            shown.pop_back();
        }
    }
    return shown;
}

// Joins the names with backslashes, without a root: the names a, b give a\b. A key without names
// gives an empty string, which opens the root itself. The callers open the result below
// HKEY_LOCAL_MACHINE whichever root was typed.
std::string SubKeyOf(const KeyPath& key) {
    std::string sub_key;
    for (const std::string& name : key.names()) {
        sub_key += sub_key.empty() ? "" : "\\";
        sub_key += name;
    }
    return sub_key;
}

// An open key, closed when it goes.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (handle_ != nullptr) {
            RegCloseKey(handle_);
        }
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return handle_; }
    // For a single open call per object: a second one would overwrite the handle, and the first
    // would never be closed.
    PHKEY out() { return &handle_; }

  private:
    HKEY handle_ = nullptr;
};

int KeyNotFound(const std::string& key) {
    std::cerr << "kvo reg: the registry key " << ShownName(key) << " was not found\n";
    return 1;
}

int ValueNotFound(const std::string& key, const std::string& name) {
    std::cerr << "kvo reg: the value " << (name.empty() ? std::string("(Default)") : name)
              << " was not found under " << ShownName(key) << "\n";
    return 1;
}

// For statuses that are errors in any case. Callers for which a missing key or value is an
// ordinary answer test ERROR_FILE_NOT_FOUND before they come here.
void Check(LONG status, const std::string& what) {
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error(what + ": " + DescribeError(status));
    }
}

// Asks on the terminal, as reg does; anything but yes (or no answer at all) declines.
bool Confirm(const std::string& question) {
    // The question goes to standard error, so redirected standard output holds results only.
    std::cerr << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    // Only the first letter counts, in either case; an empty line declines.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string TypeText(DWORD type) {
    for (const TypeName& known : kTypeNames) {
        if (known.type == type) {
            return known.name;
        }
    }
    return "REG_0x" + std::to_string(type);
}

std::string HexBytes(const std::string& data) {
    std::string text;
    // The unsigned type matters: a negative char would be widened with its sign, and byte 0xFF
    // would print as FFFFFFFF, cut short by the buffer.
    for (unsigned char byte : data) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

std::string DataText(DWORD type, const std::string& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Drops the terminator and whatever follows it. Data without a NUL is kept whole, because
        // find then returns npos.
        return data.substr(0, data.find('\0'));
    }
    // Data whose size does not fit its number type falls through to the hex dump at the end.
    if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        // The least significant byte comes first: the bytes 10 27 00 00 give 0x2710.
        unsigned long long number = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            number |= static_cast<unsigned long long>(static_cast<unsigned char>(data[i]))
                      << (8 * i);
        }
        char digits[24];
        std::snprintf(digits, sizeof digits, "0x%llx", number);
        return digits;
    }
    if (type == REG_MULTI_SZ) {
        std::string text;
        std::size_t start = 0;
        // Each string ends in a NUL, and an empty string ends the list: a, NUL, b, NUL, NUL prints
        // as a\0b. The min below covers data that stops without a last NUL.
        while (start < data.size() && data[start] != '\0') {
            std::size_t end = std::min(data.find('\0', start), data.size());
            text += (start == 0 ? "" : "\\0") + data.substr(start, end - start);
            start = end + 1;
        }
        return text;
    }
    return HexBytes(data);
}

void PrintValue(const std::string& name, DWORD type, const std::string& data) {
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeText(type) << "    "
              << DataText(type, data) << "\n";
}

struct Value {
    std::string name;
    DWORD type = 0;
    std::string data;
};

// Reads the value at index; false at the end.
bool EnumValue(HKEY key, DWORD index, Value& value) {
    // Going in, the size counts the terminating NUL; coming out, it does not, so the resize below
    // leaves exactly the name.
    DWORD name_size = KeyPath::kMaxValueNameLength + 1;
    DWORD data_size = 0;
    value.name.assign(name_size, '\0');
    LONG status = RegEnumValueA(key, index, value.name.data(), &name_size, nullptr, &value.type,
                                nullptr, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) {
        return false;
    }
    Check(status, "can't read the values");
    value.name.resize(name_size);
    value.data.assign(data_size, '\0');
    // The name is already known, so this buffer is scratch space for the second call. name_size
    // must be set again because the first call replaced it with the name's length.
    std::string name(KeyPath::kMaxValueNameLength + 1, '\0');
    name_size = static_cast<DWORD>(name.size());
    Check(RegEnumValueA(key, index, name.data(), &name_size, nullptr, &value.type,
                        reinterpret_cast<LPBYTE>(value.data.data()), &data_size),
          "can't read the values");
    value.data.resize(data_size);
    return true;
}

// Asks for the size first, then for the bytes. An empty result means that the key has no such
// value; other failures throw.
std::optional<Value> QueryValue(HKEY key, const std::string& name) {
    // The result carries the name as the caller spelled it, and Query prints that spelling.
    Value value{name, 0, ""};
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    Check(status, "can't read the value");
    value.data.assign(size, '\0');
    Check(RegQueryValueExA(key, name.c_str(), nullptr, &value.type,
                           reinterpret_cast<LPBYTE>(value.data.data()), &size),
          "can't read the value");
    value.data.resize(size);
    return value;
}

std::vector<std::string> SubKeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[KeyPath::kMaxNameLength + 1];
    for (DWORD index = 0;; ++index) {
        // Reset on each round, because the call replaces the buffer size with the length of the
        // name it returned.
        DWORD size = sizeof name;
        LONG status = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        Check(status, "can't read the sub-keys");
        names.emplace_back(name, size);
    }
}

void PrintValues(HKEY key) {
    Value value;
    for (DWORD index = 0; EnumValue(key, index, value); ++index) {
        PrintValue(value.name, value.type, value.data);
    }
    std::cout << "\n";
}

// reg query /s: the key's values, then each sub-key's name and values, depth first.
void PrintTree(HKEY key, const std::string& shown) {
    // The sub-key names are gathered in full before the descent. Each level keeps its key open
    // while its children print, and a sub-key that cannot be opened ends the listing with an
    // exception, after the part already printed.
    PrintValues(key);
    for (const std::string& name : SubKeyNames(key)) {
        std::string sub_shown = shown;
        sub_shown.append("\\").append(name);
        Key sub;
        Check(RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, sub.out()), "can't open " + sub_shown);
        std::cout << sub_shown << "\n";
        PrintTree(sub.get(), sub_shown);
    }
}

int Query(const Arguments& words) {
    // /s is a flag here, not add's separator.
    Arguments args;
    bool recursive = false;
    for (const std::string& word : words) {
        if (platform::registry::NamesEqual(word, "/s")) {
            recursive = true;
        } else {
            args.push_back(word);
        }
    }
    KeyPath key = ParseKey(args);
    Switches switches = ReadSwitches(args, {"/v", "/ve"});
    if (recursive && switches.value_name) {
        throw UsageError("/s lists whole keys, without /v or /ve");
    }
    Key open;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, SubKeyOf(key).c_str(), 0, KEY_READ, open.out());
    if (status == ERROR_FILE_NOT_FOUND) {
        return KeyNotFound(args[1]);
    }
    const std::string shown = ShownName(args[1]);
    Check(status, "can't open " + shown);
    if (switches.value_name) {
        // Looked up before anything is printed, so a missing value leaves standard output empty.
        std::optional<Value> value = QueryValue(open.get(), *switches.value_name);
        if (!value) {
            return ValueNotFound(args[1], *switches.value_name);
        }
        std::cout << "\n" << shown << "\n";
        PrintValue(value->name, value->type, value->data);
        std::cout << "\n";
        return 0;
    }
    std::cout << "\n" << shown << "\n";
    if (recursive) {
        PrintTree(open.get(), shown);
        return 0;
    }
    PrintValues(open.get());
    for (const std::string& name : SubKeyNames(open.get())) {
        std::cout << shown << "\\" << name << "\n";
    }
    return 0;
}

DWORD ParseType(const std::optional<std::string>& text) {
    if (!text) {
        return REG_SZ;
    }
    // Narrower than kTypeNames: REG_NONE, REG_LINK and REG_DWORD_BIG_ENDIAN can be shown by query
    // but not chosen with /t.
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ, REG_BINARY}) {
        if (platform::registry::NamesEqual(*text, TypeText(type))) {
            return type;
        }
    }
    throw UsageError("unsupported type '" + *text + "'");
}

// A REG_DWORD (4 bytes) or REG_QWORD (8 bytes) number, least significant byte first: hex after
// "0x", decimal otherwise (a leading 0 does not make it octal).
std::string NumberData(const std::string& text, std::size_t size) {
    // A bare "0x" does not count as hex; it is then read as decimal, stops at the x and is
    // refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = std::string_view(text).substr(hex ? 2 : 0);
    unsigned long long number = 0;
    // from_chars does not skip a 0x prefix, hence the cut above. It takes no sign or leading blank
    // here, and it reports a number beyond 64 bits as an error.
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number, hex ? 16 : 10);
    const unsigned long long largest = size == 4 ? 0xFFFFFFFFull : ~0ull;
    // The end test refuses trailing characters, as in 12ab. The comparison with largest refuses
    // 4294967296 for a REG_DWORD, which would otherwise lose its high bits and be stored as 0.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        number > largest) {
        throw UsageError(size == 4
                             ? "REG_DWORD data must be a number from 0 to 4294967295 (or 0x...)"
                             : "REG_QWORD data must be a number from 0 to 18446744073709551615 "
                               "(or 0x...)");
    }
    std::string data;
    for (std::size_t i = 0; i < size; ++i) {
        // For 258, which is 0x102, and size 4 this yields the bytes 02 01 00 00.
        data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    }
    return data;
}

std::string MultiData(const std::string& text, const std::string& separator) {
    // An empty separator would be found at start every time, so start would never move and the
    // loop below would not end.
    if (separator.empty()) {
        throw UsageError("/s needs a separator");
    }
    std::string data;
    std::size_t start = 0;
    // With the default separator, the typed text a\0b becomes a, NUL, b, NUL, and the return adds
    // the NUL that closes the list. The last piece has no separator after it, and the break ends
    // the loop there. Empty text skips the loop and gives that closing NUL alone.
    while (!text.empty()) {
        std::size_t end = text.find(separator, start);
        data += text.substr(start, end - start);
        data += '\0';
        if (end == std::string::npos) {
            break;
        }
        start = end + separator.size();
    }
    return data + '\0';
}

std::string BinaryData(const std::string& text) {
    // With this check passed, each pair below is two hex digits, so stoi cannot throw. Empty text
    // passes too and gives a value without bytes.
    if (text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw UsageError("REG_BINARY data must be pairs of hex digits");
    }
    std::string data;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        data.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return data;
}

std::string ValueData(DWORD type, const Switches& switches) {
    std::string text = switches.data.value_or("");
    switch (type) {
        case REG_DWORD:
            // Without /d a number is 0; the empty text used for the other types would be refused
            // by NumberData.
            return NumberData(switches.data.value_or("0"), 4);
        case REG_QWORD:
            return NumberData(switches.data.value_or("0"), 8);
        case REG_MULTI_SZ:
            return MultiData(text, switches.separator);
        case REG_BINARY:
            return BinaryData(text);
        default:
            // The strings, REG_SZ and REG_EXPAND_SZ. The terminator is part of the data, so
            // data.size() in Add counts it.
            return text + '\0';
    }
}

int Add(const Arguments& args) {
    KeyPath key = ParseKey(args);
    Switches switches = ReadSwitches(args, {"/v", "/ve", "/t", "/d", "/s", "/f"});
    DWORD type = ParseType(switches.type);
    // Built before the key is created, so a bad /t or /d leaves the registry unchanged.
    std::string data = ValueData(type, switches);
    Key open;
    Check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, SubKeyOf(key).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, open.out(),
                          nullptr),
          "can't create " + key.ToString());
    // With neither a value name nor data, creating the key was the whole job, even if /t was
    // given. /ve alone goes on and writes an empty default value.
    if (!switches.value_name && !switches.data) {
        std::cout << "The operation completed successfully.\n";
        return 0;
    }
    std::string name = switches.value_name.value_or("");
    // With null pointers for type, data and size, the call only tells whether the value is there.
    bool exists = RegQueryValueExA(open.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                  ERROR_SUCCESS;
    if (exists && !switches.force &&
        !Confirm("Value " + (name.empty() ? std::string("(Default)") : name) +
                 " exists, overwrite")) {
        std::cerr << "kvo reg: the value was left as it was\n";
        return 1;
    }
    Check(
        RegSetValueExA(open.get(), name.c_str(), 0, type,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
        "can't set the value");
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// Every value of the key; its sub-keys stay.
LONG DeleteValues(HKEY key) {
    std::vector<std::string> names;
    Value value;
    // The names are collected before anything is deleted: removing a value during the enumeration
    // would shift the later indexes and skip some.
    for (DWORD index = 0; EnumValue(key, index, value); ++index) {
        names.push_back(value.name);
    }
    for (const std::string& name : names) {
        LONG status = RegDeleteValueA(key, name.c_str());
        if (status != ERROR_SUCCESS) {
            // Stops at the first failure; the values deleted before it stay deleted.
            return status;
        }
    }
    return ERROR_SUCCESS;
}

int Delete(const Arguments& args) {
    KeyPath key = ParseKey(args);
    Switches switches = ReadSwitches(args, {"/v", "/ve", "/va", "/f"});
    if (switches.all_values && switches.value_name) {
        throw UsageError("/va goes without /v or /ve");
    }
    Key open;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, SubKeyOf(key).c_str(), 0,
                                KEY_READ | KEY_WRITE | DELETE, open.out());
    if (status == ERROR_FILE_NOT_FOUND) {
        return KeyNotFound(args[1]);
    }
    Check(status, "can't open " + key.ToString());
    std::string question =
        switches.value_name
            ? "Delete the registry value " +
                  (switches.value_name->empty() ? std::string("(Default)") : *switches.value_name)
        : switches.all_values ? "Delete all values under the registry key " + ShownName(args[1])
                              : "Permanently delete the registry key " + key.ToString();
    if (!switches.force && !Confirm(question)) {
        std::cerr << "kvo reg: nothing was deleted\n";
        return 1;
    }
    if (switches.value_name) {
        status = RegDeleteValueA(open.get(), switches.value_name->c_str());
    } else if (switches.all_values) {
        status = DeleteValues(open.get());
    } else if (key.names().empty()) {
        status = RegDeleteTreeA(open.get(), nullptr);
    } else {
        status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, SubKeyOf(key).c_str());
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        return switches.value_name ? ValueNotFound(args[1], *switches.value_name)
                                   : KeyNotFound(args[1]);
    }
    Check(status, "can't delete");
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int Import(const Arguments& args) {
    if (args.size() != 2) {
        throw UsageError("import takes one FILE.reg (or - for standard input)");
    }
    std::string text;
    if (args[1] == "-") {
        // Stream buffer iterators copy each byte, blanks and line ends included, where >> would
        // skip them.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(args[1], std::ios::binary);
        if (!file) {
            throw std::runtime_error("can't open " + args[1]);
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    try {
        platform::registry::ImportRegText(text);
    } catch (const std::exception& error) {
        // Thrown again with the file name in front, as the parser is handed the text alone.
        throw std::runtime_error(args[1] + ": " + error.what());
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// reg's form, KEY FILE [/y], writes the file; without FILE the text goes to standard output.
int Export(const Arguments& args) {
    std::vector<std::string> words;
    bool overwrite = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (platform::registry::NamesEqual(args[i], "/y")) {
            overwrite = true;
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.size() > 2 || (overwrite && words.size() < 2)) {
        throw UsageError("export takes at most a KEY and a FILE.reg, /y only with the file");
    }
    std::string key;
    if (!words.empty()) {
        // ParseKey looks at index 1, so the first element only fills index 0. The result is
        // dropped, since ExportRegText takes the key as text.
        ParseKey({"export", words[0]});  // a bad key is bad usage
        key = words[0];
    }
    // Produced before the file is opened: a failing export leaves an existing file untouched.
    // Without a KEY, the key passed is empty.
    std::string text = platform::registry::ExportRegText(key);
    if (words.size() < 2) {
        std::cout << text;
        return 0;
    }
    const std::string& file = words[1];
    if (std::filesystem::exists(file) && !overwrite &&
        !Confirm("File " + file + " already exists. Overwrite")) {
        std::cerr << "kvo reg: the file was left as it was\n";
        return 1;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Flushed here because the destructor would swallow a late write error, and the success
    // message would be printed all the same.
    if (!(out << text) || !out.flush()) {
        throw std::runtime_error("can't write " + file);
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int Run(const Arguments& args, const Options& /*options*/) {
    if (args.empty()) {
        throw UsageError("an operation is needed");
    }
    struct Operation {
        const char* name;
        int (*run)(const Arguments&);
    };
    static constexpr Operation kOperations[] = {
        {"query", Query}, {"add", Add}, {"delete", Delete}, {"import", Import}, {"export", Export},
    };
    for (const Operation& operation : kOperations) {
        if (platform::registry::NamesEqual(args[0], operation.name)) {
            // The operation gets all the words, its own name included; that is why KEY or FILE
            // sits at index 1 in each of them.
            return operation.run(args);
        }
    }
    throw UsageError("unknown operation '" + args[0] + "'");
}

const CommandRegistration kRegistration(
    {"reg", kUsage, "query and change the registry hive, import and export .reg files", Run});

}  // namespace

}  // namespace kvo::tool
