// One post to the web service at the session's host, within the session's document bounds.
// A post that fails is logged ("Caught exception: reason") and the caller goes on without
// its answer, as every report of a request does:
//     kvo::RequirementsWS operation;
//     if (kvo::PostToWebService(operation, test_id)) { use(operation.GetResult()); }
#pragma once

#include <string>

namespace kvo {

class WebService;

// Returns whether the post was made; its answer is then in the operation.
bool PostToWebService(WebService& operation, const std::string& body);

}  // namespace kvo
