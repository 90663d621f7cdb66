// The demo page in a real headless Chromium and Firefox with the bridge extension: kvo-service on
// loopback serves the page, the extension hands the page's calls to kvo-bridge, which drives the
// registered control against the same service. Each test runs in both browsers, named after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "browser_driver.h"
#include "process_runner.h"
#include "service_process.h"
#include "support/temp_dir.h"

namespace kvo::testing {
namespace {

namespace fs = std::filesystem;
using service::testing::ProcessResult;
using service::testing::RunProcess;
using service::testing::ServiceProcess;
using Rows = std::vector<std::vector<std::string>>;

// A shared limit for the waits on the page; WaitFor polls, so a page that settles early ends its
// wait early.
constexpr auto kPageTime = std::chrono::seconds(90);

// The texts of a table's body cells, row by row.
std::string TableRows(const std::string& table) {
    // This builds script text for Execute. The selector lands inside single quotes, so it must
    // hold none itself.
    return "return [...document.querySelectorAll('" + table +
           " tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent));";
}

// The error class ends the wait too, so a failed page is noticed at once instead of after
// kPageTime. The tests must then check which outcome came.
const std::string kReadyOrFailed =
    "const status = document.getElementById('status');"
    "return document.body.dataset.ready === 'true' || status.classList.contains('error');";

// The result points at the matching row's first cell, so os[2] is the third. It borrows from rows,
// which must outlive it; null means no match.
const std::string* FindRow(const Rows& rows, const std::string& first, const std::string& second) {
    for (const auto& row : rows) {
        if (row.size() >= 2 && row[0] == first && row[1] == second) {
            return row.data();
        }
    }
    return nullptr;
}

// The prefix with the control registered, kvo-service, and the bridge installed for both browsers.
class BridgeFixture {
  protected:
    BridgeFixture()
        : data_(dir_.path() / "data"),
          prefix_(dir_.path() / "prefix"),
          service_(KVO_SERVICE_PROGRAM, data_, KVO_PLUGIN_DIR,
                   (dir_.path() / "service.log").string()) {
        Kvo({"regsvr", KVO_MODULE});
        const std::string key =
            RunProcess({KVO_SERVICE_PROGRAM, "key", "--data", data_.string()}).output;
        SetValue("SetupKey", "REG_SZ", key.substr(0, key.find('\n')));
        SetValue("ConfigHost", "REG_SZ", service_.host());
        SetValue("AllowedSites", "REG_MULTI_SZ", "https://kvo.example\\0http://" + service_.host());
        for (const BridgeBrowser browser : {BridgeBrowser::kChromium, BridgeBrowser::kFirefox}) {
            const std::string installed = Kvo({"bridge", "install", "--browser", Lower(browser),
                                               "--user-data-dir", UserFolder(browser).string()})
                                              .output;
            const std::string label = "extension: ";
            const auto at = installed.find(label);
            if (at != std::string::npos) {
                extensions_[browser] = installed.substr(
                    at + label.size(), installed.find('\n', at) - at - label.size());
            }
        }
    }

    static std::string Lower(BridgeBrowser browser) {
        return browser == BridgeBrowser::kChromium ? "chromium" : "firefox";
    }

    // The folder `kvo bridge install --user-data-dir` names: Chromium's profile, Firefox's
    // ~/.mozilla in the home the test gives it.
    fs::path UserFolder(BridgeBrowser browser) const {
        return browser == BridgeBrowser::kChromium ? dir_.path() / "chromium"
                                                   : dir_.path() / "home" / ".mozilla";
    }

    fs::path HostsFolder(BridgeBrowser browser) const {
        return UserFolder(browser) / (browser == BridgeBrowser::kChromium
                                          ? "NativeMessagingHosts"
                                          : "native-messaging-hosts");
    }

    // Puts the program and this fixture's prefix before the arguments. EXPECT records a failing
    // exit code with its output but lets the run go on, which also makes this usable in the
    // constructor.
    ProcessResult Kvo(std::vector<std::string> args) {
        args.insert(args.begin(), {KVO_HOST_PROGRAM, "--prefix", prefix_.string()});
        ProcessResult result = RunProcess(args);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return result;
    }

    void SetValue(const std::string& name, const std::string& type, const std::string& data) {
        Kvo({"reg", "add", "HKLM\\software\\Kelvora", "/v", name, "/t", type, "/d", data, "/f"});
    }

