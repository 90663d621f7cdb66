#include "tls_context.h"

#include <stdexcept>
#include <string>

namespace kvo::service {

namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> TlsContext::Load(const std::filesystem::path& cert,
                                               const std::filesystem::path& key) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code error;
    if (context->use_certificate_chain_file(cert.string(), error)) {
        throw std::runtime_error("cannot read the TLS certificate " + cert.string() + ": " +
                                 error.message());
    }
    if (context->use_private_key_file(key.string(), ssl::context::pem, error)) {
        throw std::runtime_error("cannot read the TLS key " + key.string() + ": " +
                                 error.message());
    }
    return context;
}

}  // namespace kvo::service
