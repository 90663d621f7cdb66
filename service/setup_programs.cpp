#include "setup_programs.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace kvo::service {

namespace {

constexpr std::string_view kHeader = R"(#!/bin/sh
# kvo setup program, generated and signed by kvo-service. Installs the plug-ins carried below
# into the library folder of the kvo prefix, each by writing it beside its place and renaming.
set -eu
prefix=${KVO_PREFIX:?is set by the kvo host that starts this program}
lib=$prefix/lib
kvo=${KVO:-kvo}
tmp=
trap 'if [ -n "$tmp" ]; then rm -f "$tmp"; fi' EXIT
mkdir -p "$lib"

install_plugin() {
    tmp=$(mktemp "$lib/.$1.XXXXXX")
    awk -v name="$1" '$0 == "#@@ end" { p = 0 } p { print } $0 == "#@@ " name { p = 1 }' "$0" |
        base64 -d >"$tmp"
    [ -s "$tmp" ]
    chmod 0755 "$tmp"
    sync "$tmp"
    mv -f "$tmp" "$lib/$1"
    tmp=
}

)";

constexpr std::string_view kRegistration =
    R"(guid=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
# The host's own page output goes to standard output; keep the registry's messages off it.
"$kvo" reg add 'HKLM\software\Kelvora' /v AppDir /d "$prefix" /f >/dev/null
"$kvo" reg add 'HKLM\software\Kelvora' /v LibDir /d "$lib" /f >/dev/null
"$kvo" reg add 'HKLM\software\Kelvora' /v run /d "{$guid}" /f >/dev/null
)";

std::string Payload(std::string_view name, const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), data, bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    constexpr std::size_t kLine = 76;
    std::string out;
    out.reserve(encoded.size() + encoded.size() / kLine + name.size() + 16);
    out.append("#@@ ").append(name).append("\n");
    for (std::size_t at = 0; at < encoded.size(); at += kLine) {
        out.append(encoded, at, kLine).push_back('\n');
    }
    return out.append("#@@ end\n");
}

}  // namespace

SetupPrograms::SetupPrograms(const std::filesystem::path& plugin_dir, const MinisignKey& key)
    : key_(key) {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    Reload(plugin_dir);
}

void SetupPrograms::Reload(const std::filesystem::path& plugin_dir) {
    auto shelf = std::make_shared<SetupShelf::Contents>();
    shelf->Read(plugin_dir, {kAnalysisLib, kDetectionLib});

    const auto add = [&](std::string_view name, const std::vector<std::string_view>& libraries,
                         bool registers) {
        std::string program(kHeader);
        for (const auto library : libraries) {
            program += "install_plugin " + std::string(library) + "\n";
        }
        if (registers) {
            program += kRegistration;
        }
        program += "exit 0\n";
        for (const auto library : libraries) {
            program += Payload(library, shelf->files.find(library)->second);
        }
        shelf->programs.emplace(name, SetupFile{program, key_.Sign(program, name, shelf->newest)});
    };
    std::vector<std::string_view> present;
    for (const auto& entry : shelf->files) {
        present.push_back(entry.first);
    }
    add(kConfigurationSetup, present, true);
    if (shelf->files.contains(kAnalysisLib)) {
        add(kAnalysisSetup, {kAnalysisLib}, false);
    }
    if (shelf->files.contains(kDetectionLib)) {
        add(kDetectionSetup, {kDetectionLib}, false);
    }
    shelf_.Put(std::move(shelf));
}

std::shared_ptr<const SetupFile> SetupPrograms::Find(std::string_view name) const {
    return shelf_.Find(name);
}

std::string SetupPrograms::Version(std::string_view library) const {
    return shelf_.Version(library);
}

}  // namespace kvo::service
