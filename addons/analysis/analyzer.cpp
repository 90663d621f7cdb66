/*
 * Keeps one process-wide object that holds the parsed requirements and machine values, which
 * GetTest combines into a results document. The setters parse at once and may come in either
 * order, while judging waits for GetTest and so reflects whatever was set last. Before the first
 * SetRequirements the requirements are empty, not bad, so GetTest still returns a document.
 */
#include "analyzer.h"

#include <mxml.h>

#include "base/xml_tree.h"
#include "results_writer.h"
#include "test_evaluation.h"

namespace kvo::analysis {

namespace {

Analyzer* instance = nullptr;

// The "id" of "tests" > "test" in the page's request; empty when it has none.
std::string RequestedTestId(const char* request) {
    if (request == nullptr || *request == '\0') {
        return {};
    }
    XmlTree tree = ParseXml(request);
    mxml_node_t* test =
        tree ? mxmlFindElement(tree.get(), tree.get(), "test", nullptr, nullptr, MXML_DESCEND)
             : nullptr;
    mxml_node_t* parent = test != nullptr ? mxmlGetParent(test) : nullptr;
    const char* id = test != nullptr ? mxmlElementGetAttr(test, "id") : nullptr;
    if (parent == nullptr || mxmlGetElement(parent) == nullptr ||
        std::string_view(mxmlGetElement(parent)) != "tests" || id == nullptr) {
        return {};
    }
    return id;
}

}  // namespace

Analyzer& Analyzer::Instance() {
    if (instance == nullptr) {
        instance = new Analyzer();
    }
    return *instance;
}

void Analyzer::ResetForTesting() {
    delete instance;
    instance = nullptr;
}

bool Analyzer::SetRequirements(const char* document) {
    try {
        requirements_ = Requirements::Read(document);
        return true;
    } catch (const RequirementsError&) {
        requirements_.reset();
        return false;
    }
}

bool Analyzer::SetSystem(const char* document) {
    // A failed read also drops the earlier values, so a later GetTest finds nothing for its items
    // instead of judging old data.
    std::optional<SystemValues> values = SystemValues::Read(document);
    system_ = values ? std::move(*values) : SystemValues();
    return values.has_value();
}

const std::string* Analyzer::GetTest(const char* request) {
    if (!requirements_) {
        return nullptr;
    }
    TestEvaluation evaluation =
        TestEvaluation::Evaluate(*requirements_, system_, RequestedTestId(request));
    // Overwriting this member ends the life of the text handed out by the previous call.
    results_ = ResultsWriter::Write(evaluation);
    return &results_;
}

}  // namespace kvo::analysis
