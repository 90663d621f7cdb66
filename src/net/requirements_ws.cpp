#include "net/requirements_ws.h"

namespace kvo {

RequirementsWS::RequirementsWS() {
    SetTemplate(Frame("ReqXml", "<data>%data</data>"));
    SetTags("<ReqXmlResult>", "</ReqXmlResult>");
    // The identifier comes from the page: escaped, it cannot add elements to the request.
    SetDataForm(DataForm::kXmlText);
}

RequirementsWS::~RequirementsWS() = default;

}  // namespace kvo
