#!/usr/bin/env python3
"""The main job played by a Windows client under Wine: kvo-service (of the Linux build) on
loopback serving the Windows build's setup program and plug-in DLLs from plugins/windows, a fresh
Wine prefix whose registry holds only "ConfigHost" (host:port/windows) and "SetupKey", regsvr32 of
Mardle_kvox.dll, then a JScript page script through cscript: a system request ("json_ob"), a value
request (os.name) and a test request. The first request installs the Windows plug-ins through the
signed configuration setup. Prints the answers as the Linux main job does (kvo show), the
installation the setup wrote and the reports the service stored.

With --check it also fails on anything amiss, runs a Linux client against the same service (it
must get the Linux plug-ins), plays a page in a second prefix through a loopback proxy that
serves the setup programs tampered with and then unsigned (neither may run), and one against a
service whose setup program never ends and starts a child: both end when the control's bound
("SetupWait") runs out. Every setup program the service hands out must pass osslsigncode verify
against the build's signing certificate. Given a 64-bit template prefix, it also plays the page
with the 64-bit control through the 64-bit cscript, which must get and install the 64-bit
plug-ins from plugins/windows/x64.

Usage: windows_main_job.py [--check] WINDOWS_BUILD LINUX_BUILD WINE_TEMPLATE_PREFIX
                           [WINE_TEMPLATE64_PREFIX]
"""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

CHECK = "--check" in sys.argv
WIN_BUILD, LINUX_BUILD, TEMPLATE, *TEMPLATE64 = (os.path.abspath(p) for p in sys.argv[1:]
                                                   if p != "--check")
WINE64 = "/usr/lib/wine/wine64"
KEY = "HKLM\\software\\Kelvora"
TEST_REQUEST = ('<?xml version="1.0" encoding="utf-8"?>'
                '<tests><test id="3d-game"></test></tests>')
