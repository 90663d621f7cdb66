// The /fleet/ dashboard in a real headless Chromium against a real kvo-service with a small
// fleet's reports: at 1280x900 sign-in, the summary with its charts above the fold, the machine
// list and a machine, a what-if, and the alerts view's webhooks as the API answers them; at 390x844
// every view without sideways scrolling, and an unknown machine; the plain-http warning from
// another host only; axe-core finds nothing serious and no control is under 40x40 px on any
// view. Screenshots go to tests/fleet/NAME-WIDTHxHEIGHT.png in the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "process_runner.h"
#include "small_fleet.h"
#include "support/temp_dir.h"
#include "web_driver.h"

namespace kvo::service::testing {
namespace {

namespace fs = std::filesystem;
using kvo::testing::WebDriver;

// Upper bound handed to each WaitFor in these tests, not a pause: the waits name a condition in
// the page to watch for.
constexpr auto kPageTime = std::chrono::seconds(60);
// Resolved by the browser alone, through the MAP rule in Browser(), so no name server has to know
// it. It is a string_view, which is why it is turned into a std::string before it is joined to
// other text.
constexpr std::string_view kOtherHost = "fleet.example";

// GoogleTest builds a new fixture for each test, so each has its own SmallFleet and browser
// profile. A test calls Browser() first, then moves through the page with Open and WaitReady,
// which follow document.body.dataset.ready, the word the page sets when a view is drawn. Expected
// values come from the fleet's own records and judgements or from the API, so the page is checked
// against a second source.
class FleetDashboardTest : public ::testing::Test {
  protected:
    // Takes WIDTHxHEIGHT and keeps it in size_, which Save puts into file names, so this has to
    // run before any Save. A missing browser throws because ASSERT_* cannot be used in a function
    // that returns a value; GoogleTest reports the exception as a failure, not as a skipped test.
    WebDriver Browser(const std::string& size) {
        size_ = size;
        const std::string chromium =
            kvo::testing::BrowserOnPath(kvo::testing::BridgeBrowser::kChromium);
        if (chromium.empty()) {
            throw std::runtime_error(
                "no chromium on PATH (Debian packages chromium and "
                "chromium-driver)");
        }
        // The profile lies in the fixture's temporary folder, so no stored token or setting from
        // an earlier run is there when the tests count the entries in sessionStorage and
        // localStorage. The switches against background networking, sync and component updates
        // keep the browser's own traffic out of the run.
        std::vector<std::string> args = {
            "--headless=new",
            "--user-data-dir=" + (profile_.path() / "p").string(),
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-sync",
            "--disable-component-update",
            "--window-size=" + Comma(size),
            // A name for this host that is not loopback's, as another machine reaches it.
            "--host-resolver-rules=MAP " + std::string(kOtherHost) + " 127.0.0.1",
        };
        if (geteuid() == 0) {
            args.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
        }
        return WebDriver(chromium, args);
    }

    // Chromium's --window-size wants a comma: "1280x900" becomes "1280,900". The argument is a
    // copy, so the caller's text keeps its x for the screenshot names. The size must contain an x,
    // as the position found is used as an index without a check.
    static std::string Comma(std::string size) {
        size[size.find('x')] = ',';
        return size;
    }

    // Fills in the field by script and presses the form's own button, so the page's submit path
    // runs. The token is pasted into a single-quoted JavaScript string and so must hold no quote
    // or backslash. Returns once the summary is drawn; Open can be used from then on, as it needs
    // the page loaded.
    void SignIn(WebDriver& browser) {
        browser.Navigate("http://" + fleet_.host() + "/fleet/");
        browser.Execute("document.getElementById('token').value = '" + fleet_.token() +
                        "'; document.querySelector('#sign-in-form button').click();");
        WaitReady(browser, "summary");
    }

    // axe-core's serious and critical findings on the page as it stands, one line each, and every
    // control shown that is under 40x40 px to touch. The script goes in through the driver,
    // which the page's policy does not govern; the page never serves it.
    static std::vector<std::string> AccessibilityProblems(WebDriver& browser) {
        auto problems = AxeProblems(browser);
        for (const auto& small : SmallTargets(browser)) {
            problems.push_back("target under 40x40 px: " + small.get<std::string>());
        }
        return problems;
    }

    // One side under 40 is enough to be listed, so a 200x38 button counts. checkVisibility drops
    // controls that are not rendered, such as those of a view that is hidden. The selector also
    // matches links inside the charts' SVG, so bars are measured like buttons. An entry reads tag,
    // id, label and size, with aria-label taken before the text and the label cut at 40
    // characters.
    static nlohmann::json SmallTargets(WebDriver& browser) {
        return browser.Execute(
            "return [...document.querySelectorAll('a[href], button, input:not([type=hidden]), "
            "select, textarea, summary, [role=button], [role=link], [role=tab], "
            "[role=checkbox], [role=option]')]"
            ".filter((e) => e.checkVisibility()).map((e) => [e, e.getBoundingClientRect()])"
            ".filter(([, r]) => r.width < 40 || r.height < 40)"
            ".map(([e, r]) => `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''} \"${"
            "(e.getAttribute('aria-label') || e.textContent).trim().slice(0, 40)}\" "
            "${r.width.toFixed(1)}x${r.height.toFixed(1)}`);");
    }

