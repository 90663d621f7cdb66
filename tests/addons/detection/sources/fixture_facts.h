// Runs one Linux source of facts on its own against a fixture tree, as the plug-in would with a
// detection root, and renders what it gathered one line a fact: "group.name#index=value", with
// " | detail" when there is one. Empty values are left out, as the record layer leaves them out,
// so a test states only what reaches the detection text.
#pragma once

#include <string>
#include <vector>

#include "sources/source_context_linux.h"

namespace kvo::detection::testing {

inline const std::string kFixtureSalt = "fixture-salt";

inline std::string FixtureTree(const std::string& name) {
    return std::string(KVO_SYSFS_FIXTURES) + "/" + name;
}

inline std::vector<std::string> GatherFrom(Source source, const std::string& root) {
    FileReader files(root);
    PciIds pci_ids(files);
    IdentityHasher hasher(kFixtureSalt);
    Facts facts;
    source(SourceContext{files, pci_ids, hasher}, facts);
    std::vector<std::string> lines;
    for (const Fact& fact : facts) {
        if (fact.value.empty()) {
            continue;
        }
        std::string line = std::string(fact.key.group) + "." + std::string(fact.key.name) + "#" +
                           std::to_string(fact.index) + "=" + fact.value;
        lines.push_back(fact.detail.empty() ? line : line + " | " + fact.detail);
    }
    return lines;
}

}  // namespace kvo::detection::testing
