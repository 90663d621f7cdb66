/*
 * Sets the LoadXmlDoc request of type t, its document in CDATA.
 */
#include "net/test_ws.h"

namespace kvo {

TestWS::TestWS() {
    SetTemplate(Frame("LoadXmlDoc", "<type>t</type><data><![CDATA[%data]]></data>"));
    SetDataForm(DataForm::kCdataContent);
}

TestWS::~TestWS() = default;

}  // namespace kvo
