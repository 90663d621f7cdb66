/*
 * Points an operation at the web service, bounds it and sends the body, turning a standard
 * exception into a logged false.
 */
#include "session/web_service_post.h"

#include <exception>

#include "foundation/log.h"
#include "net/web_service.h"
#include "session/service_hosts.h"
#include "session/session_limits.h"

namespace kvo {

bool PostToWebService(WebService& operation, const std::string& body) {
    try {
        operation.SetHost(WebServiceHost());
        operation.SetPath(WebService::kPath);
        // Asking for the bounds can itself raise once a start-up's time is used up, so it belongs
        // inside the try.
        operation.SetBounds(SessionLimits::Document());
        operation.Send(body);
        return true;
    } catch (const std::exception& e) {
        KVO_LOG(logging::kErr) << "Caught exception: " << e.what();
        return false;
    }
}

}  // namespace kvo
