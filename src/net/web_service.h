// The SOAP 1.2 client that every web-service operation derives from. An operation's constructor
// gives the request template and the result tags; a caller sets the endpoint, sends one data text
// and, for operations with a result, reads it:
//     kvo::RequirementsWS op;  op.SetHost(host);  op.SetPath(kvo::WebService::kPath);
//     op.Send(test_id);  std::string requirements = op.GetResult();
#pragma once

#include <string>
#include <string_view>

#include "net/transfer_bounds.h"

namespace kvo {

class WebService {
  public:
    // The service's object path on the web-service host, shared by all operations.
    static constexpr const char* kPath = "/kelvora.ws/KVOWebService.asmx";
    // The placeholder of a template that the data replaces.
    static constexpr std::string_view kPlaceholder = "%data";

    virtual ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // `host` may carry ":port"; without one the service is reached on port 80.
    void SetHost(const std::string& host);
    void SetPath(const std::string& path);
    // How long the post may take and how large its answer may be; kDocumentBounds until set.
    void SetBounds(const TransferBounds& bounds) { bounds_ = bounds; }

    // Posts the template with its first placeholder replaced by the data and keeps the answer.
    // Raises kvo::Error when the exchange cannot be made, and when the service refuses the
    // request (status 400 or above, or a SOAP fault), naming the status and the fault's reason.
    void Send(const std::string& data);

    // The decoded result of the last answer, held in one buffer shared by all operation objects
    // and overwritten by the next call on any of them: copy it.
    const std::string& GetResult();

    const std::string& StatusCode() const { return status_code_; }
    const std::string& StatusText() const { return status_text_; }
    const std::string& Response() const { return response_; }

    // The request document around one operation element:
    // declaration, envelope, body, <operation xmlns="service namespace">content</operation>.
    static std::string Frame(std::string_view operation, std::string_view content);

    // The text between the first open tag and the first close tag of `response`, to the end of
    // the response when the close tag comes first; false when either tag is missing.
    static bool CutResult(std::string_view response, std::string_view open, std::string_view close,
                          std::string& result);
    // Replaces &amp; &apos; &quot; &lt; &gt;, one pass each in this order.
    static void DecodeEntities(std::string& text);

  protected:
    // How the data is put in place of the placeholder.
    enum class DataForm {
        kAsGiven,
        // Inside a CDATA section: each "]]>" is split across two sections so the section cannot
        // end early and the service receives the document whole.
        kCdataContent,
        // As XML character data: & < > escaped.
        kXmlText,
    };

    WebService();
    void SetTemplate(std::string request_template);
    void SetTags(std::string open, std::string close);
    void SetDataForm(DataForm form) { data_form_ = form; }

  private:
    std::string Body(const std::string& data) const;

    std::string host_;
    std::string path_;
    std::string template_;
    std::string open_tag_;
    std::string close_tag_;
    std::string status_text_;
    std::string status_code_;
    std::string response_;
    DataForm data_form_ = DataForm::kAsGiven;
    TransferBounds bounds_ = kDocumentBounds;
};

}  // namespace kvo
