// The process-wide test results of the latest test request: the summary and the tested items of
// the last results document read, then the items the request adds. A test request fills and
// renders it:
//     AnalysisInfo& results = AnalysisInfo::Instance();
//     results.ReadXML(plugin_answer);
//     results.AddRequestedItems(page_request);
//     std::string answer = results.WriteJSON();
#pragma once

#include <array>
#include <deque>
#include <string>
#include <string_view>

#include "analysis/test_item.h"
#include "sysinfo/value_id.h"

namespace kvo {

class AnalysisInfo {
  public:
    static AnalysisInfo& Instance();
    // Tests only: forgets the process-wide store so the next Instance() starts empty.
    static void ResetForTesting();

    virtual ~AnalysisInfo();
    AnalysisInfo(const AnalysisInfo&) = delete;
    AnalysisInfo& operator=(const AnalysisInfo&) = delete;

    // Replaces the store with the first test of a results document, so an answer never carries
    // an earlier request's items or summary; never raises.
    void ReadXML(std::string_view document);
    // Adds an item for every value the request names that the store lacks, and informational
    // levels where an item it holds has none.
    void AddRequestedItems(std::string_view request);
    // The first item with exactly this id, or null.
    TestItem* FindItem(std::string_view id);

    // The documents; each is held in its operation's buffer until that operation's next call.
    const std::string& WriteJSON();
    const std::string& WriteSessionXML();

    const std::deque<TestItem>& items() const { return items_; }
    const std::string& id() const { return id_; }
    const std::string& description() const { return description_; }
    const std::string& minResult() const { return minResult_; }
    const std::string& recResult() const { return recResult_; }
    const std::string& optResult() const { return optResult_; }
    const std::string& minScore() const { return minScore_; }
    const std::string& recScore() const { return recScore_; }
    const std::string& optScore() const { return optScore_; }
    // Why the plug-in judged a level as it did, when it says; empty otherwise.
    const std::string& minAnalysis() const { return minAnalysis_; }
    const std::string& recAnalysis() const { return recAnalysis_; }
    const std::string& optAnalysis() const { return optAnalysis_; }

  private:
    AnalysisInfo();

    // The summary's score and result of each level, in document order.
    struct SummaryLevel {
        std::string_view tag;
        std::string* score;
        std::string* result;
        std::string* analysis;
    };
    std::array<SummaryLevel, 3> Summary();
    // The item a request's value already has: by id, or by name for a value without an id.
    TestItem* FindRequested(const ValueID& value_id);
    void ReadTest(std::string_view document);
    void Clear();

    std::deque<TestItem> items_;
    std::string id_;
    std::string description_;
    std::string minResult_;
    std::string recResult_;
    std::string optResult_;
    std::string minScore_;
    std::string recScore_;
    std::string optScore_;
    std::string minAnalysis_;
    std::string recAnalysis_;
    std::string optAnalysis_;

    std::string json_buffer_;
    std::string session_buffer_;
};

}  // namespace kvo
