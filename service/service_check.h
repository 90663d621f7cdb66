// kvo-service --check: reads what serving would use, the configuration, the data folder, the
// database, the signing key and the plug-ins, without serving, and says on standard output what
// it found, one line each, and on standard error each problem. Nothing is made: a data folder,
// database or key that the first start makes is said to be missing yet, not a problem.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "service_options.h"

namespace kvo::service {

class ServiceCheck {
  public:
    // Parses `args` (with their --check) and checks; the exit status: 0 when nothing is wrong,
    // else 1.
    static int Run(const std::vector<std::string>& args, std::ostream& found,
                   std::ostream& problems);

  private:
    explicit ServiceCheck(const ServiceOptions& options) : options_(options) {}

    void Configuration();
    // The certificate and key of an https listener, when it has them.
    void Tls();
    // The data folder, when it exists.
    bool DataFolder(const std::filesystem::path& data);
    void Database(const std::filesystem::path& data, bool data_exists);
    void Key(const std::filesystem::path& data);
    void Plugins();

    void Found(const std::string& line) { found_.push_back(line); }
    void Problem(const std::string& line) { problems_.push_back(line); }

    const ServiceOptions& options_;
    std::vector<std::string> found_;
    std::vector<std::string> problems_;
};

}  // namespace kvo::service
