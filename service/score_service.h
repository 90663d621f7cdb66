// Answers a score request: for every group of the request that the scores catalogue knows, a
// score and a catalogue id. GPUs (71105) are matched by PCI vendor and device id, CPUs (71061) by
// the brand part of their detail text, operating systems (71060) by their name; see
// service/README.md for the rules.
#pragma once

#include <string>
#include <string_view>

#include "storage.h"

namespace kvo::service {

class ScoreService {
  public:
    explicit ScoreService(Storage& storage) : storage_(storage) {}

    // `request` is the score request document as the control wrote it, transport escaping
    // already undone. Returns the score response document (no XML declaration). Throws
    // std::invalid_argument when the request is not a "system" document.
    std::string Answer(const std::string& request) const;

    // "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz (GenuineIntel family 6 model 158 stepping 10)"
    // gives the part before " (" that opens the trailing vendor note.
    static std::string_view CpuBrand(std::string_view detail);

  private:
    Storage& storage_;
};

}  // namespace kvo::service
