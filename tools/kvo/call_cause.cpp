/*
 * Explains why a call gave no useful answer, as an exit status and a sentence. ExplainCall has a
 * Trail replay the control's trace, which leaves the state at the point of failure: host in use,
 * settings read, errors logged. An empty answer is then explained from the last error of the
 * request through FromError or RefusedSetup, and a test judged without requirements through
 * NoRequirements. PeerOf derives from the Trail which host an exchange was with. Matching is on
 * the exact wording of the trace lines, so the texts here must change together with those the
 * control logs. Some explanations also read the registry or contact a host at that moment.
 */
#include "call_cause.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <regex>

#include "answer_json.h"
#include "base/ascii.h"
#include "exit_status.h"
#include "known_tests.h"
#include "net/transfer_bounds.h"
#include "reach_probe.h"
#include "registry/winreg.h"

namespace kvo::tool {

namespace {

using Lines = std::vector<CallLog::Line>;

constexpr const char* kDefaultConfigHost = "127.0.0.1:8640";
// Added to messages as the command to run. Where a SetupKey already exists, the caller appends "
// /f" so that the command overwrites it.
constexpr const char* kKeyFix =
    "kvo reg add 'HKLM\\software\\Kelvora' /v SetupKey /d \"$(kvo-service key)\"";
// The closing space belongs to the prefix; the analysis text continues with the test after it.
constexpr const char* kNoRequirements = "no requirements for test ";

// Searching backwards from position 0 can match only at the start, so the rest of a long line is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Call it only after StartsWith has matched: substr throws when the text is shorter than the
// prefix.
std::string After(const std::string& text, const char* prefix) {
    return text.substr(std::char_traits<char>::length(prefix));
}

std::string HostOf(const std::string& location) {
    return location.substr(0, location.find('/'));
}

// A registry text under the installation key, as the control reads its bounds.
std::optional<std::string> InstallationText(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    char buffer[256] = {};
    // One byte is held back from the zeroed buffer, so the text ends in a null even when the
    // stored value has none. A value too long for the remaining 255 bytes makes the query fail and
    // counts as not set.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// A bound's seconds as the control takes them: the registry's number when it is one above 0.
std::string BoundSeconds(const char* name, std::chrono::milliseconds fallback) {
    std::string text = InstallationText(name).value_or("");
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must take up the whole text: "30" and "2.5" are returned as written, while "30s",
    // "0", "-5" and an absent value give the fallback. The fallback is cut to whole seconds, so
    // 1500 ms reads "1".
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && seconds > 0) {
        return text;
    }
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(fallback).count());
}

// Where a request was when it failed, read from the trace of start-up and of the request.
struct Trail {
    std::string config_host;  // the download under way, while not downloaded
    bool config_downloaded = false;
    bool in_configuration_setup = false;
    std::map<std::string, std::string> settings;  // of the last configuration document
    std::vector<std::string> missing_values;      // of the installation key
    std::vector<std::string> errors;              // of the call, in order
    std::vector<std::string> request_errors;      // logged by the request itself
    std::string refused_setup;                    // "Setup program A not run: R"