CALLS = [("System", "json_ob"), ("Value", "os.name"), ("Test", TEST_REQUEST)]
# The Windows name as a French Windows stores it (outside ASCII, inside the ANSI code page 1252).
FRENCH_NAME = "Microsoft Windows 10 Pro \u00c9dition fran\u00e7aise"
WINDOWS_FILES = ["kvo-setup.exe", "libkvo_analysis.dll", "libkvo_detection.dll"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def built(build, *parts):
    path = os.path.join(build, *parts)
    if not os.path.exists(path):
        sys.exit(f"FAILED: {path} is missing: build it first (scripts/build, scripts/build --windows)")
    return path


def run(args, env=None, timeout=120):
    done = subprocess.run(args, env=env, capture_output=True, timeout=timeout)
    if done.returncode != 0:
        sys.exit(f"FAILED: {args} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode("utf-8", errors="replace")


class Service:
    def __init__(self, work, setup_program="kvo-setup.exe", name="service"):
        plugins = os.path.join(work, name + "-plugins")
        os.makedirs(os.path.join(plugins, "windows", "x64"))
        for file in ["libkvo_analysis.so", "libkvo_detection.so"]:
            shutil.copy(built(LINUX_BUILD, "lib", file), plugins)
        for build in ["", "x64"]:
            for file in WINDOWS_FILES[1:]:
                shutil.copy(built(WIN_BUILD, "bin", build, file),
                            os.path.join(plugins, "windows", build))
        shutil.copy(built(WIN_BUILD, "bin", setup_program),
                    os.path.join(plugins, "windows", WINDOWS_FILES[0]))
        shutil.copy(built(WIN_BUILD, "bin", "x64", "kvo-setup.exe"),
                    os.path.join(plugins, "windows", "x64", WINDOWS_FILES[0]))
        self.data = os.path.join(work, name + "-data")
        self.log = open(os.path.join(work, name + ".log"), "wb")
        self.process = subprocess.Popen(
            [built(LINUX_BUILD, "bin", "kvo-service"), "--listen", "127.0.0.1:0", "--data",
             self.data, "--plugins", plugins], stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode()
        if ":" not in line:
            self.stop()
            sys.exit(f"FAILED: kvo-service did not start: {line}")
        self.host = "127.0.0.1:" + line.strip().rsplit(":", 1)[1]
        self.key = run([built(LINUX_BUILD, "bin", "kvo-service"), "key", "--data",
                        self.data]).strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()


class Prefix:
    """A Wine prefix of its own with the control registered and the two registry values: the
    32-bit control, or with x64 the 64-bit one in a 64-bit prefix, run by the 64-bit loader."""

    def __init__(self, work, name, config_host, setup_key, x64=False):
        self.path = os.path.join(work, name)
        shutil.copytree(TEMPLATE64[0] if x64 else TEMPLATE, self.path, symlinks=True)
        self.drive = os.path.join(self.path, "drive_c")
        self.loader = WINE64 if x64 else "wine"
        os.makedirs(os.path.join(self.drive, "kvo"))
        shutil.copy(built(WIN_BUILD, "bin", "x64" if x64 else "", "Mardle_kvox.dll"),
                    os.path.join(self.drive, "kvo"))
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEARCH="win64" if x64 else "win32",
                        WINEDEBUG="-all", DISPLAY="", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LC_ALL="C.UTF-8")
        self.wine("regsvr32", "/s", "C:\\kvo\\Mardle_kvox.dll")
        self.wine("reg", "add", KEY, "/v", "ConfigHost", "/d", config_host, "/f")
        self.wine("reg", "add", KEY, "/v", "SetupKey", "/d", setup_key, "/f")

    def wine(self, *args):
        return run([self.loader, *args], env=self.env)

    def play(self, calls):
        """Plays the calls as a page script; the answers as kvo script would print them."""
        answers = os.path.join(self.drive, "answers")
        shutil.rmtree(answers, ignore_errors=True)
        os.makedirs(answers)
        lines = ['var control = new ActiveXObject("Mardle.Detection_KVOX");',
                 'var files = new ActiveXObject("Scripting.FileSystemObject");',
                 'function save(n, text) {',
                 '    var out = files.CreateTextFile("C:\\\\answers\\\\" + n + ".txt", true, true);',
                 '    out.Write(text); out.Close();',
                 '}']
        for n, (member, argument) in enumerate(calls):
            lines.append("save(%d, control.%s(%s));" % (n, member, json.dumps(argument)))
        with open(os.path.join(self.drive, "page.js"), "w") as out:
            out.write("\n".join(lines) + "\n")
        self.wine("cscript", "//nologo", "C:\\page.js")
        results = []
        for n in range(len(calls)):
            with open(os.path.join(answers, "%d.txt" % n), "rb") as f:
                results.append(f.read().decode("utf-16"))
        return results

    def installation(self):
        values = {}
        text = self.wine("reg", "query", KEY)
        for line in text.replace("\r", "").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return text, values

    def windows_path(self, path):
        return os.path.join(self.drive, *path[3:].split("\\")) if path[1:3] == ":\\" else ""

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env)


def show(results):
    lines = "".join(json.dumps({"hr": 0, "result": r}) + "\n" for r in results)
    done = subprocess.run([built(LINUX_BUILD, "bin", "kvo"), "show"], input=lines.encode(),
                          capture_output=True, timeout=60)
    check(done.returncode == 0, "kvo show read the answers")
    return done.stdout.decode("utf-8", errors="replace")


def scored(system_answer, name):
    """The score and catalogue id the json_ob answer gives the first record of a value."""
    found = re.search(r"'name':'%s','index':'0','score':'([^']*)','cid':'([^']*)'" %
                      re.escape(name), system_answer)
    return found.groups() if found else ("", "")


def linux_client(work, service):
    """The Linux control against the same service: it must install the Linux plug-ins."""
    prefix = os.path.join(work, "linux-prefix")
    kvo = [built(LINUX_BUILD, "bin", "kvo"), "--prefix", prefix]
    run(kvo + ["regsvr", "/s", built(LINUX_BUILD, "lib", "Mardle_kvox.so")])
    run(kvo + ["reg", "add", KEY, "/v", "SetupKey", "/d", service.key, "/f"])
    run(kvo + ["reg", "add", KEY, "/v", "ConfigHost", "/d", service.host, "/f"])
    done = subprocess.run(kvo + ["script"], input=b'["get", "Value", "os.name"]\n',
                          capture_output=True, timeout=120)
    answers = [json.loads(line) for line in done.stdout.decode().splitlines()]
    lib = os.path.join(prefix, "lib")
    installed = sorted(os.listdir(lib)) if os.path.isdir(lib) else []
    check(installed == ["libkvo_analysis.so", "libkvo_detection.so"],
          f"the Linux client installed the Linux plug-ins, not {installed}")
    check(len(answers) == 1 and answers[0]["result"] not in ("", None) and
          "Windows" not in answers[0]["result"], f"the Linux client's os.name: {answers}")


class TamperingProxy(http.server.ThreadingHTTPServer):
    """Passes the Windows client's requests to the service, but serves the setup programs with
    one byte changed (mode "tampered", the service's signature kept) or without a signature
    (mode "unsigned")."""

    def __init__(self, service_host):
        self.service_host = service_host
        self.mode = "tampered"
        self.programs_served = 0
        super().__init__(("127.0.0.1", 0), ProxyHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()
        self.host = "127.0.0.1:%d" % self.server_address[1]


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        proxy = self.server
        if proxy.mode == "unsigned" and self.path.endswith(".minisig"):
            return self.answer(404, b"no signature\n")
        request = urllib.request.Request("http://" + proxy.service_host + self.path,
                                         headers={"Host": proxy.host})
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                body = reply.read()
        except urllib.error.HTTPError as error:
            return self.answer(error.code, error.read())
        if "/setup/" in self.path and not self.path.endswith(".minisig"):
            proxy.programs_served += 1
            if proxy.mode == "tampered":
                middle = len(body) // 2
                body = body[:middle] + bytes([body[middle] ^ 0x01]) + body[middle + 1:]
        self.answer(200, body)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def refused_setups(work, service):
    proxy = TamperingProxy(service.host)
    prefix = Prefix(work, "tamper-prefix", proxy.host + "/windows", service.key)
    try:
        for mode in ["tampered", "unsigned"]:
            proxy.mode = mode
            served = proxy.programs_served
            prefix.play([("Value", "os.name")])
            _, values = prefix.installation()
            check("AppDir" not in values and "LibDir" not in values and "run" not in values,
                  f"a {mode} setup program changed the registry: {sorted(values)}")
            programs = os.path.join(prefix.drive, "ProgramData", "Kelvora")
            check(not os.path.exists(programs), f"a {mode} setup program installed files")
            if mode == "tampered":
                check(proxy.programs_served > served,
                      "the control fetched the tampered setup program")
    finally:
        prefix.stop()
        proxy.shutdown()


def verified_setups(service):
    """Every setup program as the service hands it out keeps its Authenticode signature."""
    certificate = built(WIN_BUILD, "signing", "cert.pem")
    for folder in ["windows", "windows/x64"]:
        for name in ["configuration-setup.exe", "analysis-setup.exe", "detection-setup.exe"]:
            url = "http://%s/%s/setup/%s" % (service.host, folder, name)
            with urllib.request.urlopen(url, timeout=30) as reply, \
                    tempfile.NamedTemporaryFile(suffix=".exe") as program:
                program.write(reply.read())
                program.flush()
                done = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, "-in",
                                       program.name], capture_output=True, timeout=60)
            told = done.stdout.decode(errors="replace")
            check(done.returncode == 0 and "invalid PE checksum" not in told,
                  f"osslsigncode verify of {folder}/{name} as served: {told[-300:]}")


