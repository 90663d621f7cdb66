// The machine's values as the control hands them over: the groups document of
// "<group id='ID'><index>N</index><score>S</score>[<cid>C</cid>]<value>V</value></group>"
// records behind an XML declaration. Read by a small scanner of that fixed shape, which takes
// texts escaped or not, since a value may hold a bare "&" or "<".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvo::analysis {

struct SystemValue {
    long index = 0;
    std::string score;
    std::string value;
};

class SystemValues {
  public:
    // None when the text holds no "groups" element.
    static std::optional<SystemValues> Read(const char* document);

    // Appends an instance of the id, as Read does for each record it finds: values kept
    // elsewhere are judged without a document made for them.
    void Add(const std::string& id, SystemValue value);

    // Every instance of the id in document order; empty when the machine lacks it.
    const std::vector<SystemValue>& Find(const std::string& id) const;

  private:
    std::map<std::string, std::vector<SystemValue>> values_;
};

}  // namespace kvo::analysis
