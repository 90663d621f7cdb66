/*
 * Sets the LoadXmlDoc request of type s, whose document travels as CDATA.
 */
#include "net/session_ws.h"

namespace kvo {

SessionWS::SessionWS() {
    SetTemplate(Frame("LoadXmlDoc", "<type>s</type><data><![CDATA[%data]]></data>"));
    SetDataForm(DataForm::kCdataContent);
}

SessionWS::~SessionWS() = default;

}  // namespace kvo
