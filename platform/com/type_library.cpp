// The type library read from its text form, and the two type descriptions it hands out. The
// descriptions hold a reference on the library; the library creates them on request, so no
// reference cycle keeps either alive.
#include "com/type_library.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "com/oleauto.h"
#include "com/single_interface.h"
#include "com/type_library_format.h"
#include "com/wide_text.h"
#include "guid/guid_text.h"

namespace platform::com {

namespace {

// One parsed member line. paramNames and paramTypes run in parallel: entry i of both describes
// parameter i, and ReadMember appends to them together.
struct MemberData {
    DISPID id;
    INVOKEKIND kind;
    VARTYPE result;
    std::u16string name;
    std::u16string help;
    std::vector<std::u16string> paramNames;
    std::vector<VARTYPE> paramTypes;
};

// Everything one text describes: the library, its single interface with the members in text order,
// and its single class. TypeLibrary owns it and the TypeInfo objects refer into it, so it must
// stay in place and unchanged once the library exists.
struct LibraryData {
    GUID guid{};
    WORD major = 0;
    WORD minor = 0;
    std::u16string name;
    std::u16string help;
    GUID interfaceGuid{};
    std::u16string interfaceName;
    std::u16string interfaceHelp;
    WORD interfaceFlags = 0;
    std::vector<MemberData> members;
    GUID classGuid{};
    std::u16string className;
    std::u16string classHelp;
};

// Cuts text at each separator and keeps empty parts, so field positions hold when a help text is
// empty: "a,,b" at ',' gives "a", "" and "b". Empty text gives one empty part, so the result has
// at least one element. The parts are views and live only as long as the text behind them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

// Reads a decimal number that must fill the whole field, so an empty field, a leading blank or
// trailing characters fail.
template <typename Number>
bool ReadNumber(std::string_view text, Number& number) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    number = static_cast<Number>(value);
    // The round trip catches values the target type cannot hold: 65536 read into a 16-bit WORD
    // becomes 0, which differs from 65536, and is refused.
    return static_cast<long long>(number) == value;
}

bool ReadGuid(std::string_view text, GUID& guid) {
    auto parsed = platform::guid::GuidFromString(text);
    if (!parsed) {
        return false;
    }
    guid = *parsed;
    return true;
}

// Fills a member from the fields of its line: id, kind, result type, name and help at 1 to 5, then
// one field per parameter from 6 on. On false the member may be partly filled, and ReadLine then
// drops it.
bool ReadMember(const std::vector<std::string_view>& f, MemberData& member) {
    if (f.size() < 6) {
        return false;
    }
    // The kind is read as a plain int and becomes an INVOKEKIND only after the check below has
    // found it to be one of the three supported kinds; INVOKE_PROPERTYPUTREF is refused.
    int kind = 0;
    if (!ReadNumber(f[1], member.id) || !ReadNumber(f[2], kind) ||
        !ReadNumber(f[3], member.result)) {
        return false;
    }
    if (kind != INVOKE_FUNC && kind != INVOKE_PROPERTYGET && kind != INVOKE_PROPERTYPUT) {
        return false;
    }
    member.kind = static_cast<INVOKEKIND>(kind);
    member.name = WideFromUtf8(f[4]);
    member.help = WideFromUtf8(f[5]);
    for (std::size_t i = 6; i < f.size(); ++i) {
        // The type follows the last colon, so a name may itself contain one: "a:b:8" is parameter
        // "a:b" of type 8.
        std::size_t colon = f[i].rfind(':');
        VARTYPE type = VT_EMPTY;
        if (colon == std::string_view::npos || !ReadNumber(f[i].substr(colon + 1), type)) {
            return false;
        }
        member.paramNames.push_back(WideFromUtf8(f[i].substr(0, colon)));
        member.paramTypes.push_back(type);
    }
    return true;
}

// Takes one line and enforces the order through seen: 0 expects the library, 1 the interface, 2
// members or the class, 3 nothing more. Member lines leave seen at 2, so there may be any number
// of them, even none. A line out of turn, of an unknown kind or with a wrong field count matches
// no branch and fails.
bool ReadLine(const std::vector<std::string_view>& f, LibraryData& lib, int& seen) {
    if (f[0] == "library" && f.size() == 6 && seen == 0) {
        seen = 1;
        lib.name = WideFromUtf8(f[4]);
        lib.help = WideFromUtf8(f[5]);
        return ReadGuid(f[1], lib.guid) && ReadNumber(f[2], lib.major) &&
               ReadNumber(f[3], lib.minor);
    }
    if (f[0] == "interface" && f.size() == 5 && seen == 1) {
        seen = 2;
        lib.interfaceName = WideFromUtf8(f[2]);
        lib.interfaceHelp = WideFromUtf8(f[3]);
        return ReadGuid(f[1], lib.interfaceGuid) && ReadNumber(f[4], lib.interfaceFlags);
    }
    if (f[0] == "member" && seen == 2) {
        MemberData member;
        if (!ReadMember(f, member)) {
            return false;
        }
        lib.members.push_back(std::move(member));
        return true;
    }
    if (f[0] == "coclass" && f.size() == 5 && seen == 2) {
        seen = 3;
        GUID defaultInterface{};
        lib.className = WideFromUtf8(f[2]);
        lib.classHelp = WideFromUtf8(f[3]);
        // The class must name the interface above as its default; GetRefTypeInfo relies on this
        // when it answers for the class with type 0.
        return ReadGuid(f[1], lib.classGuid) && ReadGuid(f[4], defaultInterface) &&
               defaultInterface == lib.interfaceGuid;
    }
    return false;
}

// Returns null at the first line that does not fit. The names and help texts are converted into
// strings of their own, so the result does not depend on text afterwards.
std::unique_ptr<LibraryData> Parse(std::string_view text) {
    std::vector<std::string_view> lines = Split(text, '\n');
    // The magic contains a TAB itself, so it is compared as a whole line before any splitting into
    // fields.
    if (lines.empty() || lines[0] != typelib::kMagic) {
        return nullptr;
    }
    auto lib = std::make_unique<LibraryData>();
    int seen = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The newline that ends the last line leaves an empty part behind it, which must not count
        // as an error.
        if (lines[i].empty()) {
            continue;
        }
        if (!ReadLine(Split(lines[i], '\t'), *lib, seen)) {
            return nullptr;
        }
    }
    // Text that stops before the coclass line is refused even if each line so far was valid. The
    // move is spelled out because a conditional expression does not move a local by itself.
    return seen == 3 ? std::move(lib) : nullptr;
}

