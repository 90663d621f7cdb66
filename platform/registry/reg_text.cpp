/*
 * Moves registry content between .reg text and the live hive, and puts registry status codes into
 * words. Import parses the whole text first and then applies the changes inside one HiveStore
 * write; export looks the key up and renders it inside one HiveStore read. The store calls hand
 * back LONG codes, which Check turns into exceptions worded by DescribeError.
 */
#include "registry/reg_text.h"

#include <stdexcept>

#include "registry/hive_store.h"
#include "registry/key_path.h"
#include "registry/reg_parser.h"
#include "registry/reg_writer.h"
#include "registry/winreg.h"

namespace platform::registry {

namespace {

struct ErrorText {
    LONG status;
    const char* text;
    bool about_the_file = false;  // the text follows "the hive file PATH "
};

// Scanned from the top, so the first row with a status wins; a status with no row is still
// reported by its number, for example "error 50".
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "done"},
    {ERROR_FILE_NOT_FOUND, "not found"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "the key handle is not open"},
    {ERROR_INVALID_PARAMETER, "a bad key or value name"},
    {ERROR_MORE_DATA, "the buffer is too small"},
    {ERROR_NO_MORE_ITEMS, "no more items"},
    {ERROR_KEY_DELETED, "the key was deleted"},
    {ERROR_BADDB, "is damaged; it is left as it is for repair", true},
    {ERROR_CANTREAD, "cannot be read", true},
    {ERROR_CANTWRITE, "cannot be written", true},
    {ERROR_OUTOFMEMORY, "out of memory"},
};

KeyPath ParseKey(std::string_view key) {
    if (key.empty()) {
        return KeyPath();
    }
    std::optional<KeyPath> path = KeyPath::Parse(key);
    if (!path) {
        throw std::runtime_error("bad key name '" + std::string(key) +
                                 "' (it must start with HKLM or HKCR)");
    }
    return *path;
}

// The path with each name as the hive spells it; the path must exist.
KeyPath SpelledAsStored(const HiveKey& root, const KeyPath& path) {
    std::vector<std::string> names;
    const HiveKey* key = &root;
    for (const std::string& name : path.names()) {
        // The result of find is dereferenced without a test, so every name has to be present;
        // ExportRegText calls this after root.Find has succeeded, under the same read.
        key = key->children().find(name)->second.get();
        names.push_back(key->name());
    }
    return KeyPath(std::move(names));
}

void Check(LONG status, const std::string& what) {
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error(what + ": " + DescribeError(status));
    }
}

}  // namespace

void ImportRegText(std::string_view text) {
    // Parsing comes before the write, so text that fails to parse throws before the store is
    // entered and leaves the hive untouched.
    std::vector<RegChange> changes = RegParser::ParseImport(text);
    Check(HiveStore::Instance().Write([&](HiveKey& root, bool& changed) -> LONG {
        RegParser::Apply(changes, root);
        changed = true;
        return ERROR_SUCCESS;
    }),
          "can't import");
}

std::string ExportRegText(std::string_view key) {
    KeyPath path = ParseKey(key);
    std::string text;
    Check(HiveStore::Instance().Read([&](const HiveKey& root) -> LONG {
        const HiveKey* found = root.Find(path.names());
        if (found == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Rendered inside the callback because found points into the hive and must not be used
        // once the read has ended.
        text = RegWriter::Write(*found, SpelledAsStored(root, path));
        return ERROR_SUCCESS;
    }),
          "can't export " + path.ToString());
    return text;
}

std::string DescribeError(LONG status) {
    for (const ErrorText& known : kErrorTexts) {
        if (known.status == status) {
            // Whoever has to repair the file is told where it is.
            std::string text = known.about_the_file
                                   ? "the hive file " + HiveStore::HivePath() + " " + known.text
                                   : std::string(known.text);
            return text + " (error " + std::to_string(status) + ")";
        }
    }
    return "error " + std::to_string(status);
}

}  // namespace platform::registry