    std::unique_ptr<BrowserDriver> Browser(BridgeBrowser browser) {
        if (extensions_[browser].empty()) {
            throw std::runtime_error("kvo bridge install printed no extension for " +
                                     BrowserName(browser));
        }
        return StartBridgeBrowser(browser, {.profile = browser == BridgeBrowser::kChromium
                                                           ? UserFolder(browser)
                                                           : dir_.path() / "firefox-profile",
                                            .home = dir_.path() / "home",
                                            .extension = extensions_[browser]});
    }

    // Reads the log afresh on each call, so it shows what the service had written by then; a file
    // that cannot be opened gives an empty string.
    std::string ServiceLog() const {
        std::ifstream file(dir_.path() / "service.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    TempDir dir_;
    fs::path data_;
    fs::path prefix_;
    ServiceProcess service_;
    std::map<BridgeBrowser, std::string> extensions_;
};

class DemoPageTest : public BridgeFixture, public ::testing::TestWithParam<BridgeBrowser> {
  protected:
    std::unique_ptr<BrowserDriver> Browser() { return BridgeFixture::Browser(GetParam()); }
};

TEST_P(DemoPageTest, DescribesThisComputerAndShowsATestsOutcome) {
    const std::unique_ptr<BrowserDriver> browser = Browser();
    browser->Navigate("http://" + service_.host() + "/demo/");
    browser->WaitFor(kReadyOrFailed, kPageTime);
    ASSERT_EQ(browser->Execute("return document.body.dataset.ready ?? null;"), "true")
        << browser->Execute("return document.getElementById('status').textContent;");

    // The system description, with the scores the service gave the operating system.
    const Rows system = browser->Execute(TableRows("#system")).get<Rows>();
    const std::string* os = FindRow(system, "os", "name");
    const std::string* ram = FindRow(system, "ram", "size");
    ASSERT_NE(os, nullptr);
    ASSERT_NE(ram, nullptr);
    EXPECT_FALSE(os[2].empty());
    EXPECT_FALSE(os[3].empty()) << "no score for " << os[2];
    const long memory = std::stol(ram[2]);
    EXPECT_TRUE(ram[2].ends_with(" MB")) << ram[2];  // values carry their units

    // The choice lists the service's starter tests; the outcome is judged by the service's
    // requirements for that test.
    const auto choices = browser->Execute(
        "return [...document.getElementById('test-choice').options]"
        ".map((option) => option.value);");
    EXPECT_EQ(choices, (nlohmann::json{"office-suite", "photo-editor", "3d-game"}));
    browser->Execute(
        "document.getElementById('test-choice').value = 'office-suite';"
        "document.querySelector('#test-form button').click();");
    browser->WaitFor("return document.body.dataset.tested ?? null;", kPageTime);
    ASSERT_EQ(browser->Execute("return document.body.dataset.tested ?? null;"), "office-suite")
        << browser->Execute("return document.getElementById('status').textContent;");

    // The verdict and a score bar per level open the outcome; the picker and the verdict are
    // above the fold.
    const std::string verdict =
        browser->Execute("return document.getElementById('verdict').textContent;");
    EXPECT_TRUE(verdict.starts_with("Office suite: documents, spreadsheets and slides: "))
        << verdict;
    EXPECT_TRUE(verdict.find("meets") != std::string::npos ||
                verdict.find("unknown") != std::string::npos)
        << verdict;
    const auto bars = browser->Execute(
        "return [...document.querySelectorAll('#bars .bar')].map((bar) => [bar.dataset.level,"
        " bar.querySelector('.fill').style.width, bar.lastChild.textContent]);");
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0][0], "min");
    EXPECT_EQ(bars[2][0], "opt");
    EXPECT_EQ(
        browser->Execute("const fold = window.innerHeight;"
                         "return ['test-form', 'verdict', 'bars'].every((id) =>"
                         " document.getElementById(id).getBoundingClientRect().bottom <= fold);"),
        true);

