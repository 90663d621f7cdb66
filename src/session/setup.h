// One setup program run: download it from its address, check its signature against the
// installation's setup key, write it into a private temporary folder, run it, wait for it to end
// (within the "SetupWait" bound of kvo::SessionLimits, after which it is ended with all it
// started) and delete it with its folder.
//     kvo::Setup(setup_url + "/" + location).Run();
#pragma once

#include <string>
#include <utility>

namespace kvo {

class Setup {
  public:
    explicit Setup(std::string address) : address_(std::move(address)) {}
    virtual ~Setup() = default;
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // Raises what the program's download raises. A program whose signature is missing or wrong
    // is logged at ERR and neither written nor run. Returns false when the temporary file cannot
    // be made, true otherwise (also when the program failed or had to be ended).
    bool Run();

  private:
    std::string address_;
};

}  // namespace kvo
