// A test judged on this machine alone: the detection plug-in describes it, the analysis plug-in
// judges that description against a requirements document (as the web service would send it for
// a test), and the outcome is the test answer the control gives a page. No service is asked, so
// nothing needs to be configured; values the service would score are judged unknown.
//     std::string answer = JudgeOffline(ReadFile("3d-game.xml"), options.params);
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvo::tool {

// `requirements` is a "requirements" document; `settings` configure both plug-ins. Throws
// std::runtime_error saying which step failed.
std::string JudgeOffline(const std::string& requirements,
                         const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace kvo::tool
