// Checks a downloaded setup program against a minisign signature and the installation's public
// key ("SetupKey", the base64 line that starts with "RW"). Both minisign algorithms are taken:
// "Ed" signs the file itself, "ED" (the default) its BLAKE2b-512 hash; the global signature over
// the signature and its trusted comment must hold as well.
//     kvo::SetupSignature::Check(key_line, program_bytes, signature_text);  // raises kvo::Error
#pragma once

#include <string>
#include <string_view>

namespace kvo {

class SetupSignature {
  public:
    // Raises kvo::Error saying what is wrong unless the signature is good.
    static void Check(std::string_view public_key, std::string_view program,
                      std::string_view signature);
};

}  // namespace kvo
