// The control through JScript, as a page's script would call it: one row per call, each in its
// own try/catch (cscript would end with 0 on an uncaught error); exits with the failure count.
var failures = 0;
var control = new ActiveXObject("Mardle.Detection_KVOX");

function row(name, call, expected) {
    var got;
    try {
        got = call();
    } catch (e) {
        got = "error: " + e.message;
    }
    if (got !== expected) {
        WScript.Echo("FAILED: " + name + ": got [" + got + "], expected [" + expected + "]");
        failures++;
    }
}

function throws(name, call) {
    try {
        call();
    } catch (e) {
        return;
    }
    WScript.Echo("FAILED: " + name + " did not throw");
    failures++;
}

row("a new control has no ConfigID", function () { return control.ConfigID; }, "");
row("ConfigID round-trips", function () { control.ConfigID = "cfg-1"; return control.ConfigID; },
    "cfg-1");
row("names in any case", function () { control.configid = "cfg-2"; return control.CONFIGID; },
    "cfg-2");
row("a number becomes its text", function () { control.ConfigID = 42; return control.ConfigID; },
    "42");
row("the versioned ProgID", function () {
    return typeof new ActiveXObject("Mardle.Detection_KVOX.1").ConfigID;
}, "string");
row("Present answers a number", function () { return typeof control.Present("os.name"); },
    "number");
row("Values answers text", function () { return typeof control.Values; }, "string");
row("Init is a method", function () { return control.Init("127.0.0.1:9", ""); }, undefined);
throws("Value without its path", function () { return control.Value(); });
throws("Value with four arguments", function () { return control.Value("a", "b", "c", "d"); });
throws("an unknown method", function () { return control.Nothing(); });

WScript.Echo(failures + " failed");
WScript.Quit(failures);
