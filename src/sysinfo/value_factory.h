// Translates between full value names ("group.name") and value ids with the built-in value table.
// One per process: ValueFactory::Instance() builds it on first use.
#pragma once

#include <map>
#include <string>

namespace kvo {

class ValueFactory {
  public:
    static ValueFactory& Instance();
    // Tests only: forgets the factory so the next Instance() builds it afresh.
    static void ResetForTesting();

    virtual ~ValueFactory();
    ValueFactory(const ValueFactory&) = delete;
    ValueFactory& operator=(const ValueFactory&) = delete;

    // Both return a buffer that the next call of the same operation overwrites, empty when the
    // table has no such entry. Names are compared byte-wise: pass lower-case text.
    const std::string& GetID(const std::string& group, const std::string& name) const;
    const std::string& GetName(const std::string& id) const;

  private:
    ValueFactory();

    std::map<std::string, std::string> ids_by_name_;
    std::map<std::string, std::string> names_by_id_;
};

}  // namespace kvo
