// The exit statuses of kvo, one per class of failure, so a script can tell them apart (kvo(1),
// EXIT STATUS, lists them).
#pragma once

namespace kvo::tool::exit_status {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;          // a failed call or command
inline constexpr int kUsage = 2;           // the command line is wrong
inline constexpr int kUnreachable = 3;     // the service cannot be reached
inline constexpr int kTimedOut = 4;        // the service did not answer within its bound
inline constexpr int kSetupRefused = 5;    // a setup program refused: no SetupKey, another key
inline constexpr int kEmpty = 6;           // the control answered, but with nothing
inline constexpr int kServiceRefused = 7;  // the service answered with an error status or fault
inline constexpr int kInstallation = 8;    // the installation or a plug-in is missing or broken
inline constexpr int kNoSuchTest = 9;      // the test request names no test the service holds

}  // namespace kvo::tool::exit_status