    static std::vector<std::string> AxeProblems(WebDriver& browser) {
        // Read from disk at the first call and kept for the rest of the process. If the lambda
        // throws, the static stays uninitialised and the next call tries again, so each test that
        // needs the script fails with the same message.
        static const std::string axe = [] {
            std::ifstream in(KVO_AXE_SCRIPT, std::ios::binary);
            if (!in) {
                throw std::runtime_error(std::string("no axe-core at ") + KVO_AXE_SCRIPT +
                                         " (scripts/bootstrap installs it)");
            }
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        // Sent on each call because a navigation discards what was put on the window before.
        // WebDriver runs the text as a function body, where a declared name would be local, so axe
        // is assigned to window for the next call to find. The line break and semicolon end
        // whatever the script's last line is.
        browser.Execute(axe + "\n;window.axe = axe; return true;");
        // axe.run gives a promise, so the answer comes through the callback WebDriver passes as
        // the last argument. A rejected run is turned into a finding of its own: it then fails the
        // caller's comparison at once, where an uncalled callback would just run into the script
        // timeout. Moderate and minor findings are dropped.
        const auto found = browser.ExecuteAsync(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations"
            ".filter((v) => v.impact === 'serious' || v.impact === 'critical')"
            ".map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),"
            " (e) => done(['axe failed: ' + e]));");
        return found.get<std::vector<std::string>>();
    }

    // The first 8 bytes are the PNG signature. The check is an EXPECT, so the bytes are written
    // even when it fails and can be looked at. The size in the name is the one given to Browser(),
    // not one set later by EmulatePhone, and a picture of the same name is overwritten.
    void Save(WebDriver& browser, const std::string& name) const {
        const std::string png = browser.Screenshot();
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        const fs::path dir = fs::path(KVO_ARTEFACT_DIR);
        fs::create_directories(dir);
        std::ofstream(dir / (name + "-" + size_ + ".png"), std::ios::binary) << png;
    }

    // Goes to the address (again, when there) and waits for its view, never taking the view
    // before for it.
    static void Open(WebDriver& browser, const std::string& address, const std::string& view) {
        // Assigning the hash it already has fires no hashchange, so in that case the event is
        // dispatched by hand to make the page load the view again. 'leaving' is a word no caller
        // waits for; it is set before the move so that a ready word left by the same view cannot
        // end the wait early. dump() quotes the address as a valid JavaScript string.
        browser.Execute("const to = " + nlohmann::json(address).dump() +
                        "; document.body.dataset.ready = 'leaving';"
                        "if (location.hash === to) window.dispatchEvent(new HashChangeEvent("
                        "'hashchange')); else location.hash = to;");
        WaitReady(browser, view);
    }

    // The condition is evaluated again after the wait, so that a timeout fails here together with
    // the word the page is at and its error texts. ASSERT_EQ leaves just this function: the caller
    // goes on after a failure. A caller that triggers a view whose word is already set must first
    // set another, as Open does.
    static void WaitReady(WebDriver& browser, const std::string& view) {
        const std::string ready = "return document.body.dataset.ready === '" + view + "';";
        browser.WaitFor(ready, kPageTime);
        ASSERT_EQ(browser.Execute(ready), true)
            << view << ": " << browser.Execute("return document.body.dataset.ready ?? null;") << " "
            << browser.Execute(
                   "return document.getElementById('view-error').textContent + ' ' + "
                   "document.getElementById('whatif-error').textContent;");
    }

    // Subscribes a webhook with `kvo-service webhook add`; nothing listens at its address.
    void AddWebhook(const std::vector<std::string>& words) const {
        // Runs the program as a second process on the data folder of the running service, which is
        // how the subscription reaches the service's answers. The words are the address followed
        // by its options. As in WaitReady, a failed ASSERT returns from here and not from the
        // test.
        std::vector<std::string> command = {KVO_SERVICE_PROGRAM, "webhook", "add"};
        command.insert(command.end(), words.begin(), words.end());
        command.insert(command.end(), {"--data", fleet_.data().string()});
        const auto added = RunProcess(command);
        ASSERT_EQ(added.exit_code, 0) << added.output;
    }

    // Throws on no answer as well as on a status other than 200, with the path and the reply's
    // body in the message, so a test ends there and does not go on to compare against an error
    // document.
    nlohmann::json Api(const std::string& path) const {
        const auto reply = fleet_.Get(path);
        if (!reply || reply->status != 200) {
            throw std::runtime_error(path + ": " + (reply ? reply->body : "no answer"));
        }
        return nlohmann::json::parse(reply->body);
    }

    // The computer ids the API lists for the query, in its order.
    nlohmann::json Listed(const std::string& query) const {
        // Starts as an explicit array, so that no machines gives [] and compares equal to an empty
        // list from the page; a default json would be null. The query is given without its
        // question mark.
        nlohmann::json ids = nlohmann::json::array();
        // Kept in a variable because a range-for over a member of the temporary that Api returns
        // would walk a destroyed object.
        const auto page = Api("/api/v1/machines?" + query);
        for (const auto& m : page["machines"]) {
            ids.push_back(m["computer_id"]);
        }
        return ids;
    }

    SmallFleet fleet_;
    // The tests hold their WebDriver as a local, which is destroyed before the fixture's members,
    // so the profile folder outlives the object that drives the browser using it.
    kvo::testing::TempDir profile_;
    std::string size_;
};

// One long session whose order matters. The steps that compare with kMachines or with the fleet's
// judgements come first; the ones that post new reports, for pc-03 and clone-01, come last because
// they change the totals and the lists those comparisons rest on.
TEST_F(FleetDashboardTest, SignsInAndShowsTheSummaryAMachineAndAWhatIf) {
    WebDriver browser = Browser("1280x900");
    const std::string site = "http://" + fleet_.host() + "/fleet/";
    browser.Navigate(site);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "sign-in";
    Save(browser, "sign-in");

    // A wrong token is refused and forgotten; the right one opens the summary.
    browser.Execute(
        "document.getElementById('token').value = 'not-a-token';"
        "document.querySelector('#sign-in-form button').click();");
    browser.WaitFor("return document.getElementById('sign-in-error').textContent !== '';",
                    kPageTime);
    EXPECT_EQ(browser.Execute("return document.getElementById('sign-in-error').textContent;"),
              "That token is not accepted.");
    // Nothing stored means the refused token would not be tried again on a reload. After the right
    // one it must be in sessionStorage, which ends with the tab, and not in localStorage, which
    // would outlast it.
    EXPECT_EQ(browser.Execute("return sessionStorage.length;"), 0);
    browser.Execute("document.getElementById('token').value = '" + fleet_.token() +
                    "'; document.querySelector('#sign-in-form button').click();");
    WaitReady(browser, "summary");
    EXPECT_EQ(browser.Execute("return sessionStorage.getItem('kvo-fleet-token');"), fleet_.token());
    EXPECT_EQ(browser.Execute("return localStorage.length;"), 0);

    const auto cards = browser.Execute(
        "return [...document.querySelectorAll('#cards .card')].map((c) => "
        "[c.querySelector('.label').textContent, c.querySelector('.number').textContent]);");
    // An ASSERT because the next lines index into the cards. It also gives the check of the layout
    // below something to look at, since every() is true for an empty list.
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0], (nlohmann::json{"Machines", std::to_string(SmallFleet::kMachines)}));
    EXPECT_EQ(cards[1][1], std::to_string(SmallFleet::kMachines * 5));
    // Every chart has drawn its bars, and the summary fits 1280x900 without scrolling.
    for (const char* chart : {"chart-tests", "chart-ram", "chart-cores", "chart-os", "chart-gpu"}) {
        const auto bars = browser.Execute(std::string("return document.querySelectorAll('#") +
                                          chart + " svg rect').length;");
        EXPECT_GT(bars.get<int>(), 0) << chart;
    }
    // The rectangles are relative to the viewport and nothing has scrolled yet, so a bottom edge
    // at or above innerHeight means that the card or figure can be seen without scrolling.
    EXPECT_EQ(browser.Execute("return [...document.querySelectorAll('#summary figure, .card')]"
                              ".every((e) => { const r = e.getBoundingClientRect();"
                              " return r.bottom <= window.innerHeight && r.right <= "
                              "window.innerWidth; });"),
              true);
    // Exactly one text may equal the name: two bars for the same vendor would give 2, and a label
    // with anything added to it would give 0.
    EXPECT_EQ(browser.Execute("return [...document.querySelectorAll('#chart-gpu text')]"
                              ".map((t) => t.textContent).filter((t) => t === 'NVIDIA').length;"),
              1);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "summary";
    Save(browser, "summary");