// Gives the caller a BSTR of its own to free. A null out means the caller does not want this text
// and counts as success, which lets both GetDocumentation methods pass their optional outputs
// straight through.
HRESULT PutText(BSTR* out, const std::u16string& text) {
    if (out == nullptr) {
        return S_OK;
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

class TypeLibrary;

// Describes one of the library's two types, chosen by index_: 0 is the interface, 1 the class. It
// copies nothing from the parsed data but reads it through a reference, which its counted hold on
// the library keeps valid.
class TypeInfo final : public ITypeInfo {
  public:
    TypeInfo(TypeLibrary* lib, const LibraryData& data, UINT index);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return QuerySingleInterface<ITypeInfo>(this, IID_ITypeInfo, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override {
        if (attr == nullptr) {
            return E_INVALIDARG;
        }
        // Value-initialised, so the fields not set below are zero, among them the count of
        // variables. The caller gives the structure back through ReleaseTypeAttr.
        auto* out = new (std::nothrow) TYPEATTR{};
        if (out == nullptr) {
            return E_OUTOFMEMORY;
        }
        bool isClass = index_ == 1;
        out->guid = isClass ? data_.classGuid : data_.interfaceGuid;
        out->memidConstructor = MEMBERID_NIL;
        out->memidDestructor = MEMBERID_NIL;
        out->typekind = isClass ? TKIND_COCLASS : TKIND_DISPATCH;
        // Members belong to the interface alone; the class reports no functions, in step with
        // GetFuncDesc, which finds none for it.
        out->cFuncs = isClass ? 0 : static_cast<WORD>(data_.members.size());
        out->cImplTypes = 1;
        out->wTypeFlags = isClass ? TYPEFLAG_FCANCREATE : data_.interfaceFlags;
        out->wMajorVerNum = data_.major;
        out->wMinorVerNum = data_.minor;
        *attr = out;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override {
        if (desc == nullptr) {
            return E_INVALIDARG;
        }
        if (index_ != 0 || index >= data_.members.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        const MemberData& member = data_.members[index];
        auto* out = new (std::nothrow) FUNCDESC{};
        // One element more than needed, so the array is never empty; cParams counts only the real
        // parameters.
        auto* params = new (std::nothrow) ELEMDESC[member.paramTypes.size() + 1]{};
        if (out == nullptr || params == nullptr) {
            // Either allocation may be the one that failed; deleting a null pointer does nothing.
            delete out;
            delete[] params;
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < member.paramTypes.size(); ++i) {
            params[i].tdesc.vt = member.paramTypes[i];
            params[i].paramdesc.wParamFlags = PARAMFLAG_FIN;
        }
        out->memid = member.id;
        out->lprgelemdescParam = params;
        out->funckind = FUNC_DISPATCH;
        out->invkind = member.kind;
        out->callconv = CC_STDCALL;
        out->cParams = static_cast<SHORT>(member.paramTypes.size());
        // The text marks a member that returns nothing with VT_EMPTY, whereas a function
        // description says VT_VOID for it.
        out->elemdescFunc.tdesc.vt = member.result == VT_EMPTY ? VARTYPE{VT_VOID} : member.result;
        *desc = out;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames,
                                       UINT* count) override {
        if (names == nullptr || count == nullptr) {
            return E_INVALIDARG;
        }
        const MemberData* member = Find(memid);
        if (member == nullptr) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // The member's own name comes first, then its parameters in order. A short array is no
        // error: with two parameters and maxNames 2 the caller gets the member and the first
        // parameter, and *count is 2.
        std::vector<const std::u16string*> all{&member->name};
        for (const auto& name : member->paramNames) {
            all.push_back(&name);
        }
        *count = 0;
        for (std::size_t i = 0; i < all.size() && i < maxNames; ++i) {
            if (HRESULT hr = PutText(&names[i], *all[i]); FAILED(hr)) {
                return hr;
            }
            ++*count;
        }
        return S_OK;
    }
    // Hands out 0 as the handle of the one implemented type, the value GetRefTypeInfo accepts.
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
        if (ref == nullptr) {
            return E_INVALIDARG;
        }
        if (index != 0) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *ref = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
        if (flags == nullptr) {
            return E_INVALIDARG;
        }
        if (index != 0) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *flags = index_ == 1 ? 1 : 0;  // IMPLTYPEFLAG_FDEFAULT for the class's interface
        return S_OK;
    }
    // names[0] is the member and the rest are its parameters, whose ids are their positions; case
    // is ignored. For parameters key and value, asking for the member, "VALUE" and "x" gives its
    // DISPID, 1 and MEMBERID_NIL, with DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count,
                                            MEMBERID* memids) override {
        if (names == nullptr || memids == nullptr || count == 0) {
            return E_INVALIDARG;
        }
        // Set up front, so that each name left unresolved reads as MEMBERID_NIL on the error
        // returns below.
        for (UINT i = 0; i < count; ++i) {
            memids[i] = MEMBERID_NIL;
        }
        for (const MemberData& member : data_.members) {
            if (names[0] != nullptr && ascii::EqualsIgnoringCase<OLECHAR>(names[0], member.name)) {
                memids[0] = member.id;
                HRESULT hr = S_OK;
                for (UINT i = 1; i < count; ++i) {
                    // Once a parameter is unknown the error sticks, but the loop goes on so that
                    // later names still get their ids.
                    hr = ParamIndex(member, names[i], memids[i]) ? hr : DISP_E_UNKNOWNNAME;
                }
                return hr;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString,
                                               DWORD* helpContext, BSTR* helpFile) override {
        const std::u16string* itsName = nullptr;
        const std::u16string* itsHelp = nullptr;
        // MEMBERID_NIL asks about the type itself, not a member. The outputs are each optional,
        // and there is no help file or context to report.
        if (memid == MEMBERID_NIL) {
            itsName = index_ == 1 ? &data_.className : &data_.interfaceName;
            itsHelp = index_ == 1 ? &data_.classHelp : &data_.interfaceHelp;
        } else if (const MemberData* member = Find(memid)) {
            itsName = &member->name;
            itsHelp = &member->help;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (helpContext != nullptr) {
            *helpContext = 0;
        }
        if (helpFile != nullptr) {
            *helpFile = nullptr;
        }
        HRESULT hr = PutText(name, *itsName);
        return SUCCEEDED(hr) ? PutText(docString, *itsHelp) : hr;
    }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* mops) override { return PutText(mops, u""); }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    // Undoes GetFuncDesc. The parameter array goes first because its pointer is stored in desc.
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override {
        if (desc != nullptr) {
            delete[] desc->lprgelemdescParam;
            delete desc;
        }
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

  private:
    // A property's get comes first in the table, so a DISPID finds its readable form.
    const MemberData* Find(MEMBERID memid) const {
        // The class has no members of its own, so no id is found there.
        if (index_ != 0) {
            return nullptr;
        }
        for (const MemberData& member : data_.members) {
            if (member.id == memid) {
                return &member;
            }
        }
        return nullptr;
    }

    // Writes memid only on a match, so the caller's MEMBERID_NIL survives a miss. A null name
    // matches nothing.
    static bool ParamIndex(const MemberData& member, const OLECHAR* name, MEMBERID& memid) {
        for (std::size_t i = 0; name != nullptr && i < member.paramNames.size(); ++i) {
            if (ascii::EqualsIgnoringCase<OLECHAR>(name, member.paramNames[i])) {
                memid = static_cast<MEMBERID>(i);
                return true;
            }
        }
        return false;
    }

    // Starts at one, the reference that the caller of GetTypeInfo receives.
    std::atomic<ULONG> refs_{1};
    // Counted by hand: the constructor adds the reference and Release gives it back.
    TypeLibrary* lib_;
    // Points into the data owned by lib_, so it is valid only while that reference is held.
    const LibraryData& data_;
    UINT index_;
};

// Owns the parsed data and makes a new TypeInfo for each request instead of caching one. It
// therefore holds no references to its descriptions, while each of them holds one to it.
class TypeLibrary final : public SingleInterface<TypeLibrary, ITypeLib, IID_ITypeLib> {
  public:
    explicit TypeLibrary(std::unique_ptr<LibraryData> data) : data_(std::move(data)) {}

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return 2; }
    // The new object already carries the caller's reference, so no AddRef follows here.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        if (index > 1) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *info = new (std::nothrow) TypeInfo(this, *data_, index);
        return *info == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (kind == nullptr) {
            return E_INVALIDARG;
        }
        if (index > 1) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *kind = index == 1 ? TKIND_COCLASS : TKIND_DISPATCH;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        if (guid == data_->interfaceGuid) {
            return GetTypeInfo(0, info);
        }
        if (guid == data_->classGuid) {
            return GetTypeInfo(1, info);
        }
        *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The caller gives the structure back through ReleaseTLibAttr, whose delete matches the new
    // here.
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override {
        if (attr == nullptr) {
            return E_INVALIDARG;
        }
        *attr = new (std::nothrow)
            TLIBATTR{data_->guid, 0, SYS_WIN32, data_->major, data_->minor, LIBFLAG_FHASDISKIMAGE};
        return *attr == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                               DWORD* helpContext, BSTR* helpFile) override {
        // Index -1 means the library itself. Other values go to the type's own description; a
        // different negative number turns into a huge UINT, which GetTypeInfo rejects as not
        // found.
        if (index != -1) {
            ITypeInfo* info = nullptr;
            HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &info);
            if (FAILED(hr)) {
                return hr;
            }
            hr = info->GetDocumentation(MEMBERID_NIL, name, docString, helpContext, helpFile);
            // The description was needed for this one call; the strings it returned are the
            // caller's own and outlive it.
            info->Release();
            return hr;
        }
        if (helpContext != nullptr) {
            *helpContext = 0;
        }
        if (helpFile != nullptr) {
            *helpFile = nullptr;
        }
        HRESULT hr = PutText(name, data_->name);
        return SUCCEEDED(hr) ? PutText(docString, data_->help) : hr;
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  private:
    std::unique_ptr<LibraryData> data_;
};

// Defined down here, like the other methods that use lib_, because TypeLibrary must be complete
// before its members can be called.
TypeInfo::TypeInfo(TypeLibrary* lib, const LibraryData& data, UINT index)
    : lib_(lib), data_(data), index_(index) {
    lib_->AddRef();
}

ULONG STDMETHODCALLTYPE TypeInfo::Release() {
    ULONG left = --refs_;
    if (left == 0) {
        // The pointer is saved because lib_ is gone after the delete. The library is released
        // last, since data_ refers into it and this may be its final reference.
        TypeLibrary* lib = lib_;
        delete this;
        lib->Release();
    }
    return left;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    // Only the class refers to another type, and 0 is its only handle; it leads to the interface
    // at index 0.
    if (index_ != 1 || ref != 0) {
        *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return lib_->GetTypeInfo(0, info);
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (lib == nullptr) {
        return E_INVALIDARG;
    }
    // The caller receives a reference of its own, independent of this description's. The index is
    // optional.
    lib_->AddRef();
    *lib = lib_;
    if (index != nullptr) {
        *index = index_;
    }
    return S_OK;
}

}  // namespace

// Parses first and builds the object only from complete data. *lib is cleared beforehand, so it is
// null on each failure after the argument check; on success it holds the creator's reference,
// which the caller must release.
HRESULT TypeLibraryFromText(std::string_view text, ITypeLib** lib) {
    if (lib == nullptr) {
        return E_INVALIDARG;
    }
    *lib = nullptr;
    std::unique_ptr<LibraryData> data = Parse(text);
    if (data == nullptr) {
        return TYPE_E_INVDATAREAD;
    }
    *lib = new (std::nothrow) TypeLibrary(std::move(data));
    return *lib == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace platform::com