    const Rows levels = browser->Execute(TableRows("#levels")).get<Rows>();
    ASSERT_EQ(levels.size(), 3u);
    const char* labels[] = {"Minimum", "Recommended", "Optimal"};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(levels[i][0], labels[i]);
        EXPECT_EQ(bars[i][1], std::to_string(std::stoi(levels[i][2])) + "%");
        EXPECT_EQ(bars[i][2], levels[i][1] + " " + levels[i][2]);
        EXPECT_TRUE(levels[i][1] == "Pass" || levels[i][1] == "Fail" || levels[i][1] == "Unknown")
            << levels[i][1];
    }
    const Rows items = browser->Execute(TableRows("#items")).get<Rows>();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0][0], "ram.size");
    EXPECT_EQ(items[0][1], ram[2]);
    // The memory levels of the office suite are 2, 4 and 8 GB; each cell shows its judgement,
    // marked by a sign, above the requirement.
    const auto ramCells = browser->Execute(
        "const cells = [...document.querySelector('#items tbody tr').cells].slice(2);"
        "return cells.map((cell) => [cell.className,"
        " getComputedStyle(cell, '::before').content,"
        " cell.querySelector('.requirement').textContent]);");
    const long thresholds[] = {2048, 4096, 8192};
    const char* descriptions[] = {"2 GB of memory", "4 GB of memory", "8 GB of memory"};
    ASSERT_EQ(ramCells.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const bool pass = memory >= thresholds[i];
        EXPECT_EQ(ramCells[i][0], pass ? "Pass" : "Fail") << "level " << labels[i];
        EXPECT_EQ(ramCells[i][1], pass ? "\"✔ \"" : "\"✘ \"") << "level " << labels[i];
        EXPECT_EQ(ramCells[i][2], descriptions[i]);
    }

    // A test whose description holds escaped quotes in the control's answer is shown too.
    browser->Execute(
        "document.getElementById('test-choice').value = '3d-game';"
        "document.querySelector('#test-form button').click();");
    browser->WaitFor("return document.body.dataset.tested === '3d-game';", kPageTime);
    EXPECT_EQ(browser->Execute("return document.body.dataset.tested ?? null;"), "3d-game")
        << browser->Execute("return document.getElementById('status').textContent;");
    // Only the items this test names, though the control still holds the office suite's.
    const nlohmann::json gameItems = browser->Execute(
        "return [...document.querySelectorAll('#items tbody tr')].map((row) => "
        "row.cells[0].textContent);");
    EXPECT_EQ(gameItems, (nlohmann::json{"os.64bit", "ram.size", "cpu.speed", "cpu.count",
                                         "cpu.name", "harddrive.free", "graphics.resolution",
                                         "video.memory", "video.chipset"}));
    browser->Execute(
        "document.getElementById('test-choice').value = 'office-suite';"
        "document.querySelector('#test-form button').click();");
    browser->WaitFor("return document.body.dataset.tested === 'office-suite';", kPageTime);
    EXPECT_EQ(browser->Execute(TableRows("#items")).size(), 5u);

    const std::string png = browser->Screenshot();
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::ofstream(fs::path(KVO_ARTEFACT_DIR) / ("demo_page_" + Lower(GetParam()) + ".png"),
                  std::ios::binary)
        << png;

    // The control reported the test to the service.
    const std::string reports =
        RunProcess({KVO_SERVICE_PROGRAM, "reports", "--data", data_.string()}).output;
    EXPECT_NE(reports.find("\"test_id\":\"office-suite\""), std::string::npos) << reports;
}

// Without the bridge host's manifest the page says to run kvo bridge install.
TEST_P(DemoPageTest, AMissingBridgeHostIsSaidWithItsFix) {
    fs::remove_all(HostsFolder(GetParam()));
    const std::unique_ptr<BrowserDriver> browser = Browser();
    browser->Navigate("http://" + service_.host() + "/demo/");
    browser->WaitFor(kReadyOrFailed, kPageTime);
    const std::string status =
        browser->Execute("return document.getElementById('status').textContent;");
    EXPECT_NE(status.find("The kvo bridge host is not installed for this browser: run 'kvo bridge "
                          "install' and reload this page."),
              std::string::npos)
        << status;
}

