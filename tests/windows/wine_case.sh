#!/usr/bin/env bash
# Runs one test of the Windows build under Wine, in a Wine prefix of its own (a copy of the
# template prefix the fixture made), and stops that prefix's wineserver at the end.
# Usage: wine_case.sh CASE BUILD_DIR SOURCE_DIR
#   template      makes the template prefix (the fixture's setup); template64 the 64-bit one
#   imports       the DLLs are PE32 (bin/x64: PE32+) and import system DLLs only (no prefix needed)
#   signatures    every shipped DLL, setup program and the MSI carries a valid Authenticode signature
#                 (a file changed after signing fails), the DLLs carry no symbols, the setup
#                 programs a manifest and VERSIONINFO
#   registration  regsvr32 and regsvr32 /u, the registry checked key by key
#   non-ascii     registering from C:\测试\ (outside the ANSI code page) and C:\kvö\ gives those
#                 paths, and the object is created from there
#   com-host      com_host.exe checks the control's interfaces
#   per-user      with no machine installation, start-up reads the user's (HKCU\software\Kelvora)
#   jscript, vbscript   the script tables through cscript
#   detection     the detection plug-in's records against the same Win32 calls and the host
#   unit          the unit tests that need no POSIX support, cross-built with GoogleTest
#   msi           in a 64-bit prefix: msiexec installs kvo.msi with CONFIGHOST and SETUPKEY, both
#                 cscripts create the object, a repair brings back a deleted DLL and registry
#                 value, and the uninstall leaves no file or key; kvo-x86.msi refuses to install
#   msi32         the same for kvo-x86.msi in a 32-bit prefix
#   wow64         in a 64-bit prefix: the 32- and the 64-bit control registered side by side, each
#                 in its registry view, both read "ConfigHost" from the machine's own view (the
#                 64-bit one asking for its configuration with "?arch=x64"), and each unregisters
#                 only itself
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
tests=$source/tests/windows
template=$build/wine-template
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# The 64-bit loader; /usr/bin/wine starts 32-bit programs (a 64-bit one it hands over itself).
wine64=/usr/lib/wine/wine64
if [ "$case_name" = template64 ] || [ "$case_name" = wow64 ] || [ "$case_name" = msi ]; then
    template=$build/wine-template64
    WINEARCH=win64
fi
# An English locale whatever the machine's: ANSI code page 1252, OEM code page 437.
export LC_ALL=C.UTF-8 DISPLAY=

if [ "$case_name" = template ] || [ "$case_name" = template64 ]; then
    rm -rf "$template"
    WINEPREFIX=$template wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    exit 0
fi

# The module and the plug-in are PE32 DLLs that import only DLLs every Windows has: the C++
# runtime, libgcc and winpthread are linked in.
if [ "$case_name" = imports ]; then
    system_dlls='^(kernel32|advapi32|ole32|oleaut32|shell32|version|wininet|msvcrt|user32)\.dll$'
    for dll in Mardle_kvox.dll libkvo_analysis.dll x64/Mardle_kvox.dll x64/libkvo_analysis.dll; do
        kind='PE32 executable \(DLL\).*Intel 80386'
        if [ "${dll%%/*}" = x64 ]; then kind='PE32\+ executable \(DLL\).*x86-64'; fi
        file "$build/bin/$dll" | grep -Eq "$kind" \
            || { echo "FAILED: $dll is not a $kind DLL: $(file "$build/bin/$dll")" >&2; exit 1; }
        imports=$(objdump -p "$build/bin/$dll" | sed -n 's/^\s*DLL Name: //p')
        [ -n "$imports" ] || { echo "FAILED: $dll shows no imports" >&2; exit 1; }
        for name in $imports; do
            if ! echo "$name" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
                echo "FAILED: $dll imports $name" >&2
                exit 1
            fi
        done
    done
    echo "passed: imports"
    exit 0
fi