def x64_client(work, service):
    """The 64-bit control through the 64-bit cscript gets the 64-bit setup programs: its
    configuration setup installs the 64-bit plug-ins below LibDir\\x64, and the page is answered
    and scored as the 32-bit one is. With the installation there but no LibDir\\x64 (as the
    32-bit control's setup leaves it), the next start-up's plug-in setups make it again."""
    prefix = Prefix(work, "x64-prefix", service.host + "/windows", service.key, x64=True)
    try:
        results = prefix.play(CALLS[:2])
        _, values = prefix.installation()
        lib = prefix.windows_path(values.get("LibDir", ""))
        x64_lib = os.path.join(lib, "x64")
        for start in ["configuration", "plug-in"]:
            installed = sorted(os.listdir(x64_lib)) if lib and os.path.isdir(x64_lib) else []
            check(installed == ["libkvo_analysis.dll", "libkvo_detection.dll"],
                  f"the 64-bit {start} setup installed the 64-bit plug-ins in LibDir\\x64, "
                  f"not {installed}")
            for dll in installed:
                with open(os.path.join(x64_lib, dll), "rb") as f, \
                        open(built(WIN_BUILD, "bin", "x64", dll), "rb") as want:
                    check(f.read() == want.read(), f"LibDir\\x64\\{dll} is the 64-bit build's")
            check("Windows" in results[1], f"the 64-bit client's os.name: {results[1]!r}")
            if start == "configuration":
                score, cid = scored(results[0], "cpu.name")
                check(score not in ("", "0") and cid != "",
                      f"the 64-bit client's cpu.name is scored, not {score!r}/{cid!r}")
                shutil.rmtree(x64_lib, ignore_errors=True)
                results = [""] + prefix.play(CALLS[1:2])
    finally:
        prefix.stop()