// With the prompt turned off by the administrator, a site the list does not hold is refused.
TEST_P(DemoPageTest, APageFromAnotherSiteIsRefusedWhenPromptsAreOff) {
    SetValue("PromptSites", "REG_SZ", "0");
    const std::unique_ptr<BrowserDriver> browser = Browser();
    // The same page under a name the allow-list does not hold.
    const std::string origin = "http://localhost:" + std::to_string(service_.port());
    browser->Navigate(origin + "/demo/");
    browser->WaitFor(kReadyOrFailed, kPageTime);
    const std::string status =
        browser->Execute("return document.getElementById('status').textContent;");
    EXPECT_NE(status.find("the site " + origin + " may not use the control"), std::string::npos)
        << status;
    EXPECT_EQ(browser->Execute(TableRows("#system")).size(), 0u);
    // The control never started its session: the configuration was never asked for.
    EXPECT_EQ(ServiceLog().find("config_ind.xml"), std::string::npos) << ServiceLog();
}

// The page's own system request and test request, as the demo page makes them, answered by the
// control in a page that is ready.
nlohmann::json PageAnswers(BrowserDriver& browser) {
    return browser.ExecuteAsync(
        "const done = arguments[0];"
        "const control = document.getElementById('control').kvo;"
        "const test = '<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<tests><test id=\"office-suite\"></test></tests>';"
        "(async () => done([await control.get('System', 'json_ob'),"
        " await control.get('Test', test)]))().catch((error) => done(String(error)));");
}

// The free disk space of a machine others share moves between two page loads; every other byte
// of an answer stays.
std::string WithoutFreeSpace(const std::string& answer) {
    static const std::regex kFreeSpace(R"(('name':'harddrive\.free',[^}]*?'value':')\d+)");
    return std::regex_replace(answer, kFreeSpace, "$1");
}

class BrowsersAgreeTest : public BridgeFixture, public ::testing::Test {};

