// Downloads one file over HTTP into memory: the configuration document at session start-up and
// the setup programs. The location is host and path without a scheme; "http://" is put in front.
//     std::string document;
//     kvo::NetworkFile(host + "/audio/config/config_ind.xml").Read(document, bounds);
#pragma once

#include <string>

#include "net/transfer_bounds.h"

namespace kvo {

// Whether an answer with an error status (400 and above) is the file or a failed download.
enum class ErrorStatus { kIsTheFile, kFails };

class NetworkFile {
  public:
    NetworkFile();
    explicit NetworkFile(std::string location);
    virtual ~NetworkFile();
    NetworkFile(const NetworkFile&) = delete;
    NetworkFile& operator=(const NetworkFile&) = delete;

    // Empties `bytes` and fills it with the answer's body, read straight into it. Raises
    // kvo::Error, also when the body is larger than the bounds allow or does not arrive within
    // their time, and with kFails for an error status ("The server refused the download: HTTP
    // 404 Not Found."), its body unread; writes no log line.
    void Read(std::string& bytes, const TransferBounds& bounds,
              ErrorStatus error_status = ErrorStatus::kIsTheFile);

  private:
    std::string location_;
};

}  // namespace kvo