    // The tests chart pages through every test the service knows, each once.
    nlohmann::json known = nlohmann::json::array();
    const auto tests = Api("/api/v1/tests");
    for (const auto& t : tests["tests"]) {
        known.push_back(t["id"]);
    }
    std::sort(known.begin(), known.end());
    ASSERT_EQ(known.size(), std::size(SmallFleet::kTests));
    // Collects the bold labels of a page before looking at the next button, so that the last page,
    // where the button is disabled, is counted too. A label such as "photo-editor (12)" is cut to
    // "photo-editor". The loop runs in one script without waiting, so it relies on a click
    // redrawing the chart at once. A test drawn twice makes the list longer than the known one and
    // fails the comparison.
    const auto drawn = browser.Execute(
        "const ids = [];"
        "for (;;) {"
        "  for (const t of document.querySelectorAll('#chart-tests text[font-weight]'))"
        "    ids.push(t.textContent.replace(/ \\(.*$/, ''));"
        "  const next = document.getElementById('tests-next');"
        "  if (next.disabled) return ids.sort();"
        "  next.click();"
        "}");
    EXPECT_EQ(drawn, known);
    browser.Execute("document.getElementById('tests-previous').click();");

    // The machine list, its search, and one machine.
    Open(browser, "#/machines", "machines");
    // Holds as long as the fleet fits on one page of the list. The later comparisons of row counts
    // with bar counts lean on the same thing.
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#machine-rows tr').length;"),
              SmallFleet::kMachines);
    browser.Execute(
        "document.getElementById('filter-q').value = 'cortex';"
        "document.querySelector('#search-form button[type=submit]').click();");
    // The ready word is already 'machines' here, so WaitReady could return on the unfiltered rows;
    // the number of rows is watched instead. The expectation after it repeats the count so that a
    // failure shows the number found.
    browser.WaitFor("return document.querySelectorAll('#machine-rows tr').length === 4;",
                    kPageTime);
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#machine-rows tr').length;"), 4);
    // A filtered, sorted list in the address shows what the API answers for the same filters.
    const std::string filters = "os=debian&ram=4096-&sort=ram.size&order=desc";
    Open(browser, "#/machines?" + filters, "machines");
    // The limit is added for the API alone; the address has just the filters. Both sides are
    // arrays, so equality covers the order too, and the check for more than zero keeps two empty
    // lists from passing as a match.
    const auto api = Listed("limit=25&" + filters);
    const std::string shown =
        "return [...document.querySelectorAll('#machine-rows a')].map((a) => a.textContent);";
    EXPECT_GT(api.size(), 0u);
    EXPECT_EQ(browser.Execute(shown), api);
    // The controls must show the filters that came in through the address, not just the rows they
    // lead to.
    EXPECT_EQ(browser.Execute("return document.getElementById('filter-os').value;"), "debian");
    EXPECT_EQ(browser.Execute("return document.getElementById('filter-ram').value;"), "4096-");
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "machines";
    Save(browser, "machines-filtered");