TEST_F(BrowsersAgreeTest, FirefoxAnswersTheSystemAndTestRequestsAsChromiumByteForByte) {
    std::map<BridgeBrowser, nlohmann::json> answers;
    for (const BridgeBrowser which : {BridgeBrowser::kChromium, BridgeBrowser::kFirefox}) {
        const std::unique_ptr<BrowserDriver> browser = Browser(which);
        browser->Navigate("http://" + service_.host() + "/demo/");
        browser->WaitFor(kReadyOrFailed, kPageTime);
        ASSERT_EQ(browser->Execute("return document.body.dataset.ready ?? null;"), "true")
            << BrowserName(which) << ": "
            << browser->Execute("return document.getElementById('status').textContent;");
        answers[which] = PageAnswers(*browser);
        ASSERT_TRUE(answers[which].is_array()) << BrowserName(which) << ": " << answers[which];
    }
    const nlohmann::json& chromium = answers[BridgeBrowser::kChromium];
    const nlohmann::json& firefox = answers[BridgeBrowser::kFirefox];
    const char* requests[] = {"the system request", "the test request"};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(chromium[i].is_string()) << requests[i];
        EXPECT_FALSE(chromium[i].get<std::string>().empty()) << requests[i];
        EXPECT_EQ(WithoutFreeSpace(firefox[i]), WithoutFreeSpace(chromium[i])) << requests[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, DemoPageTest,
                         ::testing::Values(BridgeBrowser::kChromium, BridgeBrowser::kFirefox),
                         [](const auto& param) { return BrowserName(param.param); });

// A site the allow-list does not hold: the demo page under the name localhost. The extension asks
// the person in a tab of its own. The test watches the extension's tabs from a tab of the
// extension's options page, as the worker sees them (chromedriver lists no extension tab), and
// answers in a copy of the prompt's page, token and all, as the person would in the prompt.
class SitePromptTest : public DemoPageTest {
  protected:
    std::string Site() const { return "http://localhost:" + std::to_string(service_.port()); }

    std::string AllowedSites() {
        return Kvo({"reg", "query", "HKLM\\software\\Kelvora", "/v", "AllowedSites"}).output;
    }

    // The browser with the watching tab open, which notes every prompt's token from the start;
    // the driver is left in the first tab, for the page.
    std::unique_ptr<BrowserDriver> StartBrowser() {
        std::unique_ptr<BrowserDriver> browser = Browser();
        page_ = browser->CurrentWindow();
        browser->OpenTab(browser->ExtensionOrigin() + "/options.html");
        watcher_ = browser->CurrentWindow();
        browser->Execute(
            "window.promptTokens = new Set();"
            "const note = (tab) => { const url = tab.url || tab.pendingUrl;"
            "  if (url && new URL(url).pathname === '/prompt.html')"
            "    window.promptTokens.add(new URL(url).searchParams.get('token')); };"
            "chrome.tabs.onCreated.addListener(note);"
            "chrome.tabs.onUpdated.addListener((id, change, tab) => note(tab));");
        browser->SwitchToWindow(page_);
        return browser;
    }

    // The prompts open now, one per token: [{id, url}]. With `wait`, waits on the extension's tab
    // events until one is open or the time is up. The driver goes back to the page.
    nlohmann::json Prompts(BrowserDriver& browser, std::chrono::milliseconds wait) {
        browser.SwitchToWindow(watcher_);
        nlohmann::json prompts = browser.ExecuteAsync(
            "const done = arguments[0];"
            "const open = async () => { const found = new Map();"
            "  for (const tab of await chrome.tabs.query({})) {"
            "    const url = tab.url || tab.pendingUrl;"
            "    if (url && new URL(url).pathname === '/prompt.html')"
            "      found.set(new URL(url).searchParams.get('token'), {id: tab.id, url}); }"
            "  return [...found.values()]; };"
            "let finished = false;"
            "const finish = (prompts) => { if (finished) return; finished = true;"
            "  chrome.tabs.onUpdated.removeListener(check); done(prompts); };"
            "const check = async () => { const prompts = await open();"
            "  if (prompts.length) finish(prompts); };"
            "chrome.tabs.onUpdated.addListener(check);"
            "check();"
            "setTimeout(async () => finish(await open()), " +
            std::to_string(wait.count()) + ");");
        browser.SwitchToWindow(page_);
        return prompts;
    }

    // Waits for the one prompt and returns its address.
    std::string WaitForPrompt(BrowserDriver& browser) {
        const auto end = std::chrono::steady_clock::now() + kPageTime;
        nlohmann::json prompts = nlohmann::json::array();
        while (prompts.empty() && std::chrono::steady_clock::now() < end) {
            prompts = Prompts(browser, kWatchWait);
        }
        if (prompts.size() != 1) {
            ADD_FAILURE() << "prompts open: " << prompts;
            return {};
        }
        return prompts[0]["url"];
    }

    // The tokens of every prompt shown since the browser started.
    std::size_t PromptsShown(BrowserDriver& browser) {
        browser.SwitchToWindow(watcher_);
        const std::size_t shown = browser.Execute("return window.promptTokens.size;");
        browser.SwitchToWindow(page_);
        return shown;
    }

    // Answers the prompt with the button's choice in a copy of it, checking its question first,
    // and goes back to the page. The worker closes the prompt's own tab; the copy is left blank.
    void Answer(BrowserDriver& browser, const std::string& choice) {
        const std::string prompt = WaitForPrompt(browser);
        ASSERT_FALSE(prompt.empty());
        browser.OpenTab(prompt);
        browser.WaitFor(
            "const site = document.getElementById('site');"
            "return site !== null && site.textContent !== '';",
            kPageTime);
        EXPECT_EQ(browser.Execute("return document.getElementById('question').textContent;"),
                  "Allow " + Site() +
                      " to describe this computer and test it against software requirements?");
        browser.Execute("document.getElementById('" + choice + "').click();");
        browser.Navigate("about:blank");
        browser.SwitchToWindow(page_);
    }

    // The demo page loaded; returns its status once it is ready or failed.
    std::string Status(BrowserDriver& browser) {
        browser.WaitFor(kReadyOrFailed, kPageTime);
        return browser.Execute("return document.getElementById('status').textContent;");
    }

    std::string Refusal() const { return "the site " + Site() + " may not use the control"; }

    bool Ready(BrowserDriver& browser) {
        return browser.Execute("return document.body.dataset.ready ?? null;") == "true";
    }

    bool ModuleLoaded() const { return ServiceLog().find("config_ind.xml") != std::string::npos; }

    // One wait in the watching tab, within the browsers' script time-out.
    static constexpr std::chrono::milliseconds kWatchWait{20000};
    std::string page_;
    std::string watcher_;
};

TEST_P(SitePromptTest, DenyRefusesThePageNeverLoadsTheModuleAndIsRemembered) {
    const std::unique_ptr<BrowserDriver> browser = StartBrowser();
    browser->Navigate(Site() + "/demo/");
    ASSERT_FALSE(WaitForPrompt(*browser).empty());
    EXPECT_FALSE(ModuleLoaded()) << "the control started before the person answered";
    Answer(*browser, "deny");
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    // Asked again, the page is refused at once, without a prompt.
    browser->Navigate(Site() + "/demo/");
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    EXPECT_EQ(Prompts(*browser, std::chrono::milliseconds(0)), nlohmann::json::array());
    EXPECT_EQ(PromptsShown(*browser), 1u);
    EXPECT_FALSE(ModuleLoaded());
    EXPECT_EQ(AllowedSites().find("localhost"), std::string::npos);
}

TEST_P(SitePromptTest, AllowOnceServesThatPageOnly) {
    const std::unique_ptr<BrowserDriver> browser = StartBrowser();
    browser->Navigate(Site() + "/demo/");
    Answer(*browser, "once");
    Status(*browser);
    EXPECT_TRUE(Ready(*browser)) << Status(*browser);
    EXPECT_EQ(AllowedSites().find("localhost"), std::string::npos);
    // The next page of the site is asked about again.
    browser->Navigate(Site() + "/demo/");
    Answer(*browser, "deny");
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    EXPECT_EQ(PromptsShown(*browser), 2u);
}

TEST_P(SitePromptTest, AlwaysAllowSurvivesARestart) {
    {
        const std::unique_ptr<BrowserDriver> browser = StartBrowser();
        browser->Navigate(Site() + "/demo/");
        Answer(*browser, "always");
        Status(*browser);
        EXPECT_TRUE(Ready(*browser)) << Status(*browser);
    }
    EXPECT_NE(AllowedSites().find(Site()), std::string::npos) << AllowedSites();
    const std::unique_ptr<BrowserDriver> browser = StartBrowser();
    browser->Navigate(Site() + "/demo/");
    Status(*browser);
    EXPECT_TRUE(Ready(*browser)) << Status(*browser);
    EXPECT_EQ(PromptsShown(*browser), 0u) << "asked again after Always allow";
}

// The options page lists the site with what the page was told, and Revoke takes back an Always
// allow and a Deny alike: the site is asked about again.
TEST_P(SitePromptTest, TheOptionsPageShowsWhatTheSiteWasToldAndRevokes) {
    const std::unique_ptr<BrowserDriver> browser = StartBrowser();
    browser->Navigate(Site() + "/demo/");
    Answer(*browser, "always");
    Status(*browser);
    ASSERT_TRUE(Ready(*browser)) << Status(*browser);

    browser->OpenTab(browser->ExtensionOrigin() + "/options.html");
    const std::string options = browser->CurrentWindow();
    browser->WaitFor("return document.body.dataset.shown === 'true';", kPageTime);
    const Rows allowed = browser->Execute(TableRows("#allowed")).get<Rows>();
    ASSERT_EQ(allowed.size(), 1u);
    EXPECT_EQ(allowed[0][0], Site());
    // The worker writes the calls down in batches: the page's system request may come in a later
    // one than its create.
    const nlohmann::json calls = browser->WaitFor(
        "const rows = [...document.querySelectorAll('#calls tbody tr')]"
        "  .map((row) => [...row.cells].map((c) => c.textContent));"
        "return rows.some((row) => row[2] === 'get System(\"json_ob\")') ? rows : null;",
        kPageTime);
    ASSERT_TRUE(calls.is_array()) << "the system request is not listed";
    const Rows listed = calls.get<Rows>();
    const auto system = std::find_if(listed.begin(), listed.end(), [](const auto& row) {
        return row[2] == "get System(\"json_ob\")";
    });
    ASSERT_NE(system, listed.end());
    EXPECT_EQ((*system)[0], Site());
    EXPECT_NE((*system)[3].find("'group'"), std::string::npos) << (*system)[3];
    browser->Execute("document.querySelector('#allowed button').click();");
    browser->WaitFor("return document.querySelectorAll('#allowed tbody tr').length === 0;",
                     kPageTime);
    EXPECT_EQ(AllowedSites().find(Site()), std::string::npos) << AllowedSites();

    // Revoked, the site is asked about again; denied and revoked, once more.
    browser->SwitchToWindow(page_);
    browser->Navigate(Site() + "/demo/");
    Answer(*browser, "deny");
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    browser->SwitchToWindow(options);
    const Rows denied = browser->WaitFor(
        "const rows = [...document.querySelectorAll('#denied tbody tr')];"
        "return rows.length ? rows.map((row) => [...row.cells].map((c) => c.textContent)) : null;",
        kPageTime);
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0][0], Site());
    browser->Execute("document.querySelector('#denied button').click();");
    browser->WaitFor("return document.querySelectorAll('#denied tbody tr').length === 0;",
                     kPageTime);
    browser->SwitchToWindow(page_);
    browser->Navigate(Site() + "/demo/");
    Answer(*browser, "once");
    Status(*browser);
    EXPECT_TRUE(Ready(*browser)) << Status(*browser);
    EXPECT_EQ(PromptsShown(*browser), 3u);
}

