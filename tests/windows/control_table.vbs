' The control through VBScript: one row per call, each under On Error Resume Next with the error
' checked at once (cscript would end with 0 on an uncaught error); exits with the failure count.
' VBScript hands variables over by reference, so most rows pass variables, not literals.
Option Explicit
Dim failures, control, got, path, id, number
failures = 0
Set control = CreateObject("Mardle.Detection_KVOX")

Sub Expect(name, value, expected)
    If Err.Number <> 0 Then
        WScript.Echo "FAILED: " & name & ": error " & Err.Description
        failures = failures + 1
        Err.Clear
    ElseIf value <> expected Then
        WScript.Echo "FAILED: " & name & ": got [" & value & "], expected [" & expected & "]"
        failures = failures + 1
    End If
End Sub

Sub ExpectError(name)
    If Err.Number = 0 Then
        WScript.Echo "FAILED: " & name & " raised no error"
        failures = failures + 1
    End If
    Err.Clear
End Sub

On Error Resume Next

got = control.ConfigID
Expect "a new control has no ConfigID", got, ""

id = "cfg-byref"
control.ConfigID = id
got = control.ConfigID
Expect "ConfigID from a variable", got, "cfg-byref"
Expect "the variable is left as it was", id, "cfg-byref"

number = 42
control.ConfigID = number
got = control.ConfigID
Expect "a number variable becomes its text", got, "42"
Expect "the number variable stays a number", TypeName(number), "Integer"

path = "os.name"
got = TypeName(control.Present(path))
Expect "Present of a variable answers a number", got, "Long"
got = TypeName(control.Value(path))
Expect "Value of a variable answers text", got, "String"

control.Value(path) = "Written"
Expect "a put with an argument is accepted", Err.Number, 0

control.Init "127.0.0.1:9", ""
Expect "Init as a statement", Err.Number, 0

got = control.Value()
ExpectError "Value without its path"
got = control.Nothing
ExpectError "an unknown member"

WScript.Echo failures & " failed"
WScript.Quit failures