def heartbeat(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def ended_setups(work):
    """A setup program past the control's bound is ended with the child it started."""
    service = Service(work, "hang_setup.exe", "hang-service")
    prefix = Prefix(work, "hang-prefix", service.host + "/windows", service.key)
    try:
        prefix.wine("reg", "add", KEY, "/v", "SetupWait", "/d", "2", "/f")
        prefix.play([("Value", "os.name")])
        beats = {who: os.path.join(prefix.drive, "heartbeat-%s.txt" % who)
                 for who in ["parent", "child"]}
        for who, path in beats.items():
            check(heartbeat(path) != "", f"the never-ending setup's {who} ran")
        before = {who: heartbeat(path) for who, path in beats.items()}
        time.sleep(0.5)
        for who, path in beats.items():
            check(heartbeat(path) == before[who],
                  f"the never-ending setup's {who} still runs after the bound")
    finally:
        prefix.stop()
        service.stop()


def guarded(job, *args):
    """Runs a part of the check on a thread: whatever ends it early (a failed step's sys.exit,
    a time-out) counts as a failure."""
    try:
        job(*args)
    except BaseException as error:
        check(False, f"{job.__name__}: {error!r}")


def main():
    work = tempfile.mkdtemp(prefix="kvo-windows-main-job.")
    try:
        service = Service(work)
        try:
            print("kvo-service listening on " + service.host)
            prefix = Prefix(work, "wine-prefix", service.host + "/windows", service.key)
            prefix.wine("reg", "add", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion",
                        "/v", "ProductName", "/d", FRENCH_NAME, "/f")
            try:
                results = prefix.play(CALLS)
                print("page script answers (system request, value request os.name,"
                      " test request 3d-game):")
                print(show(results), end="")
                text, values = prefix.installation()
                print("installation made by the configuration setup:")
                print(text.replace("\r", ""), end="")
                lib = prefix.windows_path(values.get("LibDir", ""))
                installed = sorted(os.listdir(lib)) if lib and os.path.isdir(lib) else []
                print("plug-ins in LibDir: " + " ".join(installed))
            finally:
                prefix.stop()
            reports = run([built(LINUX_BUILD, "bin", "kvo-service"), "reports", "--data",
                           service.data])
            print("reports stored by kvo-service (first 160 characters of each):")
            for line in reports.splitlines():
                print(line[:160])
            if CHECK:
                check(all(results), "every request was answered")
                check("Windows" in results[1], f"os.name is Windows, not {results[1]!r}")
                check(installed == ["libkvo_analysis.dll", "libkvo_detection.dll"],
                      f"the setup installed the Windows plug-ins, not {installed}")
                check(all(values.get(v) for v in ["AppDir", "LibDir", "run"]),
                      f"the setup recorded the installation: {sorted(values)}")
                for name in ["cpu.name", "os.name"]:
                    score, cid = scored(results[0], name)
                    check(score not in ("", "0") and cid != "",
                          f"the Windows client's {name} is scored, not {score!r}/{cid!r}")
                check(results[1] == FRENCH_NAME, f"os.name is the French name, not {results[1]!r}")
                stored = [json.dumps(json.loads(line), ensure_ascii=False)
                          for line in reports.splitlines() if line.startswith("{")]
                check(any(FRENCH_NAME in line for line in stored),
                      "the stored reports hold the French Windows name as UTF-8 text")
                # Each in a prefix and a wineserver of its own, so they may run side by side.
                jobs = [(linux_client, (work, service)), (refused_setups, (work, service)),
                        (ended_setups, (work,)), (verified_setups, (service,))]
                if TEMPLATE64:
                    jobs.append((x64_client, (work, service)))
                threads = [threading.Thread(target=guarded, args=(job, *args))
                           for job, args in jobs]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
        finally:
            service.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if CHECK:
        print(f"{len(failures)} failed checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
