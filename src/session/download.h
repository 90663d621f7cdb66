// The whole file at a location (host and path, no scheme) as bytes in a string, through
// kvo::NetworkFile with no size limit. Raises what the download raises.
#pragma once

#include <string>

namespace kvo {

std::string Download(const std::string& location);

}  // namespace kvo