    // Lines before `first` are read too, because start-up may have happened in an earlier call and
    // its host and settings still hold. Only errors and missing values are limited to the call
    // being explained.
    void Read(const Lines& lines, std::size_t first) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Note(lines[i], i >= first);
        }
    }

    void Note(const CallLog::Line& line, bool this_call) {
        const std::string& text = line.text;
        if (StartsWith(text, "Attempting to download System Configuration file: ")) {
            // A new attempt clears the downloaded flag, so a failure during a second download is
            // again put down to the configuration host.
            config_host = HostOf(After(text, "Attempting to download System Configuration file: "));
            config_downloaded = false;
        } else if (StartsWith(text, "Downloaded ") && line.level == "TRACE") {
            config_downloaded = true;
        } else if (StartsWith(text, "Config Buffer = ")) {
            ReadSettings(text);
        } else if (text == "Downloading and running the Configuration Setup.") {
            // Set here and cleared when the configuration is checked afterwards; a failure between
            // the two lines belongs to the setup host.
            in_configuration_setup = true;
        } else if (text == "Entering: kvo::System::IsGoodConfiguration") {
            in_configuration_setup = false;
        } else if (this_call && StartsWith(text, "Registry value not found: ")) {
            // Only the part after the first "//" is kept, which is the value's name in the
            // message.
            missing_values.push_back(text.substr(text.find("//") + 2));
        } else if (this_call && line.level == "ERR") {
            errors.push_back(text);
            // Depth 1 marks a line logged by the request itself. Deeper errors go into `errors`
            // alone, so they can add detail but are not taken for the line that ended the request.
            if (line.depth == 1) {
                request_errors.push_back(text);
            }
            if (StartsWith(text, "Setup program ") &&
                text.find(" not run: ") != std::string::npos) {
                // A later refusal replaces an earlier one.
                refused_setup = text;
            }
        }
    }

    void ReadSettings(const std::string& document) {
        // Static, so the pattern is compiled once. Either quote is accepted around the id, and the
        // value runs up to the next "<", so an item with nested elements is skipped.
        static const std::regex item(R"(<item id=["']([^"']+)["']>([^<]*)</item>)");
        // Settings of an earlier document must not show through when the new one lacks them.
        // Within one document, the last item with a given id wins.
        settings.clear();
        for (std::sregex_iterator it(document.begin(), document.end(), item), end; it != end;
             ++it) {
            settings[(*it)[1]] = (*it)[2];
        }
    }

    // A setting that is absent and one that is empty look the same to callers.
    std::string Setting(const std::string& key) const {
        auto found = settings.find(key);
        return found == settings.end() ? std::string() : found->second;
    }

    // The host seen in the trace comes first, as it is the one really contacted; the registry and
    // then the default serve when no download was traced.
    std::string ConfigHost() const {
        if (!config_host.empty()) {
            return config_host;
        }
        return InstallationText("ConfigHost").value_or(kDefaultConfigHost);
    }

    // An absent or empty "ws_host" means the configuration host is also the web service.
    std::string WebServiceHost() const {
        const std::string ws_host = Setting("ws_host");
        return ws_host.empty() ? ConfigHost() : ws_host;
    }
};

// The party a failed exchange was with, and the bound that held it.
struct Peer {
    // The bound is the name of a registry value, quoted in the time-out message; its default is
    // used when the registry holds no usable number.
    std::string what;  // "the configuration host"
    std::string host;
    const char* bound;
    std::chrono::milliseconds bound_default;
};

// The order matters: an unfinished configuration download comes first, then the setup stage, and
// whatever is left was an exchange with the web service.
Peer PeerOf(const Trail& trail) {
    if (!trail.config_host.empty() && !trail.config_downloaded) {
        return {"the configuration host", trail.config_host, "DocumentDeadline",
                kDocumentBounds.time};
    }
    if (trail.in_configuration_setup) {
        return {"the setup host", HostOf(trail.Setting("setup_url")), "SetupDeadline",
                kSetupProgramBounds.time};
    }
    return {"the web service", trail.WebServiceHost(), "DocumentDeadline", kDocumentBounds.time};
}

// The host is probed now, after the failure, so the reason describes its present state. An empty
// reason means the probe got through, and the message then suggests trying again.
CallFailure Unreachable(const Peer& peer) {
    std::string cause = "can't reach " + peer.what + " " + peer.host;
    const std::string reason = ReachFailure(peer.host);
    cause += reason.empty() ? " (it answers now: try again)" : ": " + reason;
    return {exit_status::kUnreachable, cause};
}

// The line must contain " not run: ", which Trail checks before it stores one. The address is what
// stands between "Setup program " and that mark.
CallFailure RefusedSetup(const std::string& line) {
    const std::size_t at = line.find(" not run: ");
    const std::string address = After(line.substr(0, at), "Setup program ");
    // 10 is the length of " not run: ".
    const std::string reason = line.substr(at + 10);
    if (reason == "No setup key is installed.") {
        return {exit_status::kSetupRefused, std::string("no SetupKey is installed: ") + kKeyFix};
    }
    if (reason == "The setup program is signed with another key.") {
        return {exit_status::kSetupRefused,
                "the setup program is signed with another key than SetupKey; to trust the "
                "service's key: " +
                    std::string(kKeyFix) + " /f"};
    }
    if (reason == "The setup key is not a minisign public key.") {
        return {exit_status::kSetupRefused,
                "SetupKey is not a minisign public key: " + std::string(kKeyFix) + " /f"};
    }
    // A missing temporary folder is a problem of this machine, not a refusal, hence the other exit
    // status. The reason's last character is dropped because the text ends the message.
    if (StartsWith(reason, "no temporary folder")) {
        return {exit_status::kInstallation, "the setup program " + address + " was not run: " +
                                                reason.substr(0, reason.size() - 1)};
    }
    return {exit_status::kSetupRefused, "the setup program " + address + " was refused: " + reason};
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : ", ") + word;
    }
    return out;
}