// A page that asks again and again, by loading again and in a second tab while the prompt is
// open, is put to the person once; a prompt closed without an answer refuses the site, which is
// not asked about again for a while.
TEST_P(SitePromptTest, ASiteIsAskedOncePerWhile) {
    const std::unique_ptr<BrowserDriver> browser = StartBrowser();
    browser->Navigate(Site() + "/demo/");
    ASSERT_FALSE(WaitForPrompt(*browser).empty());
    browser->Navigate(Site() + "/demo/");
    browser->OpenTab(Site() + "/demo/");
    const std::string second = browser->CurrentWindow();
    browser->SwitchToWindow(page_);
    browser->Navigate(Site() + "/demo/");
    const nlohmann::json prompts = Prompts(*browser, std::chrono::milliseconds(0));
    ASSERT_EQ(prompts.size(), 1u) << prompts;

    // Closed, as a person closes a tab: every page waiting on it is refused.
    browser->SwitchToWindow(watcher_);
    browser->ExecuteAsync("chrome.tabs.remove(" + prompts[0]["id"].dump() +
                          ").then(() => arguments[0](true));");
    browser->SwitchToWindow(page_);
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    browser->SwitchToWindow(second);
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    browser->Navigate(Site() + "/demo/");
    EXPECT_NE(Status(*browser).find(Refusal()), std::string::npos);
    browser->SwitchToWindow(page_);
    EXPECT_EQ(PromptsShown(*browser), 1u);
    EXPECT_FALSE(ModuleLoaded());
}

