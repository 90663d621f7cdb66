// The control object as a host meets it: names, interfaces, aggregation, type information, the
// page's parameters, the safety answers, the inert members and its life in the log.
#include <atomic>
#include <string>
#include <vector>

#include "com/comcat.h"
#include "com/objbase.h"
#include "com/ocidl.h"
#include "com/oleauto.h"
#include "control/detection_ids.h"
#include "control_fixture.h"

namespace kvo::testing {

namespace {

// Calls the control through control_, which the fixture supplies, both by raw interface pointer
// and by IDispatch. The helpers use EXPECT rather than ASSERT where they return a value, so a
// failed call is reported but the test goes on with what the call left behind.
class DetectionObject : public ControlFixture {
  protected:
    // Hands the caller a counted reference, so each test that uses it ends with a matching
    // Release; a forgotten one would keep the control, and with it the module, alive.
    template <typename Interface>
    Interface* As(REFIID iid) {
        Interface* out = nullptr;
        EXPECT_EQ(control_->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
        return out;
    }

    // Takes the names by value because GetIDsOfNames wants writable LPOLESTR pointers. These point
    // into the strings of names, which must not change or move until the call returns.
    HRESULT Lookup(std::vector<std::u16string> names, std::vector<DISPID>& ids) {
        std::vector<LPOLESTR> pointers;
        pointers.reserve(names.size());
        for (auto& name : names) {
            pointers.push_back(name.data());
        }
        // 0x7777 is neither DISPID_UNKNOWN nor one of the members' numbers, so an entry the call
        // leaves unwritten cannot pass for an answer.
        ids.assign(names.size(), 0x7777);
        return control_->GetIDsOfNames(IID_NULL, pointers.data(),
                                       static_cast<UINT>(pointers.size()), 0, ids.data());
    }

    // Reads the property through Invoke with DISPID 13 rather than through the vtable, so tests
    // that set the value by another interface also show that all of them share one state.
    std::u16string ConfigID() {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        EXPECT_EQ(control_->Invoke(13, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                   nullptr),
                  S_OK);
        // The text is copied into a string of its own before VariantClear frees the BSTR it came
        // from.
        std::u16string text = TextOf(result);
        VariantClear(&result);
        return text;
    }
};

// Names match whatever their case, and so do the get_ and put_ prefixes: "PUT_CONFIGID" and
// "configid" both give 13. A prefix changes only the name, not the DISPID.
TEST_F(DetectionObject, FindsNamesInAnyCase) {
    struct Name {
        const char16_t* name;
        DISPID id;
    };
    const Name names[] = {
        {u"System", 10}, {u"SYSTEM", 10},     {u"sYsTeM", 10},   {u"get_System", 10},
        {u"Present", 2}, {u"get_Present", 2}, {u"configid", 13}, {u"PUT_CONFIGID", 13},
        {u"init", 12},   {u"put_Host", 7},
    };
    for (const Name& n : names) {
        std::vector<DISPID> ids;
        ASSERT_EQ(Lookup({n.name}, ids), S_OK);
        EXPECT_EQ(ids[0], n.id);
    }
    std::vector<DISPID> ids;
    // One unknown name fails the whole call, yet the names that are known still get their numbers:
    // "Value" yields 1 and "Nope" yields DISPID_UNKNOWN. Callers therefore have to look at the
    // entries, not just at the result code.
    EXPECT_EQ(Lookup({u"Value", u"Nope", u"Test"}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // A prefixed name exists only where the accessor does. Host can be written but not read, so
    // put_Host is found above and get_Host is not.
    EXPECT_EQ(Lookup({u"get_Host"}, ids), DISP_E_UNKNOWNNAME);
}

// The name table and the type library come from different tables of the module; every member
// the library describes must be found under its own DISPID, with its get_/put_ name too.
TEST_F(DetectionObject, NamesAgreeWithTheTypeLibrary) {
    UINT count = 0;
    ASSERT_EQ(control_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // With a count of 1 the only valid index is 0, which makes 1 the first one out of range.
    EXPECT_EQ(control_->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    ASSERT_EQ(control_->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IDetection);
    EXPECT_EQ(attr->cFuncs, 19);
    // The count is copied out because attr belongs to the type information and may not be read
    // after ReleaseTypeAttr.
    WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    int names = 0;
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
        BSTR name = nullptr;
        UINT got = 0;
        ASSERT_EQ(info->GetNames(desc->memid, &name, 1, &got), S_OK);
        std::u16string plain(name, SysStringLen(name));
        SysFreeString(name);
        // For a method the two names are equal, so the lookup below asks for the same name twice
        // and must answer both times.
        std::u16string prefixed = desc->invkind == INVOKE_PROPERTYGET   ? u"get_" + plain
                                  : desc->invkind == INVOKE_PROPERTYPUT ? u"put_" + plain
                                                                        : plain;
        std::vector<DISPID> ids;
        // Both names go into one call and both must resolve to the member. The second is not taken
        // for a parameter name of the first, as the usual reading of GetIDsOfNames would have it.
        ASSERT_EQ(Lookup({plain, prefixed}, ids), S_OK);
        EXPECT_EQ(ids[0], desc->memid);
        EXPECT_EQ(ids[1], desc->memid);
        // A property's get and put share one DISPID, which is how 19 functions fit into the
        // numbers 1 to 13.
        EXPECT_GE(desc->memid, 1);
        EXPECT_LE(desc->memid, 13);
        // A property accessor adds two names and a method adds one: 18 accessors give 36 and the
        // single method 1, together the 37 expected below.
        names += plain == prefixed ? 1 : 2;
        info->ReleaseFuncDesc(desc);
    }
    EXPECT_EQ(names, 19 + 18);  // every member's plain name and the 18 prefixed ones
    BSTR help = nullptr;
    // The help text spells the name "ConfigId" while the property bag is asked for "ConfigID"; the
    // comparison is exact, so the two spellings must not be unified. The null arguments are parts
    // of the documentation the test does not want.
    ASSERT_EQ(info->GetDocumentation(13, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(help), u"property ConfigId");
    SysFreeString(help);
    // MEMBERID_NIL asks for the documentation of the interface itself instead of one of its
    // members.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(help), u"IDetection Interface");
    SysFreeString(help);
    info->Release();
}

// COM's identity rule: whichever interface one starts from, asking for IUnknown must lead to the
// same pointer, since comparing those pointers is how a client tells whether two interfaces belong
// to one object.
TEST_F(DetectionObject, AnswersToItsInterfacesOnly) {
    IUnknown* identity = As<IUnknown>(IID_IUnknown);
    const IID* known[] = {&IID_IDetection,       &IID_IDispatch,     &IID_IPersistPropertyBag,
                          &IID_IPersist,         &IID_IObjectSafety, &IID_IProvideClassInfo2,
                          &IID_IProvideClassInfo};
    for (const IID* iid : known) {
        IUnknown* part = nullptr;
        ASSERT_EQ(control_->QueryInterface(*iid, reinterpret_cast<void**>(&part)), S_OK);
        IUnknown* back = nullptr;
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, identity);
        back->Release();
        part->Release();
    }
    // Starting from a non-null junk value shows that a refused QueryInterface clears the out
    // parameter rather than leaving it alone.
    void* none = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(control_->QueryInterface(IID_ICatRegister, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    identity->Release();
}

// An outer object that hands every question it cannot answer to the inner object.
class Outer final : public IUnknown {
  public:
    // Answering IUnknown itself is what makes this object the identity of the whole. Everything
    // else goes to inner, which is null until the creating call has filled it, so no other
    // interface may be asked for before that.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts and never deletes, because the object lives on the test's stack. The count
    // starts at 1 for the test itself, so 1 means that nobody else holds a reference.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    std::atomic<ULONG> refs{1};
    IUnknown* inner = nullptr;
};

TEST_F(DetectionObject, AggregatedItDelegatesItsUnknownToTheOuterObject) {
    Outer outer;
    void* object = reinterpret_cast<void*>(0xdeadbeef);
    // An aggregated object may be created only through IUnknown, since that pointer is the one the
    // outer object needs to control it. Asking for IDispatch at creation is refused, and the junk
    // pointer is cleared.
    EXPECT_EQ(
        CoCreateInstance(CLSID_Detection, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // inner receives the object's own IUnknown, the one interface that does not delegate to the
    // outer object. Its reference is counted by the inner object and is released separately at the
    // end.
    ASSERT_EQ(CoCreateInstance(CLSID_Detection, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer object's
    IUnknown* identity = nullptr;
    // The question travels from the IDispatch to the outer object, which answers with itself and
    // raises its count from 2 to 3. The two releases below bring it back to 1.
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    dispatch->Release();
    EXPECT_EQ(outer.refs, 1u);
    // The inner object keeps its own count, and 0 here means that its last reference is gone. This
    // comes after dispatch is released, because that pointer still leads into the inner object.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

// Calls the members directly through the vtable. They report S_OK without writing anything, so the
// 0 that the Invoke table expects from the same numeric members is supplied by Invoke, not by
// them.
TEST_F(DetectionObject, InertMembersLeaveTheirOutParametersAlone) {
    IDetection* detection = As<IDetection>(IID_IDetection);
    Bstr path(u"display.width");
    const LONG sentinel = static_cast<LONG>(0xdeadbeef);
    // Never dereferenced: only compared afterwards.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    BSTR textSentinel = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));
    LONG number = sentinel;
    EXPECT_EQ(detection->get_Present(path, &number), S_OK);
    EXPECT_EQ(detection->get_Rating(path, path, &number), S_OK);
    EXPECT_EQ(detection->get_Ranking(path, path, &number), S_OK);
    EXPECT_EQ(detection->get_Unknown(path, &number), S_OK);
    // One check covers all four calls, because number is never set again in between and a value
    // written by an earlier member would still be there.
    EXPECT_EQ(number, sentinel);
    BSTR text = textSentinel;
    EXPECT_EQ(detection->get_Score(path, path, &text), S_OK);
    EXPECT_EQ(detection->get_Values(&text), S_OK);
    EXPECT_EQ(detection->get_Config(path, &text), S_OK);
    // The pointer is not a real string, so unlike the other BSTRs in these tests it must not be
    // freed.
    EXPECT_EQ(text, textSentinel);
    EXPECT_EQ(detection->put_Value(path, path), S_OK);
    EXPECT_EQ(detection->put_Host(path), S_OK);
    EXPECT_EQ(detection->Init(path, path), S_OK);
    EXPECT_EQ(ConfigID(), u"");  // no stub touched the one piece of state
    detection->Release();
}

TEST_F(DetectionObject, ConfigIdRoundTripsAndANullTextEmptiesIt) {
    IDetection* detection = As<IDetection>(IID_IDetection);
    // The characters outside ASCII would come back changed if the text were narrowed to bytes
    // carelessly on its way in or out.
    Bstr value(u"Gr\u00fc\u00dfe-42");
    ASSERT_EQ(detection->put_ConfigID(value), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(detection->get_ConfigID(&out), S_OK);
    EXPECT_EQ(std::u16string(out), u"Gr\u00fc\u00dfe-42");
    SysFreeString(out);
    // A null out pointer is accepted here and answered with S_OK, unlike GetClassID or
    // GetClassInfo, which return E_POINTER.
    EXPECT_EQ(detection->get_ConfigID(nullptr), S_OK);
    ASSERT_EQ(detection->put_ConfigID(nullptr), S_OK);
    ASSERT_EQ(detection->get_ConfigID(&out), S_OK);
    ASSERT_NE(out, nullptr);  // empty text is a zero-length BSTR, never a null one
    EXPECT_EQ(SysStringLen(out), 0u);
    SysFreeString(out);
    detection->Release();
}

// The page's parameters, as the host's property bag holds them.
class Bag final : public IPropertyBag {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed answers stand in for a count, since the bag lives on the test's stack and is never
    // deleted through Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        asked.push_back(name);
        // The type is noted before anything is written to value, because on entry it tells which
        // type the control would like to get.
        askedType = value->vt;
        if (!has) {
            // A parameter the page does not have is reported as a failure and leaves value as it
            // was; Load has to cope with that.
            return E_INVALIDARG;
        }
        value->vt = VT_BSTR;
        // The new BSTR belongs to the caller, who has to clear the variant.
        value->bstrVal = SysAllocString(held.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override {
        written = name;
        held = TextOf(*value);
        return S_OK;
    }
    bool has = false;
    std::u16string held;
    std::vector<std::u16string> asked;
    VARTYPE askedType = VT_EMPTY;
    std::u16string written;
};

TEST_F(DetectionObject, ThePagesConfigIdParameterArrivesThroughThePropertyBag) {
    IPersistPropertyBag* persist = As<IPersistPropertyBag>(IID_IPersistPropertyBag);
    Bag bag;
    bag.has = true;
    bag.held = u"page-config";
    ASSERT_EQ(persist->Load(&bag, nullptr), S_OK);
    EXPECT_EQ(bag.asked, std::vector<std::u16string>{u"ConfigID"});
    EXPECT_EQ(bag.askedType, VT_BSTR);
    EXPECT_EQ(ConfigID(), u"page-config");

    // A second bag starts out empty, so what it holds after Save can only have come from the
    // control.
    Bag saved;
    // The last argument does not ask for all properties to be saved, and ConfigID is written all
    // the same.
    ASSERT_EQ(persist->Save(&saved, TRUE, FALSE), S_OK);
    EXPECT_EQ(saved.written, u"ConfigID");
    EXPECT_EQ(saved.held, u"page-config");
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Detection);
    EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
    persist->Release();
}

TEST_F(DetectionObject, WithoutTheParameterLoadingSucceedsAndTheIdStaysEmpty) {
    IPersistPropertyBag* persist = As<IPersistPropertyBag>(IID_IPersistPropertyBag);
    Bag bag;
    EXPECT_EQ(persist->InitNew(), S_OK);
    // The bag's Read fails with E_INVALIDARG here, and Load must turn that into success: a missing
    // parameter is normal, whereas the null bag below is the caller's mistake.
    EXPECT_EQ(persist->Load(&bag, nullptr), S_OK);
    EXPECT_EQ(ConfigID(), u"");
    EXPECT_EQ(persist->Load(nullptr, nullptr), E_POINTER);
    persist->Release();
}

TEST_F(DetectionObject, IsSafeForScriptingAndInitialisingWhateverTheInterface) {
    IObjectSafety* safety = As<IObjectSafety>(IID_IObjectSafety);
    // An interface the control does not implement. Both calls must succeed for it, which shows
    // that the answer does not depend on the interface named.
    const IID unrelated = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(unrelated, 0xFFFFFFFF, 0xFFFFFFFF), S_OK);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(unrelated, &supported, &enabled), S_OK);
    const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    // Although every bit was requested above, only the two known options are reported as supported
    // and enabled.
    EXPECT_EQ(supported, both);
    EXPECT_EQ(enabled, both);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    safety->Release();
}

TEST_F(DetectionObject, ProvidesItsClassInformationAndNoEventSource) {
    IProvideClassInfo2* provide = As<IProvideClassInfo2>(IID_IProvideClassInfo2);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(provide->GetClassInfo(&info), S_OK);
    BSTR name = nullptr, help = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(help), u"Detection Class");
    SysFreeString(name);
    SysFreeString(help);
    info->Release();
    EXPECT_EQ(provide->GetClassInfo(nullptr), E_POINTER);

    // Filled with a known GUID first, so that the comparison with GUID{} proves the failing call
    // cleared it.
    GUID guid = IID_IDispatch;
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), E_FAIL);
    EXPECT_EQ(guid, GUID{});
    guid = IID_IDispatch;
    // The two failures differ: the default source interface is a valid question with no answer
    // here and gives E_FAIL, while 7 is no kind at all and gives E_INVALIDARG.
    EXPECT_EQ(provide->GetGUID(7, &guid), E_INVALIDARG);
    EXPECT_EQ(guid, GUID{});
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    provide->Release();
}

TEST_F(DetectionObject, EveryInstanceWritesTheLogHeaderAndItsFinalRelease) {
    EXPECT_TRUE(Logged("|  ID:      ActiveX"));
    IDispatch* second = Create();
    EXPECT_FALSE(Logged("Entering: CDetection::FinalRelease"));
    // The fixture's control_ is still alive at this point, so the lines that follow belong to the
    // second instance alone.
    second->Release();
    EXPECT_TRUE(Logged("Entering: CDetection::FinalRelease"));
    EXPECT_TRUE(Logged("Exiting: CDetection::FinalRelease"));
}

TEST_F(DetectionObject, TheModuleStaysWhileInstancesOrFactoryReferencesLive) {
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    control_->Release();
    // The pointer is cleared because the reference it stood for has just been given back.
    control_ = nullptr;
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Detection, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    // The lock outlives the factory it was taken through: after the Release below, no object is
    // left, and the module still answers S_FALSE.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    ASSERT_EQ(CoGetClassObject(CLSID_Detection, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Undoes the lock through a different factory reference, which works because the lock is
    // counted for the module as a whole.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
}

}  // namespace

}  // namespace kvo::testing