    // Its CSV holds those machines, in that order.
    browser.Execute(
        "window.made = []; const make = URL.createObjectURL;"
        "URL.createObjectURL = (blob) => { window.made.push(blob); return make(blob); };"
        "document.getElementById('machines-csv').click();");
    browser.WaitFor("return window.made.length === 1;", kPageTime);
    const std::string csv = browser.ExecuteAsync(
        "const done = arguments[arguments.length - 1]; window.made[0].text().then(done);");
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("computer_id,", 0), 0u) << line;
    nlohmann::json in_csv = nlohmann::json::array();
    while (std::getline(lines, line)) {
        // The id is the text before the first comma, which is enough as long as the ids need no
        // quoting. Comparing with the API's list checks the order of the rows as well.
        in_csv.push_back(line.substr(0, line.find(',')));
    }
    EXPECT_EQ(in_csv, api);

    // A drill-down from the summary's 8 GB+ memory bar lands on the machines of that bucket.
    Open(browser, "#/summary", "summary");
    const std::string href = browser.Execute(
        "return [...document.querySelectorAll('#chart-ram a')].map((a) => a.getAttribute('href'))"
        ".find((h) => h.includes('ram=8192-'));");
    // An SVG link has no click() method, so a bubbling MouseEvent is dispatched in its place. The
    // ready word is 'summary' at this point, so the wait for 'machines' cannot be met by an
    // earlier view.
    browser.Execute("document.querySelector('#chart-ram a[href=\"" + href +
                    "\"]')"
                    ".dispatchEvent(new MouseEvent('click', {bubbles: true}));");
    WaitReady(browser, "machines");
    // The bucket is read from the link itself, so the test does not fix its upper end.
    // "8192-16384" gives from 8192 and to_text "16384", with 8192 inside and 16384 outside;
    // "8192-" leaves to_text empty and has no upper end. The rest of the link is taken whole, so
    // ram has to be its last parameter.
    const std::string bucket = href.substr(href.find("ram=") + 4);
    const auto from = std::stoll(bucket.substr(0, bucket.find('-')));
    const std::string to_text = bucket.substr(bucket.find('-') + 1);
    std::vector<std::string> in_bucket;
    for (const auto& machine : fleet_.machines()) {
        for (const FleetRecord& r : machine.records) {
            // This id with index 0 is the value the page names ram.size, as the change shown for
            // pc-03 further down confirms. Machines are gathered in the fleet's order, and the
            // page has to list them in that order for the comparison to hold.
            if (r.value_id == "71063" && r.index == "0" && std::stoll(r.value) >= from &&
                (to_text.empty() || std::stoll(r.value) < std::stoll(to_text))) {
                in_bucket.push_back(machine.computer_id);
            }
        }
    }
    EXPECT_GT(in_bucket.size(), 0u);
    EXPECT_EQ(browser.Execute(shown), nlohmann::json(in_bucket));

    // Every bar and segment of every chart (but "other") opens a list of as many machines as
    // it counts: the middle of each lands on a link of its own.
    Open(browser, "#/summary", "summary");
    // elementFromPoint returns the topmost element, so if a neighbour's link covers a bar's
    // middle, both bars yield the same link and the set comes out smaller: 20 marks with one
    // covered give 20 and 19. Points outside the viewport give nothing, so the charts must be in
    // view. Rects of class hit are left out of the count, as are marks of no width.
    const auto reached = browser.Execute(
        "const drawn = [...document.querySelectorAll('#summary svg rect:not(.hit)')]"
        ".filter((r) => Number(r.getAttribute('width')) > 0 && "
        "!r.textContent.startsWith('other'));"
        "const links = new Set(drawn.map((r) => { const b = r.getBoundingClientRect();"
        " return document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2)"
        "?.closest('a'); }));"
        "links.delete(null); links.delete(undefined);"
        "return [drawn.length, links.size, "
        "document.querySelectorAll('#summary svg a').length];");
    EXPECT_GT(reached[0].get<int>(), 12) << reached;
    EXPECT_EQ(reached[1], reached[0]) << "marks whose middle opens no link of their own";
    EXPECT_EQ(reached[2], reached[0]) << "links without a mark";
    // Addresses and labels are read before the loop because its first turn leaves the summary.
    const auto marks = browser.Execute(
        "return [...document.querySelectorAll('#summary svg a')]"
        ".map((a) => [a.getAttribute('href'), a.getAttribute('aria-label')]);");
    EXPECT_GT(marks.size(), 12u);
    for (const auto& mark : marks) {
        Open(browser, mark[0], "machines");
        const std::string label = mark[1];
        // The count is what follows the last ": ", so a label may hold a colon earlier on: one
        // ending in ": 7" gives 7.
        const int counted = std::stoi(label.substr(label.rfind(": ") + 2));
        EXPECT_EQ(browser.Execute("return document.querySelectorAll('#machine-rows a').length;"),
                  counted)
            << label << " " << mark[0];
    }

    // The first machine found has to be pc-02, since the checks that follow compare its page with
    // fleet_.machines()[2].
    Open(browser, "#/machines?q=cortex", "machines");
    browser.Execute("document.querySelector('#machine-rows a').click();");
    WaitReady(browser, "machine");
    EXPECT_EQ(browser.Execute("return document.getElementById('machine-title').textContent;"),
              "Machine pc-02");
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#machine-records tr').length;"),
              fleet_.machines()[2].records.size());
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#machine-tests tr').length;"), 3);
    // Values carry the units kvo show prints.
    EXPECT_EQ(browser.Execute("return document.querySelector('#machine-cards .card:nth-child(2) "
                              ".number').textContent.endsWith(' MB');"),
              true);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "machine";
    Save(browser, "machine");

    // The newest report, a test report, opens as received with its test and outcome.
    browser.Execute("document.querySelector('#machine-history button').click();");
    WaitReady(browser, "report");
    const std::string title =
        browser.Execute("return document.getElementById('report-title').textContent;");
    ASSERT_EQ(title.rfind("Test report: ", 0), 0u) << title;
    // "Test report: " is 13 characters long, and the test's id runs from there to the comma: in
    // "Test report: 3d-game, ..." the comma is at 20, so 7 characters are taken. An id the fleet
    // has no judgement for makes at() throw and ends the test.
    const std::string test = title.substr(13, title.find(',') - 13);
    const auto& judged = fleet_.machines()[2].judged.at(test);
    // Position 0 means the outcome starts with the judged result of the min level; what follows it
    // is left open.
    EXPECT_EQ(browser.Execute("return document.getElementById('report-outcome').textContent;")
                  .get<std::string>()
                  .find("min " + judged.at("min")),
              0u);
    EXPECT_NE(browser.Execute("return document.getElementById('report-document').textContent;")
                  .get<std::string>()
                  .find("<tests>"),
              std::string::npos);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "machine-report";
    Save(browser, "machine-report");

    // What if the photo editor's optimal level were required: the machines it leaves behind
    // are those the analysis plug-in fails there.
    Open(browser, "#/whatif", "whatif");
    browser.Execute(
        "document.getElementById('whatif-test').value = 'photo-editor';"
        "document.getElementById('whatif-level').value = 'opt';"
        "document.querySelector('#whatif-form button').click();");
    WaitReady(browser, "evaluated");
    int failing = 0;
    for (const auto& machine : fleet_.machines()) {
        // Counts "Fail" alone, so a machine with another outcome is not among those left behind.
        failing += machine.judged.at("photo-editor").at("opt") == "Fail" ? 1 : 0;
    }
    EXPECT_EQ(browser.Execute("return document.getElementById('whatif-left-title').textContent;"),
              "Machines left behind at opt: " + std::to_string(failing));
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#whatif-machines tr').length;"),
              std::min(failing, 20));
    EXPECT_GT(browser.Execute("return document.querySelectorAll('#chart-whatif svg rect').length;")
                  .get<int>(),
              0);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "whatif";
    Save(browser, "whatif");

    // The photo editor's levels against the office suite's as they stand: each group's list
    // holds the machines the plug-in's judgement puts there, as many as its button says.
    browser.Execute(
        "document.getElementById('whatif-test').value = 'photo-editor';"
        "document.getElementById('whatif-level').value = 'min';"
        "document.getElementById('whatif-compare').value = 'office-suite';"
        "document.body.dataset.ready = 'leaving';"
        "document.querySelector('#whatif-form button').click();");
    WaitReady(browser, "evaluated");
    nlohmann::json flipped = nlohmann::json::array();
    int failing_after = 0;
    for (const auto& machine : fleet_.machines()) {
        const std::string before = machine.judged.at("office-suite").at("min");
        const std::string after = machine.judged.at("photo-editor").at("min");
        // Goes from the office suite to the photo editor: a machine that passes the first and
        // fails the second lands in pass_to_fail. failing_after is wider, as it also counts
        // machines that fail both.
        if (before == "Pass" && after == "Fail") {
            flipped.push_back(machine.computer_id);
        }
        failing_after += after == "Fail" ? 1 : 0;
    }
    ASSERT_GT(flipped.size(), 0u);
    ASSERT_EQ(browser.Execute("return document.querySelectorAll('#whatif-shifts button').length;"),
              4);
    int classified = 0;
    // upgradeable and replace split the machines that fail afterwards, so their counts must add up
    // to failing_after: 6 and 3 for 9 failing. pass_to_fail overlaps with those two, so adding it
    // would count machines twice.
    for (const std::string group : {"fail_to_pass", "upgradeable", "replace", "pass_to_fail"}) {
        const std::string button =
            "document.querySelector('#whatif-shifts button[data-group=" + group + "]')";
        // stoi reads the number at the start of the button's text and stops at the first character
        // that is not a digit; a text that starts with a word would throw.
        const int count =
            std::stoi(browser.Execute("return " + button + ".textContent;").get<std::string>());
        // 'group' is still set from the turn before, so it is cleared ahead of each click.
        browser.Execute("document.body.dataset.ready = 'leaving';" + button + ".click();");
        WaitReady(browser, "group");
        const auto listed = browser.Execute(
            "return [...document.querySelectorAll('#whatif-group a')].map((a) => a.textContent);");
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(count)) << group;
        if (group == "pass_to_fail") {
            EXPECT_EQ(listed, flipped);
        }
        if (group == "upgradeable" || group == "replace") {
            classified += count;
        }
    }
    EXPECT_EQ(classified, failing_after);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "whatif-compared";
    Save(browser, "whatif-compared");

    // Trends: the last 7 days of the office suite, today holding every machine's outcome; then
    // today alone as a range of its own.
    int office_pass = 0;
    for (const auto& machine : fleet_.machines()) {
        office_pass += machine.judged.at("office-suite").at("min") == "Pass" ? 1 : 0;
    }
    Open(browser, "#/trends?test=office-suite&days=7", "trends");
    const auto days = browser.Execute(
        "return [...document.querySelectorAll('#trends-days tr')].map((r) => "
        "[...r.cells].map((c) => c.textContent));");
    ASSERT_EQ(days.size(), 7u);
    // The newest day is the first row, and its date is taken from the page, so the test does not
    // have to agree with the service on what today is. The indexed value is copied before the
    // parsed reply goes away.
    const auto today =
        Api("/api/v1/trends?test=office-suite&from=" + days[0][0].get<std::string>() +
            "&to=" + days[0][0].get<std::string>())["days"][0];
    EXPECT_EQ(days[0][1], std::to_string(SmallFleet::kMachines));
    EXPECT_EQ(today["levels"]["min"]["pass"], office_pass);
    // Adding half the divisor rounds the whole percentage to the nearest: for 8 of 12 machines,
    // (800 + 6) / 12 is 67, where plain division would give 66.
    EXPECT_EQ(days[0][2], std::to_string((100 * office_pass + SmallFleet::kMachines / 2) /
                                         SmallFleet::kMachines) +
                              "% (" + std::to_string(office_pass) + ")");
    EXPECT_EQ(
        browser.Execute("return document.querySelectorAll('#chart-trends path.line').length;"), 3);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "trends";
    Save(browser, "trends");
    // Setting a select's value by script fires no event, so change is dispatched for the form to
    // react to. Just the start date is filled in; the address checked below shows that the form's
    // end date was already today. The view stays 'trends', hence the reset of the ready word.
    browser.Execute(
        "document.getElementById('trends-range').value = 'custom';"
        "document.getElementById('trends-range').dispatchEvent(new Event('change'));"
        "document.getElementById('trends-from').value = '" +
        days[0][0].get<std::string>() +
        "'; document.body.dataset.ready = 'leaving';"
        "document.querySelector('#trends-form button').click();");
    WaitReady(browser, "trends");
    EXPECT_EQ(browser.Execute("return location.hash;"),
              "#/trends?test=office-suite&from=" + days[0][0].get<std::string>() +
                  "&to=" + days[0][0].get<std::string>());
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#trends-days tr').length;"), 1);

    // A machine whose memory grew shows the change on its page.
    std::vector<FleetRecord> upgraded = fleet_.machines()[3].records;
    std::string old_ram;
    for (FleetRecord& r : upgraded) {
        if (r.value_id == "71063" && r.index == "0") {
            old_ram = std::exchange(r.value, "65536");
        }
    }
    ASSERT_FALSE(old_ram.empty());
    fleet_.PostSystem("pc-03", upgraded);
    Open(browser, "#/machine/pc-03", "machine");
    // The first cell of the row is dropped by slice(1); the other four are the value's name, the
    // kind of change, the old value and the new one.
    EXPECT_EQ(browser.Execute("return [...document.querySelector('#machine-changes tr').cells]"
                              ".map((c) => c.textContent).slice(1);"),
              (nlohmann::json{"ram.size", "changed", old_ram, "65536"}));

    // Its label is written from the page, read back from the API, and names it in the list
    // of its tag.
    browser.Execute(
        "document.getElementById('label-name').value = 'Reception desk';"
        "document.getElementById('label-tags').value = 'finance, floor-2';"
        "document.querySelector('#label-form button').click();");
    WaitReady(browser, "label-saved");
    EXPECT_EQ(browser.Execute("return document.getElementById('machine-title').textContent;"),
              "Reception desk");
    const auto label = Api("/api/v1/machines/pc-03/label");
    EXPECT_EQ(label["name"], "Reception desk");
    EXPECT_EQ(label["tags"], (nlohmann::json{"finance", "floor-2"}));
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "machine-labelled";
    Save(browser, "machine-labelled");
    Open(browser, "#/machines?label=finance", "machines");
    EXPECT_EQ(browser.Execute(shown), Listed("label=finance"));
    EXPECT_EQ(browser.Execute("return document.querySelector('#machine-rows .name').textContent;"),
              "Reception desk");

    // A computer id two machines report under is flagged in the list and on its page.
    fleet_.PostSystem("clone-01", fleet_.machines()[0].records);
    fleet_.PostSystem("clone-01", fleet_.machines()[2].records);
    Open(browser, "#/machines?flag=shared-id", "machines");
    EXPECT_EQ(browser.Execute(shown), nlohmann::json{"clone-01"});
    EXPECT_EQ(browser.Execute(shown), Listed("flag=shared-id"));
    Open(browser, "#/machine/clone-01", "machine");
    const std::string flag =
        browser.Execute("return document.getElementById('machine-flags').textContent;");
    EXPECT_EQ(flag.rfind("shared-id: two machines report under this computer id", 0), 0u) << flag;
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "machine-flagged";
    Save(browser, "machine-flagged");
}

