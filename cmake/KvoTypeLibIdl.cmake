# Writes the IDL of the control's type library from the text the module's dispatch code embeds
# (the ".kvo_typelib" section, read out of the object file), so the TYPELIB resource that widl
# compiles from it cannot disagree with the members IDispatch::Invoke calls.
#     cmake -DTEXT=typelib.txt -DIDL=Mardle_kvox.idl -P KvoTypeLibIdl.cmake
file(STRINGS ${TEXT} lines)
set(vt_0 "void")
set(vt_3 "long")
set(vt_8 "BSTR")

function(strip_braces guid out)
    string(REGEX REPLACE "^{(.*)}$" "\\1" bare "${guid}")
    set(${out} "${bare}" PARENT_SCOPE)
endfunction()

set(members "")
foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 kind)
    if(kind STREQUAL "library")
        list(GET fields 1 lib_guid)
        list(GET fields 2 lib_major)
        list(GET fields 3 lib_minor)
        list(GET fields 4 lib_name)
        list(GET fields 5 lib_help)
    elseif(kind STREQUAL "interface")
        list(GET fields 1 if_guid)
        list(GET fields 2 if_name)
        list(GET fields 3 if_help)
    elseif(kind STREQUAL "member")
        list(GET fields 1 id)
        list(GET fields 2 invoke)
        list(GET fields 3 result)
        list(GET fields 4 name)
        list(GET fields 5 help)
        set(params "")
        list(LENGTH fields count)
        if(count GREATER 6)
            list(SUBLIST fields 6 -1 params)
        endif()
        set(args "")
        foreach(param IN LISTS params)
            string(REPLACE ":" ";" pv "${param}")
            list(GET pv 0 pname)
            list(GET pv 1 ptype)
            list(APPEND args "[in] ${vt_${ptype}} ${pname}")
        endforeach()
        if(NOT result STREQUAL "0")
            list(APPEND args "[out, retval] ${vt_${result}}* pVal")
        endif()
        if(invoke STREQUAL "2")
            set(attrs "propget, ")
        elseif(invoke STREQUAL "4")
            set(attrs "propput, ")
        else()
            set(attrs "")
        endif()
        list(JOIN args ", " arglist)
        string(APPEND members
            "        [${attrs}id(${id}), helpstring(\"${help}\")]\n"
            "        HRESULT ${name}(${arglist});\n")
    elseif(kind STREQUAL "coclass")
        list(GET fields 1 class_guid)
        list(GET fields 2 class_name)
        list(GET fields 3 class_help)
    endif()
endforeach()
if(NOT lib_guid OR NOT if_guid OR NOT class_guid OR members STREQUAL "")
    message(FATAL_ERROR "${TEXT} holds no complete type library")
endif()
strip_braces(${lib_guid} lib_guid)
strip_braces(${if_guid} if_guid)
strip_braces(${class_guid} class_guid)
file(WRITE ${IDL}
"// Generated from the dispatch code's member table; do not edit.
import \"oaidl.idl\";

[uuid(${lib_guid}), version(${lib_major}.${lib_minor}), helpstring(\"${lib_help}\")]
library ${lib_name}
{
    importlib(\"stdole2.tlb\");

    [object, uuid(${if_guid}), dual, oleautomation, nonextensible, helpstring(\"${if_help}\"),
     pointer_default(unique)]
    interface ${if_name} : IDispatch
    {
${members}    };

    [uuid(${class_guid}), helpstring(\"${class_help}\")]
    coclass ${class_name}
    {
        [default] interface ${if_name};
    };
};
")
