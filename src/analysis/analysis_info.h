// The process-wide test results: the summary of the last test read and every tested item of
// every results document, in the order added. A test request fills and renders it:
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

namespace kvo {

class AnalysisInfo {
  public:
    static AnalysisInfo& Instance();
    // Tests only: forgets the process-wide store so the next Instance() starts empty.
    static void ResetForTesting();

    virtual ~AnalysisInfo();
    AnalysisInfo(const AnalysisInfo&) = delete;
    AnalysisInfo& operator=(const AnalysisInfo&) = delete;

    // Adds the first test of a results document; never raises.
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

  private:
    AnalysisInfo();

    // The summary's score and result of each level, in document order.
    struct SummaryLevel {
        std::string_view tag;
        std::string* score;
        std::string* result;
    };
    std::array<SummaryLevel, 3> Summary();
    void ReadTest(std::string_view document);

    std::deque<TestItem> items_;
    std::string id_;
    std::string description_;
    std::string minResult_;
    std::string recResult_;
    std::string optResult_;
    std::string minScore_;
    std::string recScore_;
    std::string optScore_;

    std::string json_buffer_;
    std::string session_buffer_;
};

}  // namespace kvo
