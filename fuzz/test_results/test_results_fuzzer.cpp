// Reads arbitrary test results documents into a fresh store, then completes them with the same
// bytes taken as the page's request and renders the page's answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/analysis_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    kvo::AnalysisInfo::ResetForTesting();
    kvo::AnalysisInfo& results = kvo::AnalysisInfo::Instance();
    results.ReadXML(document);
    results.AddRequestedItems(document);
    results.WriteJSON();
    return 0;
}
