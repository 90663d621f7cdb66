#!/usr/bin/env python3
"""Writes the WiX source of kvo.msi, the per-machine installer for 64-bit Windows: the 32- and the
64-bit control with their plug-ins, or with --x86 of kvo-x86.msi, the installer for 32-bit Windows
with the 32-bit ones alone. Each control is registered in its own registry view by Registry table
rows made from the registry scripts the DLL carries (REGISTRY 101 and 103, the same files) and
from its type library's IDL (what RegisterTypeLib and the component category manager write), and
the settings under HKLM\\software\\Kelvora in the machine's own view, "ConfigHost" and "SetupKey"
from the public properties CONFIGHOST and SETUPKEY. No self-registration: uninstall and repair
are the installer's own.

Usage: kvo_wxs.py OUT.wxs VERSION IDL BIN32 BIN64 SCRIPT.rgs... -- NAME=VALUE...
       kvo_wxs.py --x86 OUT.wxs VERSION IDL BIN32 SCRIPT.rgs... -- NAME=VALUE...
  (the scripts' %NAME% replacements besides those the IDL gives: CLSID, the coclass's, and
  APPID and MODULEGUID, the library's; MODULE is each module's installed file)
"""
import re
import sys
import uuid
from xml.sax.saxutils import quoteattr