if [ "$case_name" = signatures ]; then
    certificate=$build/signing/cert.pem
    verify() {
        osslsigncode verify -CAfile "$certificate" -in "$1" >"$build/signatures.log" 2>&1
    }
    shipped=(kvo.msi kvo-x86.msi)
    for dir in . x64; do
        for file in Mardle_kvox.dll libkvo_analysis.dll libkvo_detection.dll kvo-setup.exe; do
            shipped+=("$dir/$file")
        done
    done
    for file in "${shipped[@]}"; do
        verify "$build/bin/$file" || { echo "FAILED: $file: $(tail -n 2 "$build/signatures.log")" >&2; exit 1; }
        case $file in
            *.dll)
                if objdump -h "$build/bin/$file" | grep -q '\.debug_' \
                    || objdump -t "$build/bin/$file" | grep -q '^\['; then
                    echo "FAILED: $file carries symbols" >&2
                    exit 1
                fi
                ;;
        esac
    done
    # The setup programs run as their caller (no VirtualStore) and carry their version.
    for setup in kvo-setup.exe x64/kvo-setup.exe; do
        grep -aq 'level="asInvoker"' "$build/bin/$setup" \
            || { echo "FAILED: $setup has no asInvoker manifest" >&2; exit 1; }
        LC_ALL=C grep -aqP 'O\x00r\x00i\x00g\x00i\x00n\x00a\x00l\x00F\x00i\x00l\x00e\x00n\x00a\x00m\x00e' \
            "$build/bin/$setup" || { echo "FAILED: $setup has no VERSIONINFO" >&2; exit 1; }
    done
    # The check can fail: one byte changed in the middle of a signed DLL.
    changed=$(mktemp "${TMPDIR:-/tmp}/kvo-signed.XXXXXX.dll")
    trap 'rm -f "$changed"' EXIT
    cp "$build/bin/Mardle_kvox.dll" "$changed"
    printf 'X' | dd of="$changed" bs=1 seek=$(($(stat -c %s "$changed") / 2)) conv=notrunc 2>/dev/null
    if verify "$changed"; then echo "FAILED: a changed DLL still verifies" >&2; exit 1; fi
    echo "passed: signatures (${#shipped[@]} files)"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-wine-$case_name.XXXXXX")
export WINEPREFIX=$work/prefix
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -a "$template" "$WINEPREFIX"
drive_c=$WINEPREFIX/drive_c

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A registry text in UTF-8, read from reg export's Unicode file (reg query would show it in the
# OEM code page, which has no room for most of Unicode); "" is the key's default value.
reg_value() {
    wine reg export "HKCR\\$1" 'C:\value.reg' /y >/dev/null 2>&1 || return 0
    python3 - "$drive_c/value.reg" "$2" <<'PARSE'
import re, sys
lines = open(sys.argv[1], encoding="utf-16").read().splitlines()
wanted = '@' if sys.argv[2] == '' else '"%s"' % sys.argv[2].replace('\\', '\\\\')
for line in lines[3:]:
    if line.startswith('['):
        break
    name, _, data = line.partition('=')
    if name == wanted and data.startswith('"'):
        print(re.sub(r'\\(.)', r'\1', data[1:-1]))
        break
PARSE
}
key_exists() {
    wine reg query "HKCR\\$1" >/dev/null 2>&1
}

install_module() {
    mkdir -p "$drive_c/$1"
    cp "$build/bin/Mardle_kvox.dll" "$drive_c/$1/"
}

app='{4D934B74-F248-477C-B9DE-C8D841C48F25}'
class='CLSID\{38995E9C-41CE-4896-8649-6047660C51F2}'
library="TypeLib\\$app"