// The cause of one failure line of the control.
CallFailure FromError(const Trail& trail, const std::string& line) {
    // The same failure may be logged with or without the "Caught exception: " prefix; removing it
    // lets one set of comparisons serve both.
    std::string error =
        StartsWith(line, "Caught exception: ") ? After(line, "Caught exception: ") : line;
    const Peer peer = PeerOf(trail);
    // These four texts say only that a connection or request could not be made, so the probe in
    // Unreachable supplies the actual reason.
    if (error == "Can't open URL." || error == "Can't open Internet connection." ||
        error == "Can't send Internet request." || error == "Can't open Internet request.") {
        return Unreachable(peer);
    }
    if (error == "Empty or missing file.") {
        return {exit_status::kUnreachable,
                peer.what + " " + peer.host + " closed the connection without an answer"};
    }
    if (error == "The request took longer than allowed.") {
        return {exit_status::kTimedOut, "no answer from " + peer.host + " within " +
                                            BoundSeconds(peer.bound, peer.bound_default) + " s (" +
                                            peer.bound + ")"};
    }
    if (error == "Start-up took longer than allowed.") {
        return {exit_status::kTimedOut,
                "the start-up took longer than " +
                    BoundSeconds("StartupDeadline", std::chrono::minutes(30)) +
                    " s (StartupDeadline)"};
    }
    if (error == "The answer is larger than allowed.") {
        return {exit_status::kServiceRefused,
                "the answer of " + peer.host + " is larger than the control takes"};
    }
    if (StartsWith(error, "The server refused the download: ")) {
        std::string status = After(error, "The server refused the download: ");
        // Drops the closing character of the logged sentence: "404." becomes "404" in the message.
        status.pop_back();
        return {exit_status::kServiceRefused, peer.what + " " + peer.host + " answered " + status};
    }
    if (StartsWith(error, "The web service refused the request: ")) {
        return {exit_status::kServiceRefused,
                "the web service " + peer.host + " refused the request: " +
                    After(error, "The web service refused the request: ")};
    }
    if (error == "Bad system configuration.") {
        // The missing values are those logged during this call. When none were, the bracketed part
        // is left out.
        const std::string missing =
            trail.missing_values.empty() ? "" : " (no " + Joined(trail.missing_values) + ")";
        return {exit_status::kInstallation,
                "the installation under HKLM\\software\\Kelvora is incomplete" + missing +
                    " and its configuration setup did not complete it"};
    }
    // Reached only when the error matched none of the texts above. The call's errors are then
    // searched in the order logged, deeper ones included, and the first that names a setting or a
    // library gives the cause.
    static const std::regex setting("Configuration setting (.+) not found\\.");
    static const std::regex library("Library (.+) didn't load\\.");
    for (const std::string& earlier : trail.errors) {
        std::smatch match;
        if (std::regex_match(earlier, match, setting)) {
            return {exit_status::kInstallation, "the configuration document of " +
                                                    trail.ConfigHost() + " lacks the setting " +
                                                    match[1].str()};
        }
        if (std::regex_match(earlier, match, library)) {
            return {exit_status::kInstallation,
                    "the plug-in " + match[1].str() +
                        " did not load and its setup program did not install it"};
        }
    }
    // Tested after the search, so that a named setting or plug-in is preferred to this general
    // sentence.
    if (StartsWith(error, "Failed to initialize")) {
        return {exit_status::kInstallation, "the control's start-up did not complete"};
    }
    return {exit_status::kFailed, "the control failed: " + error};
}

// Case is ignored in the member name. Calls of other members are not explained.
bool IsRequestMember(const std::string& member) {
    const std::string lowered = platform::ascii::Lowered(member);
    return lowered == "system" || lowered == "value" || lowered == "test";
}

