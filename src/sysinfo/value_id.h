// One detected value named by its group, its value name and its decimal id text. Built from what
// a script passes (a dotted name such as "video.pnpvendorid" or an id such as "71223") or from the
// three parts; the value table fills in whichever half the path did not give.
#pragma once

#include <string>

namespace kvo {

class ValueID {
  public:
    ValueID() = default;
    // A path starting with a digit is an id; otherwise group and name split at '.' or '#'.
    explicit ValueID(const std::string& path);
    // Group and name are stored in lower case.
    ValueID(std::string id, std::string group, std::string name);
    virtual ~ValueID() = default;
    ValueID(const ValueID&) = default;
    ValueID& operator=(const ValueID&) = default;

    const std::string& Group() const { return group_; }
    const std::string& Name() const { return name_; }
    // Empty when the value table has no entry for the value.
    const std::string& Id() const { return id_; }

    // group + "." + name, in a buffer that the next call overwrites.
    const std::string& GetFullName() const;

  private:
    std::string group_;
    std::string name_;
    std::string id_;
};

}  // namespace kvo
