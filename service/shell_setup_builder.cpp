#include "shell_setup_builder.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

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

ShellSetupBuilder::ShellSetupBuilder() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::vector<std::string_view> ShellSetupBuilder::Files() const {
    return {kNames.analysis_lib, kNames.detection_lib};
}

std::optional<std::string> ShellSetupBuilder::Build(const SetupShelf::Contents& contents,
                                                    const std::vector<std::string_view>& plugins,
                                                    bool registers) const {
    std::string program(kHeader);
    for (const auto library : plugins) {
        program += "install_plugin " + std::string(library) + "\n";
    }
    if (registers) {
        program += kRegistration;
    }
    program += "exit 0\n";
    for (const auto library : plugins) {
        program += Payload(library, contents.files.find(library)->second);
    }
    return program;
}

}  // namespace kvo::service