// The page cannot answer for the person: neither a request of its own to add the site nor a
// message posing as the prompt's choice, token and all, reaches the worker, nor does a click in
// the page; the prompt stays open until the person answers.
TEST_P(SitePromptTest, APageCannotAnswerThePrompt) {
    const std::unique_ptr<BrowserDriver> browser = StartBrowser();
    browser->Navigate(Site() + "/demo/");
    const std::string prompt = WaitForPrompt(*browser);
    ASSERT_FALSE(prompt.empty());
    const std::string token = prompt.substr(prompt.find("token=") + 6);
    browser->Execute(
        "window.fakeAnswers = [];"
        "window.addEventListener('message', (event) => {"
        "  if (event.data && event.data.kvo === 'answer' && event.data.id === 99)"
        "    window.fakeAnswers.push(event.data.error || 'no error'); });"
        "window.postMessage({kvo: 'choice', site: location.origin, token: '" +
        token +
        "', choice: 'always'}, '*');"
        "document.dispatchEvent(new MouseEvent('click'));"
        "window.postMessage({kvo: 'request', id: 99, object: 0, op: 'allow-site'}, '*');");
    const nlohmann::json prompts = Prompts(*browser, std::chrono::milliseconds(0));
    ASSERT_EQ(prompts.size(), 1u) << "the prompt went without an answer";
    EXPECT_EQ(prompts[0]["url"], prompt);
    Answer(*browser, "deny");
    const std::string status = Status(*browser);
    EXPECT_NE(status.find(Refusal()), std::string::npos) << status;
    // The page's request waited for the answer like its others, and was refused.
    EXPECT_EQ(browser->WaitFor("return window.fakeAnswers.length ? window.fakeAnswers : null;",
                               kPageTime),
              (nlohmann::json{"unknown op \"allow-site\""}));
    EXPECT_EQ(AllowedSites().find("localhost"), std::string::npos);
    EXPECT_FALSE(ModuleLoaded());
}

INSTANTIATE_TEST_SUITE_P(Browsers, SitePromptTest,
                         ::testing::Values(BridgeBrowser::kChromium, BridgeBrowser::kFirefox),
                         [](const auto& param) { return BrowserName(param.param); });

}  // namespace
}  // namespace kvo::testing