# Every row of the table is checked: its fields are split at "|" (a tab run would fold into one
# separator and drop the default-value rows), and a row that is not three fields fails the test.
# FLAGS is the library's flags word as RegisterTypeLib writes it: widl's type libraries carry
# LIBFLAG_FHASDISKIMAGE (8).
check_entries() {
    local module=$1 dir=${1%\\*}
    local failures=0 checked=0 key name value got rest
    while IFS='|' read -r key name value rest; do
        if [ -z "$key" ] || [ -n "$rest" ]; then
            echo "FAILED: bad table row '$key|$name|$value|$rest'" >&2
            failures=$((failures + 1))
            continue
        fi
        value=${value//@MODULE@/$module}
        value=${value//@DIR@/$dir}
        got=$(reg_value "$key" "$name")
        checked=$((checked + 1))
        if [ "$got" != "$value" ]; then
            echo "FAILED: $key [$name] is '$got', not '$value'" >&2
            failures=$((failures + 1))
        fi
    done <<TABLE
AppID\\$app||Mardle
AppID\\Mardle3.DLL|AppID|$app
Mardle.Detection_KVOX.1||Kelvora Class
Mardle.Detection_KVOX.1\\CLSID||{38995E9C-41CE-4896-8649-6047660C51F2}
Mardle.Detection_KVOX||Kelvora Class
Mardle.Detection_KVOX\\CLSID||{38995E9C-41CE-4896-8649-6047660C51F2}
Mardle.Detection_KVOX\\CurVer||Mardle.Detection_KVOX.1
$class||Kelvora Class
$class|AppID|$app
$class\\ProgID||Mardle.Detection_KVOX.1
$class\\VersionIndependentProgID||Mardle.Detection_KVOX
$class\\InprocServer32||@MODULE@
$class\\InprocServer32|ThreadingModel|apartment
$class\\TypeLib||$app
$library\\1.0||Mardle 1.0 Type Library
$library\\1.0\\0\\win32||@MODULE@
$library\\1.0\\FLAGS||8
$library\\1.0\\HELPDIR||@DIR@
TABLE
    if [ $checked -ne 18 ]; then
        echo "FAILED: $checked of the 18 registry rows checked" >&2
        failures=$((failures + 1))
    fi
    for key in "$class\\Programmable" \
        "$class\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}" \
        "$class\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"; do
        key_exists "$key" || { echo "FAILED: no key $key" >&2; failures=$((failures + 1)); }
    done
    return $failures
}

# msiexec installs PACKAGE with CONFIGHOST and SETUPKEY, each cscript of LOADERS creates the
# object, a repair brings back REPAIRED (a file below the installation) and a deleted LibDir, and
# the uninstall leaves no file and no key in any of VIEWS; FILES are the other installed files.
# Usage: msi_round_trip MSIEXEC_LOADER PACKAGE REPAIRED "LOADERS" "VIEWS" FILES...
msi_round_trip() {
    local loader=$1 package=$2 repaired=$3 loaders=$4 views=$5 cscript got view key pair file
    shift 5
    cp "$build/bin/$package" "$tests/control_table.js" "$drive_c/"
    local installed=$drive_c/'Program Files'/Kelvora settings='HKLM\software\Kelvora'
    "$loader" msiexec /i "C:\\$package" CONFIGHOST=127.0.0.1:7 SETUPKEY=RWkey /qn \
        || fail "msiexec /i $package exited $?"
    for file in "$repaired" "$@"; do
        [ -f "$installed/$file" ] || fail "msiexec did not install $file"
    done
    for pair in ConfigHost=127.0.0.1:7 SetupKey=RWkey 'AppDir=C:\Program Files\Kelvora\' \
        'LibDir=C:\Program Files\Kelvora\lib\'; do
        got=$("$loader" reg query "$settings" /v "${pair%%=*}" 2>/dev/null | tr -d '\r' \
            | sed -n -E 's/^    [A-Za-z]+    REG_SZ    //p')
        [ "$got" = "${pair#*=}" ] || fail "${pair%%=*} is '$got', not '${pair#*=}'"
    done
    for cscript in $loaders; do
        "$cscript" cscript //nologo 'C:\control_table.js' || fail "control_table.js under $cscript: $? failed"
    done
    rm "$installed/$repaired"
    "$loader" reg delete "$settings" /v LibDir /f >/dev/null
    # A repair, as msiexec /fa asks for it (Wine's msiexec has no /f for a package file).
    "$loader" msiexec /i "C:\\$package" REINSTALL=ALL REINSTALLMODE=amus /qn \
        || fail "the repair exited $?"
    [ -f "$installed/$repaired" ] || fail "the repair did not bring $repaired back"
    "$loader" reg query "$settings" /v LibDir >/dev/null 2>&1 || fail "the repair left LibDir out"
    "$loader" reg query "$settings" /v ConfigHost 2>/dev/null | grep -q '127.0.0.1:7' \
        || fail "the repair lost CONFIGHOST"
    "$loader" cscript //nologo 'C:\control_table.js' || fail "control_table.js after the repair"
    "$loader" msiexec /x "C:\\$package" /qn || fail "msiexec /x exited $?"
    [ ! -e "$installed" ] || fail "the uninstall left $(find "$installed" | head -n 3)"
    for view in $views; do
        for key in "HKCR\\$class" "HKCR\\$library" 'HKCR\Mardle.Detection_KVOX' \
            'HKCR\Mardle.Detection_KVOX.1' "HKCR\\AppID\\$app" 'HKCR\AppID\Mardle3.DLL' \
            'HKCR\Interface\{1DF74949-E717-42B5-A61B-9E6A57933E97}' "$settings"; do
            if "$loader" reg query "$key" "/reg:$view" >/dev/null 2>&1; then
                fail "the uninstall left $key in the $view-bit view"
            fi
        done
    done
}

case $case_name in
    registration)
        install_module kvo
        wine regsvr32 /s 'C:\kvo\Mardle_kvox.dll' || fail "regsvr32 exited $?"
        check_entries 'C:\kvo\Mardle_kvox.dll' || fail "registered entries"
        wine regsvr32 /s /u 'C:\kvo\Mardle_kvox.dll' || fail "regsvr32 /u exited $?"
        key_exists CLSID || fail "CLSID was removed"
        key_exists AppID || fail "AppID was removed"
        for key in "$class" Mardle.Detection_KVOX Mardle.Detection_KVOX.1 "AppID\\$app" \
            'AppID\Mardle3.DLL' "$library"; do
            if key_exists "$key"; then fail "$key is still there"; fi
        done
        ;;
    non-ascii)
        cp "$build/bin/com_host.exe" "$drive_c/"
        for folder in '测试' 'kvö'; do
            install_module "$folder"
            wine regsvr32 /s "C:\\$folder\\Mardle_kvox.dll" || fail "regsvr32 in $folder exited $?"
            check_entries "C:\\$folder\\Mardle_kvox.dll" || fail "registered entries of $folder"
            # The object comes from the registered path, its type information too.
            wine 'C:\com_host.exe' || fail "com_host.exe found faults with $folder"
            wine regsvr32 /s /u "C:\\$folder\\Mardle_kvox.dll" || fail "regsvr32 /u in $folder exited $?"
            if key_exists "$class"; then fail "$class is still there after regsvr32 /u in $folder"; fi
        done
        ;;
    per-user)
        install_module kvo
        wine regsvr32 /s 'C:\kvo\Mardle_kvox.dll' || fail "regsvr32 exited $?"
        for pair in ConfigHost=127.0.0.1:6 'AppDir=C:\users\me' 'LibDir=C:\users\me\lib'; do
            wine reg add 'HKCU\software\Kelvora' /v "${pair%%=*}" /d "${pair#*=}" /f >/dev/null \
                || fail "reg add exited $?"
        done
        echo 'var value = new ActiveXObject("Mardle.Detection_KVOX").Value("os.name");' >"$drive_c/start.js"
        WINEDEBUG=+debugstr wine cscript //nologo 'C:\start.js' 2>"$work/trace.txt" \
            || fail "start.js exited $?"
        grep -aq 'Attempting to download System Configuration file: 127.0.0.1:6/audio' "$work/trace.txt" \
            || fail "start-up did not read ConfigHost from the user's installation"
        ;;
    com-host)
        install_module kvo
        wine regsvr32 /s 'C:\kvo\Mardle_kvox.dll' || fail "regsvr32 exited $?"
        cp "$build/bin/com_host.exe" "$drive_c/"
        wine 'C:\com_host.exe' || fail "com_host.exe found faults"
        ;;
    jscript | vbscript)
        install_module kvo
        wine regsvr32 /s 'C:\kvo\Mardle_kvox.dll' || fail "regsvr32 exited $?"
        script=control_table.js
        if [ "$case_name" = vbscript ]; then script=control_table.vbs; fi
        cp "$tests/$script" "$drive_c/"
        # cscript exits 0 on an uncaught error, so the script counts its own failures.
        wine cscript //nologo "C:\\$script" || fail "$script: $? failed"
        ;;
    detection)
        cp "$build/bin/libkvo_detection.dll" "$build/bin/detection_check.exe" "$drive_c/"
        # Wine hands Windows programs the Linux kernel's processor count and memory size.
        host_cpus=$(getconf _NPROCESSORS_ONLN)
        host_ram_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
        # C: and Z: (the Unix root) lie on as many disks as their folders' devices.
        host_disks=$(stat -L -c %d "$drive_c" "$WINEPREFIX/dosdevices/z:" | sort -u | wc -l)
        wine 'C:\detection_check.exe' 'C:\libkvo_detection.dll' "$host_cpus" "$host_ram_mb" \
            "$host_disks" \
            || fail "detection_check.exe found faults"
        ;;
    wow64)
        mkdir -p "$drive_c/kvo32" "$drive_c/kvo64"
        cp "$build/bin/Mardle_kvox.dll" "$drive_c/kvo32/"
        cp "$build/bin/x64/Mardle_kvox.dll" "$drive_c/kvo64/"
        wine regsvr32 /s 'C:\kvo32\Mardle_kvox.dll' || fail "32-bit regsvr32 exited $?"
        "$wine64" regsvr32 /s 'C:\kvo64\Mardle_kvox.dll' || fail "64-bit regsvr32 exited $?"
        in_view() {
            "$wine64" reg export "HKCR\\$2" 'C:\view.reg' /y "/reg:$1" >/dev/null 2>&1 || return 0
            iconv -f UTF-16 -t UTF-8 "$drive_c/view.reg" | tr -d '\r' | sed -n 's/^@="\(.*\)"$/\1/p' \
                | head -n1 | sed 's/\\\\/\\/g'
        }
        server="$class\\InprocServer32"
        [ "$(in_view 32 "$server")" = 'C:\kvo32\Mardle_kvox.dll' ] || fail "32-bit view: $(in_view 32 "$server")"
        [ "$(in_view 64 "$server")" = 'C:\kvo64\Mardle_kvox.dll' ] || fail "64-bit view: $(in_view 64 "$server")"
        [ "$(in_view 64 "$library\\1.0\\0\\win32")" = 'C:\kvo32\Mardle_kvox.dll' ] || fail "TypeLib win32"
        [ "$(in_view 64 "$library\\1.0\\0\\win64")" = 'C:\kvo64\Mardle_kvox.dll' ] || fail "TypeLib win64"
        # A value written at a 64-bit prompt is read by both controls.
        "$wine64" reg add 'HKLM\software\Kelvora' /v ConfigHost /d 127.0.0.1:7 /f >/dev/null \
            || fail "reg add exited $?"
        cp "$tests/control_table.js" "$drive_c/"
        echo 'var value = new ActiveXObject("Mardle.Detection_KVOX").Value("os.name");' >"$drive_c/start.js"
        for loader in wine "$wine64"; do
            "$loader" cscript //nologo 'C:\control_table.js' || fail "control_table.js under $loader: $? failed"
            WINEDEBUG=+debugstr "$loader" cscript //nologo 'C:\start.js' 2>"$work/trace.txt" \
                || fail "start.js under $loader exited $?"
            grep -aq 'Attempting to download System Configuration file: 127.0.0.1:7/audio' "$work/trace.txt" \
                || fail "the control under $loader did not read ConfigHost from the machine's view"
            # Only the 64-bit control asks for its own build's setup programs.
            asks=$(grep -ao 'config_ind.xml?arch=x64' "$work/trace.txt" | head -n1 || true)
            want=; if [ "$loader" = "$wine64" ]; then want='config_ind.xml?arch=x64'; fi
            [ "$asks" = "$want" ] || fail "the control under $loader asked for '$asks', not '$want'"
        done
        "$wine64" regsvr32 /s /u 'C:\kvo64\Mardle_kvox.dll' || fail "64-bit regsvr32 /u exited $?"
        [ -z "$(in_view 64 "$server")" ] || fail "the 64-bit registration is still there"
        [ "$(in_view 32 "$server")" = 'C:\kvo32\Mardle_kvox.dll' ] || fail "64-bit /u removed the 32-bit one"
        [ "$(in_view 64 "$library\\1.0\\0\\win32")" = 'C:\kvo32\Mardle_kvox.dll' ] \
            || fail "64-bit /u removed the 32-bit type library"
        wine regsvr32 /s /u 'C:\kvo32\Mardle_kvox.dll' || fail "32-bit regsvr32 /u exited $?"
        [ -z "$(in_view 32 "$server")" ] || fail "the 32-bit registration is still there"
        if "$wine64" reg query "HKCR\\$library" >/dev/null 2>&1; then fail "$library is still there"; fi
        ;;
    msi)
        # kvo-x86.msi is for 32-bit Windows alone and leaves a 64-bit one as it was.
        cp "$build/bin/kvo-x86.msi" "$drive_c/"
        if "$wine64" msiexec /i 'C:\kvo-x86.msi' /qn; then fail "kvo-x86.msi installed on 64-bit Windows"; fi
        [ ! -e "$drive_c/Program Files (x86)/Kelvora" ] || fail "kvo-x86.msi left files on 64-bit Windows"
        msi_round_trip "$wine64" kvo.msi 'x64/Mardle_kvox.dll' "wine $wine64" "32 64" \
            Mardle_kvox.dll lib/libkvo_analysis.dll lib/libkvo_detection.dll \
            lib/x64/libkvo_analysis.dll lib/x64/libkvo_detection.dll
        ;;
    msi32)
        msi_round_trip wine kvo-x86.msi Mardle_kvox.dll wine 32 \
            lib/libkvo_analysis.dll lib/libkvo_detection.dll
        ;;
    unit)
        cp "$build/bin/unit_tests.exe" "$drive_c/"
        (cd "$drive_c" && wine 'C:\unit_tests.exe') || fail "unit_tests.exe failed"
        ;;
    *)
        fail "unknown case $case_name"
        ;;
esac
echo "passed: $case_name"
