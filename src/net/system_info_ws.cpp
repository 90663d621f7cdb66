/*
 * Sets the LoadXmlDoc request of type i, with its document in CDATA.
 */
#include "net/system_info_ws.h"

namespace kvo {

SystemInfoWS::SystemInfoWS() {
    SetTemplate(Frame("LoadXmlDoc", "<type>i</type><data><![CDATA[%data]]></data>"));
    SetDataForm(DataForm::kCdataContent);
}

SystemInfoWS::~SystemInfoWS() = default;

}  // namespace kvo