# The categories the control registers itself in: safe for scripting and for initialising.
CATEGORIES = ["{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "{7DD95802-9882-11CF-9FA9-00AA006C42C4}"]
# The standard proxy of OLE Automation interfaces, which a dual interface's key names.
AUTOMATION_PROXY = "{00020424-0000-0000-C000-000000000046}"
UPGRADE_CODE = "{5E0C6B1A-37D2-4F8E-A1C4-9B2D7E6F3A10}"
PLUGINS = ["libkvo_analysis.dll", "libkvo_detection.dll"]
NAMESPACE = uuid.UUID("8F4C2E71-0B5D-4A93-9C1E-6D7A2B3F4E58")


def tokens(text):
    return re.findall(r"'[^']*'|[{}=]|[^\s{}=']+", text)


def parse(text, replacements):
    """The keys of a registry script as (path, default, values, removable) under their roots."""
    def replace(word):
        word = word[1:-1] if word.startswith("'") else word
        return re.sub(r"%(\w+)%", lambda m: replacements[m.group(1)], word)

    found = []
    words = tokens(text)
    at = 0

    def block(path, owner):
        nonlocal at
        while at < len(words) and words[at] != "}":
            flag = None
            if words[at] in ("NoRemove", "ForceRemove", "Delete"):
                flag = words[at]
                at += 1
            if words[at] == "val":
                name = replace(words[at + 1])
                kind, value = words[at + 3], replace(words[at + 4])
                found[owner][2].append((name, kind, value))
                at += 5
                continue
            name = replace(words[at])
            at += 1
            default = None
            if at < len(words) and words[at] == "=":
                default = (words[at + 1], replace(words[at + 2]))
                at += 3
            key = path + [name]
            found.append(("\\".join(key[1:]), default, [], flag != "NoRemove", key[0]))
            if at < len(words) and words[at] == "{":
                at += 1
                block(key, len(found) - 1)
                at += 1

    while at < len(words):
        root = words[at]
        at += 2  # the root and its brace
        block([root], None)
        at += 1
    return found


def idl_facts(idl):
    text = open(idl).read()
    library = re.search(r'\[uuid\(([^)]+)\), version\(([^)]+)\), helpstring\("([^"]*)"\)\]\s*library',
                        text)
    interfaces = re.findall(r"\[object, uuid\(([^)]+)\)[^\]]*\]\s*interface (\w+)", text)
    coclass = re.search(r"\[uuid\(([^)]+)\)[^\]]*\]\s*coclass", text).group(1)
    return library.groups(), interfaces, coclass


def value(root, key, name, data, kind="string"):
    attributes = 'Root="%s" Key=%s Type="%s" Value=%s' % (root, quoteattr(key), kind,
                                                         quoteattr(data))
    if name:
        attributes += " Name=%s" % quoteattr(name)
    return "<RegistryValue %s/>" % attributes


def registration(scripts, replacements, module, folder, library, interfaces, platform):
    rows = []
    replacements = dict(replacements, MODULE=module)
    for script in scripts:
        for key, default, values, removable, root in parse(open(script).read(), replacements):
            root = "HKCR" if root == "HKCR" else "HKLM"
            if default is not None:
                rows.append(value(root, key, None, default[1]))
            for name, kind, data in values:
                rows.append(value(root, key, name, data, "integer" if kind == "d" else "string"))
            if default is None and not values and removable:
                # A key that is there only to be there: its empty default value makes it.
                rows.append(value(root, key, None, ""))
    clsid = replacements["CLSID"]
    for category in CATEGORIES:
        rows.append(value("HKCR", "CLSID\\%s\\Implemented Categories\\%s" % (clsid, category),
                          None, ""))
    libid, version, help_text = library
    libkey = "TypeLib\\{%s}\\%s" % (libid, version)
    rows += [value("HKCR", libkey, None, help_text),
             value("HKCR", libkey + "\\0\\" + platform, None, module),
             value("HKCR", libkey + "\\FLAGS", None, "0"),
             value("HKCR", libkey + "\\HELPDIR", None, folder)]
    for iid, name in interfaces:
        key = "Interface\\{%s}" % iid
        rows += [value("HKCR", key, None, name),
                 value("HKCR", key + "\\ProxyStubClsid", None, AUTOMATION_PROXY),
                 value("HKCR", key + "\\ProxyStubClsid32", None, AUTOMATION_PROXY),
                 value("HKCR", key + "\\TypeLib", None, "{%s}" % libid),
                 value("HKCR", key + "\\TypeLib", "Version", version)]
    return rows


def guid(name):
    return str(uuid.uuid5(NAMESPACE, name)).upper()


def module(tag, source, rows, win64, package):
    yes = "yes" if win64 else "no"
    lines = ['<Component Id="Module%s" Guid="%s" Win64="%s">' %
             (tag, guid(package + "module" + tag), yes),
             '  <File Id="Module%s" Source=%s KeyPath="yes"/>' %
             (tag, quoteattr(source + "/Mardle_kvox.dll"))]
    return lines + ["  " + row for row in rows] + ["</Component>"]


def plugins(tag, source, win64, package):
    lines = []
    for n, plugin in enumerate(PLUGINS):
        lines.append('<Component Id="Plugin%s%d" Guid="%s" Win64="%s">' %
                     (tag, n, guid("%splugin%s%d" % (package, tag, n)), "yes" if win64 else "no"))
        lines.append('  <File Id="Plugin%s%d" Source=%s KeyPath="yes"/>' %
                     (tag, n, quoteattr(source + "/" + plugin)))
        lines.append("</Component>")
    return lines


def main():
    # The 32-bit package's components are its own: the same files go elsewhere on 64-bit Windows.
    x86 = sys.argv[1] == "--x86"
    package = "x86" if x86 else ""
    args = sys.argv[2:] if x86 else sys.argv[1:]
    split = args.index("--")
    if x86:
        out, version, idl, bin32, *scripts = args[:split]
    else:
        out, version, idl, bin32, bin64, *scripts = args[:split]
    win64 = "no" if x86 else "yes"
    replacements = dict(pair.split("=", 1) for pair in args[split + 1:])
    library, interfaces, coclass = idl_facts(idl)
    libid = "{%s}" % library[0]
    replacements.update(CLSID="{%s}" % coclass, APPID=libid, MODULEGUID=libid)
    settings = "software\\Kelvora"
    doc = ['<?xml version="1.0" encoding="utf-8"?>',
           "<!-- Generated by packaging/windows/kvo_wxs.py; do not edit. -->",
           '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
           '<Product Id="*" Name="Kelvora" Language="1033" Version="%s" Manufacturer="Kelvora"'
           ' UpgradeCode="%s">' % (version, UPGRADE_CODE),
           '<Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"'
           ' Description="%s"/>' % ("The Kelvora control for 32-bit Windows" if x86 else
                                    "The Kelvora control for 32- and 64-bit hosts"),
           '<Media Id="1" Cabinet="kvo.cab" EmbedCab="yes"/>',
           # On 64-bit Windows a 32-bit package's settings would land in the 32-bit view, where
           # neither control reads them.
           '<Condition Message="This package is for 32-bit Windows: install kvo.msi.">'
           'NOT VersionNT64</Condition>' if x86 else
           '<Condition Message="This package is for 64-bit Windows.">VersionNT64</Condition>',
           # A repair or change is given no properties: they come back from the settings.
           ] + [
           '<Property Id="%s"><RegistrySearch Id="Installed%s" Root="HKLM" Key="software\\Kelvora"'
           ' Name="%s" Type="raw" Win64="%s"/></Property>' % (prop, name, name, win64)
           for prop, name in [("CONFIGHOST", "ConfigHost"), ("SETUPKEY", "SetupKey")]] + [
           '<Directory Id="TARGETDIR" Name="SourceDir">',
           '<Directory Id="%s"><Directory Id="INSTALLDIR" Name="Kelvora">' %
           ("ProgramFilesFolder" if x86 else "ProgramFiles64Folder")]
    def rows(tag, folder, win64):
        return registration(scripts, replacements, "[#Module%s]" % tag, "[%s]" % folder, library,
                            interfaces, "win64" if win64 else "win32")
    # The layout of the build's bin folder: the 32-bit control and plug-ins, the 64-bit ones in
    # x64 beside them.
    doc += module("32", bin32, rows("32", "INSTALLDIR", False), False, package)
    if not x86:
        doc += ['<Directory Id="MODULEDIR64" Name="x64">']
        doc += module("64", bin64, rows("64", "MODULEDIR64", True), True, package)
        doc += ["</Directory>"]
    doc += ['<Directory Id="LIBDIR" Name="lib">']
    doc += plugins("32", bin32, False, package)
    if not x86:
        doc += ['<Directory Id="LIBDIR64" Name="x64">']
        doc += plugins("64", bin64, True, package)
        doc += ["</Directory>"]
    doc += ["</Directory>"]
    # The settings, in the machine's own view where both controls read them; the 64-bit
    # control finds its plug-ins in LibDir\x64.
    doc += ['<Component Id="Settings" Guid="%s" Win64="%s">' % (guid(package + "settings"), win64),
            "  " + value("HKLM", settings, "AppDir", "[INSTALLDIR]"),
            "  " + value("HKLM", settings, "LibDir", "[LIBDIR]"),
            "  " + value("HKLM", settings, "ConfigHost", "[CONFIGHOST]"),
            "  " + value("HKLM", settings, "SetupKey", "[SETUPKEY]"),
            "</Component>",
            "</Directory></Directory></Directory>",
            '<Feature Id="Control" Level="1">']
    tags = ("32",) if x86 else ("32", "64")
    refs = ["Settings"] + ["Module" + t for t in tags] + ["Plugin%s%d" % (t, n) for t in tags
                                                        for n in range(len(PLUGINS))]
    doc += ['<ComponentRef Id="%s"/>' % ref for ref in refs]
    doc += ["</Feature>", "</Product>", "</Wix>"]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(doc) + "\n")


if __name__ == "__main__":
    main()
