// What one platform's setup programs are made of: the names of its plug-ins and programs, the
// files read for them, and how a program carrying some plug-ins is built. SetupPrograms reads,
// signs and serves; a builder only knows its platform's program format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup_shelf.h"

namespace kvo::service {

struct SetupNames {
    std::string_view folder;  // below the plug-in folder; empty for the plug-in folder itself
    std::string_view configuration_setup;
    std::string_view analysis_setup;
    std::string_view detection_setup;
    std::string_view analysis_lib;
    std::string_view detection_lib;
};

class SetupBuilder {
  public:
    virtual ~SetupBuilder() = default;

    virtual const SetupNames& Names() const = 0;
    // Every file to read from the folder: the two plug-ins and what the programs are made from.
    virtual std::vector<std::string_view> Files() const = 0;
    // The program carrying `plugins` (present in `contents`, in the order given), recording the
    // installation when `registers`; none when this platform cannot build it from what was read.
    virtual std::optional<std::string> Build(const SetupShelf::Contents& contents,
                                             const std::vector<std::string_view>& plugins,
                                             bool registers) const = 0;
};

}  // namespace kvo::service
