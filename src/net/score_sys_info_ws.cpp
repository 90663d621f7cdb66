/*
 * Gives the base class the ScoreSysInfo request and the tags around its result.
 */
#include "net/score_sys_info_ws.h"

namespace kvo {

ScoreSysInfoWS::ScoreSysInfoWS() {
    SetTemplate(Frame("ScoreSysInfo", "<data>%data</data>"));
    SetTags("<ScoreSysInfoResult>", "</ScoreSysInfoResult>");
}

ScoreSysInfoWS::~ScoreSysInfoWS() = default;

}  // namespace kvo
