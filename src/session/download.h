// The whole file at a location (host and path, no scheme) as bytes in a string, through
// kvo::NetworkFile within the given bounds. Raises what the download raises.
#pragma once

#include <string>

#include "net/network_file.h"
#include "net/transfer_bounds.h"

namespace kvo {

std::string Download(const std::string& location, const TransferBounds& bounds,
                     ErrorStatus error_status = ErrorStatus::kIsTheFile);

}  // namespace kvo