TEST_F(FleetDashboardTest, FitsAPhoneAndShowsNothingOfAMachineNotThere) {
    // Added before the browser opens so that the alerts view has a long address and several events
    // to lay out; an empty table would say little about sideways scrolling.
    AddWebhook({"http://127.0.0.1:9/a-rather-long-path/of-a-receiver/that-takes-the-fleets-events",
                "--events", "change,shared-id,test-outcome", "--test", "office-suite"});
    WebDriver browser = Browser("390x844");
    // Drawn first at a tablet's width, where the tests chart spans two columns, the charts draw
    // themselves again for the phone and keep their targets' size.
    browser.EmulatePhone(880, 844);
    SignIn(browser);
    browser.EmulatePhone(390, 844);
    // The charts are redrawn some time after the width changes, so the wait is for each drawing's
    // own width to match its box, with 320 as the least: a box of 358 needs 358, one of 300 needs
    // 320. Measuring targets before that would measure the tablet's drawing.
    browser.WaitFor(
        "return [...document.querySelectorAll('#summary .chart')].every((c) => "
        "c.querySelector('svg').viewBox.baseVal.width === Math.max(320, "
        "Math.floor(c.clientWidth)));",
        kPageTime);
    EXPECT_EQ(SmallTargets(browser), nlohmann::json::array());
    // Stops the test if the phone's width did not take effect, since the overflow checks below
    // would then be made at the wrong size.
    ASSERT_EQ(browser.Execute("return window.innerWidth;"), 390);
    const std::string overflow =
        "return document.documentElement.scrollWidth - document.documentElement.clientWidth;";
    // A machine's address carries an id while its ready word is just 'machine', so address and
    // view are kept apart. The summary is already open, which Open handles by sending the event
    // itself.
    for (const std::string view :
         {"summary", "machines", "machine", "trends", "whatif", "alerts"}) {
        const std::string hash = view == "machine" ? "machine/pc-02" : view;
        Open(browser, "#/" + hash, view);
        EXPECT_EQ(browser.Execute(overflow), 0) << view;
        EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << view;
        Save(browser, view);
    }

    // After a machine, an id no one has: the error, and nothing left of the one before.
    browser.Execute("location.hash = '#/machine/no-such-machine';");
    browser.WaitFor("return document.getElementById('machine-error').textContent !== '';",
                    kPageTime);
    EXPECT_EQ(browser.Execute("return document.getElementById('machine-error').textContent;"),
              "no such machine: no-such-machine");
    EXPECT_EQ(browser.Execute("return document.getElementById('machine-title').textContent;"),
              "No such machine");
    // Asks for both: the body hidden and its rows and cards gone, so that hiding the old machine's
    // data is not enough.
    EXPECT_EQ(browser.Execute("return document.getElementById('machine-body').hidden && "
                              "document.querySelectorAll('#machine tbody tr, #machine .card')"
                              ".length === 0;"),
              true);
    Save(browser, "machine-unknown");

    // The demo page lays itself out for the phone as well, even with no control to answer it.
    browser.Navigate("http://" + fleet_.host() + "/demo/");
    // Waits until the status has moved on from its opening text, so that the layout measured is
    // the one without a control.
    browser.WaitFor(
        "return document.getElementById('status').textContent !== "
        "'Connecting to the control…';",
        kPageTime);
    EXPECT_EQ(browser.Execute(overflow), 0);
    // Without a viewport meta tag a phone lays a page out at a wider virtual width and shrinks it,
    // which can leave no overflow and still be too small to read.
    EXPECT_EQ(browser.Execute("return document.querySelector('meta[name=viewport]') !== null;"),
              true);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "demo";
    Save(browser, "demo");
}