// White space before the declaration is tolerated. A request that is empty or blank has none.
bool HasDeclaration(const std::string& request) {
    const std::size_t start = request.find_first_not_of(" \t\r\n");
    return start != std::string::npos && request.compare(start, 5, "<?xml") == 0;
}

// The test id of an answer judged without requirements, or none.
std::optional<std::string> TestWithoutRequirements(const std::string& answer) {
    // Spares other answers the parsing. The opening is the one ShowAnswer takes for a test's
    // outcome.
    if (!answer.starts_with("{'tests'")) {
        return std::nullopt;
    }
    try {
        const nlohmann::json outcome = AnswerJson(answer);
        for (const nlohmann::json& entry : outcome.at("tests")) {
            const nlohmann::json& test = entry.at("test");
            // Only the minimum level is read for the reason. at() throws on an absent key, and the
            // handler below turns that, like a literal that does not parse, into "no such test".
            const nlohmann::json& analysis = test.at("summary").at("min").at("analysis");
            if (analysis.is_string() && StartsWith(analysis.get<std::string>(), kNoRequirements)) {
                return test.at("id").get<std::string>();
            }
        }
    } catch (const std::exception&) {
        // An answer of another shape was judged with requirements.
    }
    return std::nullopt;
}

// The checks run from the caller's own mistakes to those of the service: no XML declaration, a
// test the service does not know, a failed exchange, and last an answer without requirements.
std::optional<CallFailure> NoRequirements(const Trail& trail, const Call& call,
                                          const std::string& test) {
    if (!HasDeclaration(call.argument)) {
        return CallFailure{exit_status::kNoSuchTest,
                           "the test request has no XML declaration: begin it with "
                           "<?xml version=\"1.0\"?>"};
    }
    const std::string host = trail.WebServiceHost();
    // When the list of tests can't be had, the check is skipped, so an unknown test is not claimed
    // without evidence.
    if (std::optional<std::vector<std::string>> known = KnownTests(host)) {
        if (std::find(known->begin(), known->end(), test) == known->end()) {
            return CallFailure{exit_status::kNoSuchTest,
                               "no test '" + test + "'; known tests: " + Joined(*known)};
        }
    }
    for (const std::string& error : trail.request_errors) {
        // The first caught exception of the request is used here, while an empty answer is
        // explained by the last error line.
        if (StartsWith(error, "Caught exception: ")) {
            return FromError(trail, error);
        }
    }
    return CallFailure{exit_status::kEmpty,
                       "the web service " + host + " sent no requirements for test '" + test + "'"};
}

}  // namespace

// `first` is the index in `lines` of the call's first line. No value means there is nothing to
// explain: the member is not a request, or the answer is a usable one.
std::optional<CallFailure> ExplainCall(const Call& call, const Lines& lines, std::size_t first) {
    if (!IsRequestMember(call.member)) {
        return std::nullopt;
    }
    Trail trail;
    trail.Read(lines, first);
    // An answer with text is a failure only when a test was judged without requirements.
    if (!call.answer.empty()) {
        std::optional<std::string> test = TestWithoutRequirements(call.answer);
        return test ? NoRequirements(trail, call, *test) : std::nullopt;
    }
    // The request's last failure line is what ended it; lines logged deeper (a score exchange,
    // a setup program refused) only tell why.
    if (!trail.request_errors.empty()) {
        const std::string& fatal = trail.request_errors.back();
        // A start-up that did not complete is often the result of a setup program that was
        // refused. The refusal is then the better explanation, as it says what to do; for other
        // fatal lines it is ignored.
        const bool start_up_undone = fatal == "Caught exception: Bad system configuration." ||
                                     StartsWith(fatal, "Failed to initialize");
        return start_up_undone && !trail.refused_setup.empty() ? RefusedSetup(trail.refused_setup)
                                                               : FromError(trail, fatal);
    }
    // No error was logged by the request itself, so the message can only repeat the call.
    std::string cause =
        "the control answered " + call.member + " " + call.argument + " with an empty text";
    // For a single value, an empty text with no error means the machine lacks it, so the message
    // points to the command that lists the values.
    if (platform::ascii::Lowered(call.member) == "value") {
        cause += ": this machine has no such value ('kvo system' lists those it has)";
    }
    return CallFailure{exit_status::kEmpty, cause};
}

}  // namespace kvo::tool
