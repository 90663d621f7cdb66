// The certificate and key a TLS listener serves with, read from PEM files: TLS 1.2 and newer
// only, the chain file's certificates sent in order. Read again on SIGHUP, so a renewed
// certificate needs no restart; connections open meanwhile keep the one they began with.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>

namespace kvo::service {

class TlsContext {
  public:
    // Throws std::runtime_error naming the file and OpenSSL's reason when either cannot be read
    // or the key is not the certificate's.
    static std::shared_ptr<boost::asio::ssl::context> Load(const std::filesystem::path& cert,
                                                           const std::filesystem::path& key);
};

}  // namespace kvo::service
