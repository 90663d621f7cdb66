// Escaping for the documents the service returns inside a SOAP result element. The control cuts
// the result out of the answer and decodes &amp; &apos; &quot; &lt; &gt; in five passes, one after
// the other, so a "&lt;" inside a returned document could never survive as text; texts inside
// those documents therefore use numeric references, which the passes leave alone.
#pragma once

#include <string>
#include <string_view>

namespace kvo::service {

// A text or attribute value inside a returned document: & as &amp;, < > " ' as &#60; &#62; &#34;
// &#39;.
std::string EscapeDocumentText(std::string_view text);

}  // namespace kvo::service
