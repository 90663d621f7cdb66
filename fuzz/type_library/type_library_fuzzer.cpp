// The type-library reader takes the section of whatever module file the registry names: it
// must refuse or read any bytes, and the library it reads must answer every question about
// every member it describes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com/oleauto.h"
#include "com/type_library.h"

namespace {

void Walk(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) {
        return;
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(i, &desc))) {
            continue;
        }
        BSTR names[8] = {};
        UINT count = 0;
        if (SUCCEEDED(info->GetNames(desc->memid, names, 8, &count))) {
            LPOLESTR lookup[] = {names[0]};
            MEMBERID memid = 0;
            info->GetIDsOfNames(lookup, count > 0 ? 1 : 0, &memid);
            for (UINT n = 0; n < count; ++n) {
                SysFreeString(names[n]);
            }
        }
        BSTR help = nullptr;
        if (SUCCEEDED(info->GetDocumentation(desc->memid, nullptr, &help, nullptr, nullptr))) {
            SysFreeString(help);
        }
        info->ReleaseFuncDesc(desc);
    }
    info->ReleaseTypeAttr(attr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ITypeLib* lib = nullptr;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (FAILED(platform::com::TypeLibraryFromText(text, &lib))) {
        return 0;
    }
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(lib->GetTypeInfo(i, &info))) {
            Walk(info);
            info->Release();
        }
    }
    lib->Release();
    return 0;
}
