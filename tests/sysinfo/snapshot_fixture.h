// A fresh snapshot and configuration store per test, with the scoring service pointed at a
// loopback port that refuses connections unless a test starts a ScoringServer and sets its host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/configuration.h"
#include "support/log_lines.h"
#include "support/refusing_port.h"
#include "sysinfo/scoring_server.h"
#include "sysinfo/system_info.h"

namespace kvo::testing {

class SnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemInfo::ResetForTesting();
        Configuration::ResetForTesting();
        Configuration::Instance().Set("ws_host", refusing_.Host());
    }
    void TearDown() override {
        SystemInfo::ResetForTesting();
        Configuration::ResetForTesting();
    }

    SystemInfo& snapshot() { return SystemInfo::Instance(); }

  private:
    RefusingPort refusing_;
};

// One detection text line ended by CR LF; aux is "aux".
inline std::string RecordLine(const std::string& id, const std::string& group,
                              const std::string& name, const std::string& index,
                              const std::string& value, const std::string& detail = "",
                              const std::string& score = "") {
    return id + "\t" + group + "\t" + name + "\t" + index + "\t" + score + "\taux\t" + value +
           "\t" + detail + "\r\n";
}

// The texts of one level's log lines that begin with `start`, in order.
inline std::vector<std::string> StartingWith(const LogLines& log, const std::string& level,
                                             const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& text : log.Texts(level)) {
        if (text.starts_with(start)) {
            found.push_back(text);
        }
    }
    return found;
}

}  // namespace kvo::testing
