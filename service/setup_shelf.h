// What the service serves from one reading of a plug-in folder: the files read and the signed
// setup programs made from them. A reload puts a new shelf up whole, while requests being
// answered keep the programs they found on the old one. Shared by the Linux and the Windows
// setup programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::service {

struct SetupFile {
    std::string program;
    std::string signature;  // the .minisig file
};

class SetupShelf {
  public:
    struct Contents {
        std::map<std::string, std::string, std::less<>> files;  // file name -> bytes
        // File name -> its version stamp (PluginVersion), read once here, not per document.
        std::map<std::string, std::string, std::less<>> versions;
        std::map<std::string, SetupFile, std::less<>> programs;
        // The newest modification time of the files read, in seconds since 1970: programs are
        // signed as of it, so instances given the same files serve the same signatures.
        std::int64_t newest = 0;

        // Reads those of `names` that are regular files in `folder`.
        void Read(const std::filesystem::path& folder, const std::vector<std::string_view>& names);
    };

    void Put(std::shared_ptr<const Contents> contents);
    // The program named `name`, or null; it stays valid after the next Put.
    std::shared_ptr<const SetupFile> Find(std::string_view name) const;
    // The file's version stamp in dotted form (PluginVersion), empty when it is missing.
    std::string Version(std::string_view file) const;

  private:
    std::shared_ptr<const Contents> Current() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const Contents> contents_ = std::make_shared<Contents>();
};

}  // namespace kvo::service
