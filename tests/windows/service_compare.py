#!/usr/bin/env python3
"""The Windows control against a real kvo-service on loopback, through Wine's WinINet, beside the
Linux control against the same service: both with the same plug-ins preinstalled (the analysis
plug-in and the test detection plug-in, each built for its platform from one source) and the same
detection text. Their answers to a table of system, value and test requests (non-ASCII arguments
and values among them) must be equal byte for byte, both UTF-8 inside, and their traces (OutputDebugStringA, read on Windows through WINEDEBUG=+debugstr) line for line
once times, session identifiers and the installation's paths are masked.

Usage: service_compare.py WINDOWS_BUILD LINUX_BUILD WINE_TEMPLATE_PREFIX
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

WIN_BUILD, LINUX_BUILD, TEMPLATE = (os.path.abspath(p) for p in sys.argv[1:4])
KEY = "HKLM\\software\\Kelvora"
COMPUTER = "{0B5E2D7C-1F3A-4C6B-9D8E-7A6F5E4D3C2B}"
DETECTION_TEXT = (
    "71060\tos\tname\t0\t0\t0\tMicrosoft Windows 10 Pro \u00c9dition fran\u00e7aise\t\n"
    "71264\tos\t64bit\t0\t0\t0\ttrue\t\n"
    "71061\tcpu\tname\t0\t0\t0\tTest CPU 3000\t\n"
    "71062\tcpu\tspeed\t0\t0\t0\t3000\tMHz\n"
    "71254\tcpu\tcount\t0\t0\t0\t8\t\n"
    "71063\tram\tsize\t0\t0\t0\t16384\tMB\n")
TEST_REQUEST = ('<?xml version="1.0" encoding="utf-8"?>'
                '<tests><test id="3d-game"></test></tests>')
# A label outside ASCII must not lose the test: the request reaches the parser as UTF-8.
LABELLED_REQUEST = ('<?xml version="1.0" encoding="utf-8"?>'
                    '<tests><test id="3d-game" label="d\u00e9mo"></test></tests>')
CALLS = [("System", "json_ob"), ("Value", "os.name"), ("Test", TEST_REQUEST),
         ("Test", LABELLED_REQUEST), ("System", "xml_tam \u00e9t\u00e9")]


def linux_file(*parts):
    path = os.path.join(LINUX_BUILD, *parts)
    if not os.path.exists(path):
        sys.exit(f"FAILED: {path} is missing: build the Linux tree first (scripts/build)")
    return path


def run(args, env=None, check=True):
    done = subprocess.run(args, env=env, capture_output=True, timeout=120)
    if check and done.returncode != 0:
        sys.exit(f"FAILED: {args} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done


class Service:
    def __init__(self, work):
        self.log = open(os.path.join(work, "service.log"), "wb")
        self.process = subprocess.Popen(
            [linux_file("bin", "kvo-service"), "--listen", "127.0.0.1:0", "--data",
             os.path.join(work, "data")], stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode()
        if ":" not in line:
            self.stop()
            sys.exit(f"FAILED: kvo-service did not start: {line}")
        self.host = "127.0.0.1:" + line.strip().rsplit(":", 1)[1]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()


def linux_side(work, host, detection):
    prefix = os.path.join(work, "linux-prefix")
    lib = os.path.join(work, "linux-lib")
    os.makedirs(lib)
    shutil.copy(linux_file("lib", "libkvo_analysis.so"), os.path.join(lib, "libkvo_analysis.so"))
    shutil.copy(linux_file("tests", "plugins", "kvo_test_detection.so"),
                os.path.join(lib, "libkvo_detection.so"))
    kvo = [linux_file("bin", "kvo"), "--prefix", prefix]
    run(kvo + ["regsvr", "/s", linux_file("lib", "Mardle_kvox.so")])
    for name, value in installation(host, work, lib):
        run(kvo + ["reg", "add", KEY, "/v", name, "/d", value, "/f"])
    script = os.path.join(work, "page.jsonl")
    with open(script, "w") as out:
        for member, argument in CALLS:
            out.write('["get", "%s", %s]\n' % (member, json_text(argument)))
    env = dict(os.environ, KVO_TEST_DETECTION_TEXT=detection)
    done = run(kvo + ["--debug", "script", script], env=env)
    answers = [json.loads(line)["result"].encode("utf-8")
               for line in done.stdout.decode().splitlines() if line.startswith("{")]
    return answers, done.stderr.decode("utf-8", errors="replace"), lib


def json_text(text):
    return json.dumps(text)


def installation(host, app, lib):
    return [("ConfigHost", host), ("AppDir", app), ("LibDir", lib), ("run", COMPUTER)]


def wine_env(prefix, debug):
    return dict(os.environ, WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG=debug, DISPLAY="",
                WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")


def windows_side(work, host, detection):
    prefix = os.path.join(work, "wine-prefix")
    shutil.copytree(TEMPLATE, prefix, symlinks=True)
    drive = os.path.join(prefix, "drive_c")
    lib = os.path.join(drive, "kvo", "lib")
    os.makedirs(lib)
    os.makedirs(os.path.join(drive, "kvo", "app"))
    shutil.copy(os.path.join(WIN_BUILD, "bin", "Mardle_kvox.dll"), os.path.join(drive, "kvo"))
    # The service names the plug-ins as its Linux setup programs install them; LoadLibrary takes
    # a DLL under any name.
    shutil.copy(os.path.join(WIN_BUILD, "bin", "libkvo_analysis.dll"),
                os.path.join(lib, "libkvo_analysis.so"))
    shutil.copy(os.path.join(WIN_BUILD, "bin", "kvo_test_detection.dll"),
                os.path.join(lib, "libkvo_detection.so"))
    quiet = wine_env(prefix, "-all")
    try:
        run(["wine", "regsvr32", "/s", "C:\\kvo\\Mardle_kvox.dll"], env=quiet)
        for name, value in installation(host, "C:\\kvo\\app", "C:\\kvo\\lib"):
            run(["wine", "reg", "add", KEY, "/v", name, "/d", value, "/f"], env=quiet)
        answers_dir = os.path.join(drive, "answers")
        os.makedirs(answers_dir)
        lines = ['var control = new ActiveXObject("Mardle.Detection_KVOX");',
                 'var files = new ActiveXObject("Scripting.FileSystemObject");',
                 'function save(n, text) {',
                 '    var out = files.CreateTextFile("C:\\\\answers\\\\" + n + ".txt", true, true);',
                 '    out.Write(text); out.Close();',
                 '}']
        for n, (member, argument) in enumerate(CALLS):
            lines.append('save(%d, control.%s(%s));' % (n, member, json_text(argument)))
        with open(os.path.join(drive, "page.js"), "w") as out:
            out.write("\n".join(lines) + "\n")
        env = wine_env(prefix, "+debugstr")
        env["KVO_TEST_DETECTION_TEXT"] = "Z:" + detection.replace("/", "\\")
        done = run(["wine", "cscript", "//nologo", "C:\\page.js"], env=env)
        answers = []
        for n in range(len(CALLS)):
            with open(os.path.join(answers_dir, "%d.txt" % n), "rb") as f:
                # A Unicode text file: UTF-16LE after its byte-order mark.
                answers.append(f.read().decode("utf-16").encode("utf-8"))
        return answers, debug_strings(done.stderr.decode("utf-8", errors="replace"))
    finally:
        subprocess.run(["wineserver", "-k"], env=quiet)


UNESCAPE = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


def debug_strings(stderr):
    """The strings of +debugstr's OutputDebugStringA records, unescaped and read as the UTF-8 they
    are, each with whether Wine cut it (it shows only the first 300 characters or so of a longer
    string, maybe inside a character, whose start is then dropped)."""
    records = []
    for line in stderr.splitlines():
        found = re.search(r':debugstr:OutputDebugStringA "(.*)"(\.\.\.)?$', line)
        if found:
            text = re.sub(r'\\(x[0-9a-fA-F]{2}|[nrt\\"])',
                          lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x"
                          else UNESCAPE[m.group(1)], found.group(1))
            text = text.encode("latin-1", errors="replace").decode("utf-8", errors="ignore")
            records.append((text, found.group(2) is not None))
    return records


def masked(text, lib, app, module):
    text = text.replace(lib, "<LIB>").replace(app, "<APP>").replace(module, "<MODULE>")
    text = re.sub(r"\d\d:\d\d:\d\d", "<TIME>", text)
    text = re.sub(r"\d\d/\d\d/\d\d", "<DATE>", text)
    text = re.sub(r"[0-9a-f]{32}", "<ID>", text)
    return re.sub(r"Address is: 0x[0-9a-f]+", "Address is: <ADDRESS>", text)


def compare_traces(linux, records):
    """Walks the Linux trace string by string along Wine's records; a record Wine cut must match
    the start of its string, which then runs up to where the next record begins."""
    faults = []
    at = 0
    for n, (text, cut) in enumerate(records):
        if not linux.startswith(text, at):
            faults.append("Windows string %d %r, Linux has %r" % (n, text[:160],
                                                                  linux[at:at + 160]))
            break
        at += len(text)
        if cut:
            following = records[n + 1][0] if n + 1 < len(records) else None
            end = linux.find(following, at) if following else len(linux)
            if end < 0:
                faults.append("after cut string %d the Linux trace has no %r" % (n, following))
                break
            at = end
    if not faults and at != len(linux):
        faults.append("the Linux trace goes on: %r" % linux[at:at + 160])
    return faults


def main():
    work = tempfile.mkdtemp(prefix="kvo-wine-service.")
    try:
        detection = os.path.join(work, "detection.txt")
        with open(detection, "w", encoding="utf-8") as out:
            out.write(DETECTION_TEXT)
        service = Service(work)
        try:
            linux_answers, linux_trace, lib = linux_side(work, service.host, detection)
            windows_answers, windows_trace = windows_side(work, service.host, detection)
        finally:
            service.stop()
        failures = 0
        for (member, _), mine, theirs in zip(CALLS, windows_answers, linux_answers):
            if not theirs:
                print(f"FAILED: the Linux control answered {member} with nothing")
                failures += 1
            if mine != theirs:
                print(f"FAILED: {member}: Windows {mine[:200]!r} but Linux {theirs[:200]!r}")
                failures += 1
        linux_text = masked(linux_trace, lib, work,
                            linux_file("lib", "Mardle_kvox.so"))
        windows_records = [(masked(text, "C:\\kvo\\lib", "C:\\kvo\\app",
                                   "C:\\kvo\\Mardle_kvox.dll"), cut)
                           for text, cut in windows_trace]
        faults = compare_traces(linux_text, windows_records) if windows_records else ["no trace"]
        for fault in faults:
            print("FAILED: traces differ: " + fault)
        failures += len(faults)
        cut = sum(1 for _, was_cut in windows_trace if was_cut)
        print(f"{len(CALLS)} answers and {len(windows_trace)} trace strings compared ({cut} cut by"
              f" Wine, compared by their start); {failures} failed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
