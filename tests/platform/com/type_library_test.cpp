/*
 * Builds a type library's text form at compile time, loads it back and checks what the COM
 * interfaces report about it. The fixture opens the library and its one interface for each test
 * and releases both afterwards. Further tests feed the loader damaged texts, register and
 * unregister the library, and try files that hold no library at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "com/oleauto.h"
#include "com/registry_text.h"
#include "com/type_library.h"
#include "com/type_library_format.h"
#include "support/temp_dir.h"

namespace {

namespace typelib = platform::com::typelib;

// The three GUIDs differ in their last byte only: 1 for the library, 2 for the interface, 3 for
// the class. The texts in the tables below spell out the same values.
constexpr GUID kLib = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 1}};
constexpr GUID kIid = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 2}};
constexpr GUID kClsid = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 3}};

// A readable and writable property takes two rows with the same id, one to get and one to put. The
// number after the parameters must equal how many are given, and the put row has the new value as
// its last one.
constexpr typelib::Member kMembers[] = {
    {1, INVOKE_PROPERTYGET, "Level", VT_I4, {typelib::Param{"path", VT_BSTR}}, 1, "property Level"},
    {1,
     INVOKE_PROPERTYPUT,
     "Level",
     VT_EMPTY,
     {typelib::Param{"path", VT_BSTR}, typelib::Param{"newVal", VT_BSTR}},
     2,
     "property Level"},
    {2, INVOKE_FUNC, "Go", VT_EMPTY, {}, 0, "method Go"},
};

constexpr typelib::Description kDescription{kLib,
                                            2,
                                            5,
                                            "Lib",
                                            "Lib 2.5 Type Library",
                                            kIid,
                                            "IThing",
                                            "IThing Interface",
                                            TYPEFLAG_FDUAL,
                                            kMembers,
                                            std::size(kMembers),
                                            kClsid,
                                            "Thing",
                                            "Thing Class"};

// The size is computed from the description first and then used as the template argument, so the
// whole text is a constant sized to fit.
constexpr auto kImage = typelib::Image<typelib::Size(kDescription)>(kDescription);

// Takes over the string and frees it, so the caller must not use it again. Each unit is narrowed
// to a char, which keeps ASCII text intact.
std::string Text(BSTR text) {
    std::string out(text, text + SysStringLen(text));
    SysFreeString(text);
    return out;
}

class TypeLibraryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(platform::com::TypeLibraryFromText(std::string_view(kImage.data(), kImage.size()),
                                                     &lib_),
                  S_OK);
        ASSERT_EQ(lib_->GetTypeInfoOfGuid(kIid, &info_), S_OK);
    }
    // gtest calls this even when SetUp stopped at a failed assertion, so either pointer may still
    // be null.
    void TearDown() override {
        if (info_ != nullptr) {
            info_->Release();
        }
        if (lib_ != nullptr) {
            lib_->Release();
        }
    }
    ITypeLib* lib_ = nullptr;
    ITypeInfo* info_ = nullptr;
};

TEST_F(TypeLibraryTest, DescribesTheLibrary) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kLib);
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 5);
    // The attributes go back through the object that handed them out; the same holds for the type
    // attributes and function descriptions below.
    lib_->ReleaseTLibAttr(attr);
    BSTR name = nullptr, help = nullptr;
    // Index -1 means the library itself, while 1 below picks the class out of its types.
    ASSERT_EQ(lib_->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "Lib");
    EXPECT_EQ(Text(help), "Lib 2.5 Type Library");
    ASSERT_EQ(lib_->GetDocumentation(1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "Thing");
    EXPECT_EQ(Text(help), "Thing Class");
}

TEST_F(TypeLibraryTest, GivesMemberNamesDispidsCountsAndHelp) {
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info_->GetTypeAttr(&attr), S_OK);
    // Functions are counted by table row, so the getter and putter of Level are two of the three.
    EXPECT_EQ(attr->cFuncs, 3);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL);
    info_->ReleaseTypeAttr(attr);

    FUNCDESC* put = nullptr;
    // This is a row position, not a member id: row 1 is the putter, whose id also happens to be 1.
    // Valid positions run from 0 to 2, so asking for 3 fails below.
    ASSERT_EQ(info_->GetFuncDesc(1, &put), S_OK);
    EXPECT_EQ(put->memid, 1);
    EXPECT_EQ(put->invkind, INVOKE_PROPERTYPUT);
    EXPECT_EQ(put->cParams, 2);
    EXPECT_EQ(put->lprgelemdescParam[1].tdesc.vt, VT_BSTR);
    info_->ReleaseFuncDesc(put);
    FUNCDESC* missing = nullptr;
    EXPECT_EQ(info_->GetFuncDesc(3, &missing), TYPE_E_ELEMENTNOTFOUND);

    BSTR names[3] = {};
    UINT count = 0;
    ASSERT_EQ(info_->GetNames(1, names, 3, &count), S_OK);
    // The array has room for three, but id 1 gives the member name and "path" only, which are the
    // getter's names; the putter's "newVal" is not among them.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Text(names[0]), "Level");
    EXPECT_EQ(Text(names[1]), "path");

    // Written in the wrong case on purpose, since names are matched without regard to case. It is
    // a local array because the lookup takes pointers to non-const characters.
    OLECHAR go[] = u"gO";
    LPOLESTR lookup[] = {go};
    MEMBERID memid = 0;
    ASSERT_EQ(info_->GetIDsOfNames(lookup, 1, &memid), S_OK);
    EXPECT_EQ(memid, 2);

    BSTR help = nullptr;
    ASSERT_EQ(info_->GetDocumentation(2, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(help), "method Go");
}

// One damaged library text, with the fault to report if it is accepted.
struct BadLibrary {
    const char* text;
    const char* reason;
};

class TypeLibraryFaults : public testing::TestWithParam<BadLibrary> {};

TEST_P(TypeLibraryFaults, AreRefused) {
    // Not null at the start, so the check at the end proves that a refused text clears the result.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(0xdeadbeef);
    EXPECT_EQ(platform::com::TypeLibraryFromText(GetParam().text, &lib), TYPE_E_INVDATAREAD)
        << GetParam().reason;
    EXPECT_EQ(lib, nullptr);
}

// Fields are separated by tabs and records by line ends. In the member row the second number is
// the invoke kind; the kinds are 1, 2, 4 and 8, so 3 matches none. In the last row the class
// refers to an interface ending in 9, while the library defines the one ending in 2.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeLibraryFaults,
    testing::Values(
        BadLibrary{"", "no text"}, BadLibrary{"KVOTLB\t2\n", "another format version"},
        BadLibrary{"KVOTLB\t1\nlibrary\t{bad}\t1\t0\tL\tH\n", "a GUID that is not one"},
        BadLibrary{"KVOTLB\t1\nlibrary\t{11111111-2222-4333-8444-000000000001}\t1\t0\tL\tH\n",
                   "no interface and no class"},
        BadLibrary{"KVOTLB\t1\nlibrary\t{11111111-2222-4333-8444-000000000001}\t1\t0\tL\tH\n"
                   "interface\t{11111111-2222-4333-8444-000000000002}\tI\tH\t0\n"
                   "member\t1\t3\t8\tX\tH\n"
                   "coclass\t{11111111-2222-4333-8444-000000000003}\tC\tH\t"
                   "{11111111-2222-4333-8444-000000000002}\n",
                   "an invoke kind that does not exist"},
        BadLibrary{"KVOTLB\t1\nlibrary\t{11111111-2222-4333-8444-000000000001}\t1\t0\tL\tH\n"
                   "interface\t{11111111-2222-4333-8444-000000000002}\tI\tH\t0\n"
                   "coclass\t{11111111-2222-4333-8444-000000000003}\tC\tH\t"
                   "{11111111-2222-4333-8444-000000000009}\n",
                   "a class whose interface is not the library's"}));

TEST_F(TypeLibraryTest, RegistrationWritesTheWindowsLayoutAndUnregistrationRemovesIt) {
    // Local to this test, because the rest of the fixture's tests do not write to the registry.
    kvo::testing::TempPrefix prefix;
    using platform::com::ReadRegistryText;
    const std::string key = "TypeLib\\{11111111-2222-4333-8444-000000000001}\\2.5";
    ASSERT_EQ(RegisterTypeLib(lib_, u"/opt/lib/thing.so", nullptr), S_OK);
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, key), "Lib 2.5 Type Library");
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, key + "\\0\\win32"), "/opt/lib/thing.so");
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, key + "\\FLAGS"), "0");
    // No help directory was passed, so the directory of the module file is used instead.
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, key + "\\HELPDIR"), "/opt/lib");

    ASSERT_EQ(UnRegisterTypeLib(kLib, 2, 5, 0, SYS_WIN32), S_OK);
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, key), std::nullopt);
    HKEY gone = nullptr;
    // The version removed was the only one, so the key of the library's GUID has to go along with
    // it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{11111111-2222-4333-8444-000000000001}", 0,
                            KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    ITypeLib* reloaded = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kLib, 2, 5, 0, &reloaded), TYPE_E_LIBNOTREGISTERED);
}

TEST(TypeLibraryFile, FilesWithoutTheSectionHoldNoLibrary) {
    const std::string files[] = {
        "/proc/self/status",   // not an ELF file at all
        KVO_TEST_SERVER_PATH,  // a module without an embedded library
        "/nonexistent/module.so",
    };
    for (const std::string& file : files) {
        // Copies byte by byte into UTF-16, which is right for the plain ASCII paths used here.
        std::u16string path(file.begin(), file.end());
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(0xdeadbeef);
        // A wrong file format, a missing section and a missing file all give the same error, and
        // each clears the result.
        EXPECT_EQ(LoadTypeLib(path.c_str(), &lib), TYPE_E_CANTLOADLIBRARY) << file;
        EXPECT_EQ(lib, nullptr) << file;
    }
}

}  // namespace
