// Downloads one file over HTTP into memory: the configuration document at session start-up and
// the setup programs. The location is host and path without a scheme; "http://" is put in front.
//     std::vector<std::uint8_t> bytes;
//     kvo::NetworkFile(host + "/audio/config/config_ind.xml").Read(bytes, 0);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo {

class NetworkFile {
  public:
    NetworkFile();
    explicit NetworkFile(std::string location);
    virtual ~NetworkFile();
    NetworkFile(const NetworkFile&) = delete;
    NetworkFile& operator=(const NetworkFile&) = delete;

    // Empties `bytes` and fills it with the answer's body, at most `limit` bytes (0: no limit).
    // The HTTP status is not examined. Raises kvo::Error; writes no log line.
    void Read(std::vector<std::uint8_t>& bytes, std::uint32_t limit);

  private:
    std::string location_;
};

}  // namespace kvo