// The token would cross the network in the clear: the page says so when it came over plain http
// from another host, and not when it never left this one.
// The alerts view shows each webhook as the API answers it, and says so when there is none.
TEST_F(FleetDashboardTest, TheAlertsViewShowsTheWebhooksAndTheirDeliveries) {
    WebDriver browser = Browser("1280x900");
    SignIn(browser);
    Open(browser, "#/alerts", "alerts");
    EXPECT_EQ(browser.Execute("return document.querySelectorAll('#alerts-rows tr').length;"), 0);
    EXPECT_NE(browser.Execute("return document.getElementById('alerts-none').textContent;"), "");

    AddWebhook({"http://127.0.0.1:9/hook", "--events", "change,test-outcome"});
    AddWebhook({"http://127.0.0.1:9/tests", "--events", "test-outcome", "--test", "3d-game"});
    Open(browser, "#/alerts", "alerts");
    const nlohmann::json shown = browser.Execute(
        "return [...document.querySelectorAll('#alerts-rows tr')].map((r) => "
        "[...r.cells].map((c) => c.textContent));");
    // This test posts no reports after subscribing, so the counts should not move between the
    // page's reading and this one. Both lists are walked by the same index, so the order has to
    // agree as well.
    const nlohmann::json webhooks = Api("/api/v1/webhooks")["webhooks"];
    ASSERT_EQ(shown.size(), 2u) << shown;
    ASSERT_EQ(webhooks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json& w = webhooks[i];
        EXPECT_EQ(shown[i][0], std::to_string(w["id"].get<int>()));
        EXPECT_EQ(shown[i][1], w["url"]);
        EXPECT_EQ(shown[i][4], std::to_string(w["pending"].get<int>()));
        EXPECT_EQ(shown[i][5], std::to_string(w["failed"].get<int>()));
        EXPECT_EQ(shown[i][6], std::to_string(w["delivered"].get<int>()));
    }
    EXPECT_EQ(shown[0][2], "change, test-outcome");
    // The first webhook was added without --test, which the page shows in words and not as an
    // empty cell; the second shows the id it was given.
    EXPECT_EQ(shown[0][3], "every test");
    EXPECT_EQ(shown[1][3], "3d-game");
    EXPECT_EQ(shown[0][7], "none yet");
    EXPECT_EQ(browser.Execute("return document.getElementById('alerts-none').textContent;"), "");
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{});
    Save(browser, "alerts");
}

TEST_F(FleetDashboardTest, WarnsOfPlainHttpFromAnotherHostOnly) {
    WebDriver browser = Browser("1280x900");
    const std::string banner = "return !document.getElementById('plain-http').hidden;";
    browser.Navigate("http://" + fleet_.host() + "/fleet/");
    EXPECT_EQ(browser.Execute(banner), false);
    const std::string port = fleet_.host().substr(fleet_.host().rfind(':'));
    browser.Navigate("http://" + std::string(kOtherHost) + port + "/fleet/");
    EXPECT_EQ(browser.WaitFor(banner, kPageTime), true);
    EXPECT_NE(browser.Execute("return document.getElementById('plain-http').textContent;")
                  .get<std::string>()
                  .find("unencrypted"),
              std::string::npos);
    EXPECT_EQ(AccessibilityProblems(browser), std::vector<std::string>{}) << "warning";
}

}  // namespace
}  // namespace kvo::service::testing
