#include "sources/software/software.h"

#include <algorithm>
#include <array>
#include <optional>

#include "reading/text_tools.h"
#include "sources/software/package_cache.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

// A package database of a desktop can pass the usual 1 MiB bound many times over.
constexpr std::size_t kPackageDatabaseLimit = std::size_t{64} << 20;
constexpr std::string_view kPackageDatabase = "/var/lib/dpkg/status";

struct Program {
    ValueKey key;
    std::array<std::string_view, 3> packages;  // Debian package names; a trailing '*' is a prefix
    std::array<std::string_view, 3> application_ini;  // files whose "Version=" names the version
    std::array<std::string_view, 2> version_folders;  // folders whose entries are versions
};

constexpr std::array<Program, 2> kPrograms = {{
    {Key("software.ffversion"),
     {"firefox", "firefox-esr", ""},
     {"/usr/lib/firefox/application.ini", "/usr/lib/firefox-esr/application.ini",
      "/opt/firefox/application.ini"},
     {"", ""}},
    {Key("software.dotnetversion"),
     {"dotnet-runtime-*", "dotnet-host", ""},
     {"", "", ""},
     {"/usr/share/dotnet/shared/Microsoft.NETCore.App",
      "/usr/lib/dotnet/shared/Microsoft.NETCore.App"}},
}};

bool NameMatches(std::string_view name, std::string_view pattern) {
    if (pattern.ends_with('*')) {
        return name.starts_with(pattern.substr(0, pattern.size() - 1));
    }
    return name == pattern;
}

void KeepHighest(std::string& highest, const std::string& version) {
    if (!version.empty() && (highest.empty() || VersionLess(highest, version))) {
        highest = version;
    }
}

using Versions = std::array<std::string, kPrograms.size()>;

// Versions of installed packages ("Status: install ok installed") whose names match, for every
// program in one pass over the stanzas' first lines ("Package" comes first in every stanza). Only
// the stanzas of wanted names are looked at further: the database of a desktop holds thousands.
void ScanPackages(std::string_view status, Versions& highest) {
    constexpr std::string_view kPackage = "Package: ";
    for (std::size_t at = status.find(kPackage); at != std::string_view::npos;
         at = status.find(kPackage, at + kPackage.size())) {
        if (at != 0 && status[at - 1] != '\n') {
            continue;
        }
        std::string name = FindColonField(status.substr(at, status.find('\n', at) - at), "Package");
        for (std::size_t i = 0; i < kPrograms.size(); ++i) {
            for (std::string_view pattern : kPrograms[i].packages) {
                if (pattern.empty() || !NameMatches(name, pattern)) {
                    continue;
                }
                std::string_view stanza = status.substr(at, status.find("\n\n", at) - at);
                if (FindColonField(stanza, "Status").ends_with(" installed")) {
                    KeepHighest(highest[i], LeadingVersion(FindColonField(stanza, "Version")));
                }
            }
        }
    }
}

// The versions the package database names for each program. The database is large and
// changes only when packages are installed or removed, so its scan is kept with the file's
// stamp, in the process and between processes (PackageCache), and redone only when the stamp
// changes (stamped before reading, so a change made while it is read shows at the next call).
// It is read in pieces of whole stanzas through one buffer, so a process that reads it does not
// fill fresh memory with the whole file.
const Versions& PackageVersions(const FileReader& files) {
    struct Scan {
        std::string path;
        std::optional<FileStamp> stamp;
        Versions highest;
    };
    static Scan last;
    std::string path = files.Resolve(kPackageDatabase);
    std::optional<FileStamp> stamp = files.Stamp(kPackageDatabase);
    if (stamp && path == last.path && stamp == last.stamp) {
        return last.highest;
    }
    last = {path, stamp, {}};
    if (!stamp) {
        return last.highest;
    }
    if (auto cached = PackageCache::Load(path, *stamp, kPrograms.size())) {
        std::copy(cached->begin(), cached->end(), last.highest.begin());
        return last.highest;
    }
    files.ReadPieces(kPackageDatabase, kPackageDatabaseLimit, "\n\n",
                     [](std::string_view piece) { ScanPackages(piece, last.highest); });
    PackageCache::Store(path, *stamp, {last.highest.begin(), last.highest.end()});
    return last.highest;
}

}  // namespace

void GatherSoftware(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    const Versions& packaged = PackageVersions(files);
    for (std::size_t i = 0; i < kPrograms.size(); ++i) {
        const Program& program = kPrograms[i];
        std::string highest = packaged[i];
        for (std::string_view ini : program.application_ini) {
            if (!ini.empty()) {
                KeepHighest(highest, LeadingVersion(
                                         FindAssignment(files.Read(ini).value_or(""), "Version")));
            }
        }
        for (std::string_view folder : program.version_folders) {
            if (!folder.empty()) {
                for (const std::string& entry : files.List(folder)) {
                    KeepHighest(highest, LeadingVersion(entry));
                }
            }
        }
        facts.push_back({program.key, 0, highest, {}});
    }
}

}  // namespace kvo::detection
