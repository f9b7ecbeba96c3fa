/*
 * Checks the page by reading it back. mediaHtmlReport renders the fixture of hostileMedia,
 * tableRows cuts one table into rows and cells, and textOf undoes tags and references, so the
 * expected values are the plain strings that went in. The policy test hashes the script and the
 * style it finds in the page, and base64OfHex gives the form the policy uses. The remaining tests
 * write to a folder of their own and parse options.
 */
#include "inspector/html_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "inspector/cli.h"
#include "inspector/report.h"
#include "platform/sha256.h"
#include "platform/utf8.h"

namespace launcher::inspector {
namespace {

using ::testing::HasSubstr;

// Text that already looks like a reference is escaped like the rest: "&amp;" gives "&amp;amp;", so
// a reader sees the five characters that were given.
TEST(HtmlEscaped, LeavesNoMarkupAndKeepsTheRest) {
    const struct {
        const char* given;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"plain /dp demo", "plain /dp demo"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 passes as it is
    };
    for (const auto& c : cases) EXPECT_EQ(htmlEscaped(c.given), c.escaped) << c.given;
}

// The text of an element's content: the page escapes every value, so no "<"
// stands in text and dropping the tags leaves the text exactly.
std::string textOf(const std::string& html) {
    // Tags go before the references are decoded; the other way round, a value such as "<True>"
    // would be dropped as a tag.
    std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
    // "&amp;" is decoded last: "&amp;lt;" has to end as "&lt;", and with "&amp;" first it would go
    // on to become "<".
    for (const auto& [entity, c] : std::initializer_list<std::pair<const char*, const char*>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        text = std::regex_replace(text, std::regex(entity), c);
    return text;
}

// The rows of the table `id`, each as the texts of its cells.
std::vector<std::vector<std::string>> tableRows(const std::string& page, const std::string& id) {
    const std::size_t start = page.find("<table id=\"" + id + "\"");
    EXPECT_NE(start, std::string::npos) << id;
    const std::size_t body = page.find("<tbody>", start);
    const std::string rowsHtml = page.substr(body, page.find("</tbody>", body) - body);
    std::vector<std::vector<std::string>> rows;
    // In this regex grammar "." does not match a newline, so a row has to stand on one line, as
    // the page writes it. The lazy ".*?" stops at the first closing tag, and a cell with
    // attributes would be missed.
    const std::regex row("<tr[^>]*>(.*?)</tr>"), cell("<td>(.*?)</td>");
    for (std::sregex_iterator r(rowsHtml.begin(), rowsHtml.end(), row), end; r != end; ++r) {
        // A named copy, as the iterator below refers to the string while it runs.
        const std::string cells = (*r)[1];
        rows.emplace_back();
        for (std::sregex_iterator c(cells.begin(), cells.end(), cell); c != end; ++c)
            rows.back().push_back(textOf((*c)[1]));
    }
    return rows;
}

// A medium whose names and values carry markup, quotes and control
// characters, as a medium from outside may.
MediaReport hostileMedia() {
    // Two launchers: one that launches with 1 + 1 + 4 = 6 warnings, and one that fails with none
    // and leaves its optional values unset, for the "none" cells.
    MediaReport media;
    media.directory = u"D:\\Media <b>&</b>";
    MediaLauncher good;
    good.name = u"prefix-1-acme-de.exe";
    RunOutcome& launches = good.explanation.outcome;
    launches.wouldLaunch = true;
    launches.route = "shell";
    launches.packageFolder = u"korvalen-1-acme-de";
    launches.installerExe = u"setup\\set\"up.exe";
    launches.codeName = u"demo";
    launches.command = InstallerCommand{u"D:\\setup.exe",
                                        u" /dp demo \"quoted arg\" </code>\x01 ..\\k.xml", u"D:\\"};
    StageSection section{RunStage::manifestReading, {}, {}, Json::object(), {}, {}, {}};
    section.warnings.emplace_back(WarningKind::almostTrue, "korvalen-1-acme-de\\kvatoms.xml", 3,
                                  "The value \"<True>\" of <OEM> counts as false.");
    section.warnings.emplace_back(WarningKind::longPath, "", 0, "From the command line.");
    section.warningsCounted[WarningKind::missingAtom] = 4;
    good.explanation.sections.push_back(section);

    MediaLauncher bad;
    bad.name = u"<script>alert(1)</script>.exe";
    bad.explanation.outcome.code = Outcome::manifestNotFound;
    bad.explanation.outcome.failedStage = RunStage::manifestLocation;
    bad.explanation.outcome.reason = "Neither manifest location opens <here>.";
    media.launchers = {good, bad};
    media.orphanFolders = {u"korvalen-9-<i>old</i>-de"};
    return media;
}

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

TEST(MediaHtmlReport, RowsHoldEveryValueAsTextAndNothingRuns) {
    const std::string page = mediaHtmlReport(hostileMedia());
    // "exit status 1" and the reason run together because textOf drops the tag between them
    // without a space.
    EXPECT_EQ(tableRows(page, "launchers"),
              (Rows{Row{"prefix-1-acme-de.exe", "korvalen-1-acme-de", "shell", "setup\\set\"up.exe",
                        "demo", " /dp demo \"quoted arg\" </code>{U+0001} ..\\k.xml",
                        "KVL0001 would launch (the installer's exit code)", "6"},
                    Row{"<script>alert(1)</script>.exe", "none", "none", "none", "none", "none",
                        "KVL0005 exit status 1Neither manifest location opens <here>.", "0"}}));
    // Three rows for six warnings: the four missing atoms share one, which comes after the listed
    // ones.
    EXPECT_EQ(tableRows(page, "warnings"),
              (Rows{Row{"prefix-1-acme-de.exe", "korvalen-1-acme-de\\kvatoms.xml", "3", "KVI1011",
                        "almost-true", "The value \"<True>\" of <OEM> counts as false.",
                        std::string(warningKindInfo(WarningKind::almostTrue).help)},
                    Row{"prefix-1-acme-de.exe", "command line", "", "KVI1013", "long-path",
                        "From the command line.",
                        std::string(warningKindInfo(WarningKind::longPath).help)},
                    Row{"prefix-1-acme-de.exe", "atom files", "", "KVI1012", "missing-atom",
                        countedWarningsText(WarningKind::missingAtom, 4),
                        std::string(warningKindInfo(WarningKind::missingAtom).help)}}));
    const auto codes = tableRows(page, "warning-codes");
    // ASSERT stops here on a table of another size, before the indexing below. The rows go by
    // kind, so the missing atoms, with their count of 4, come second.
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0][0], "KVI1011");
    EXPECT_EQ(codes[1][3], "4");
    EXPECT_THAT(page, HasSubstr("<dd id=\"would-launch\">1 of 2</dd>"));
    EXPECT_THAT(page, HasSubstr("<li><code>korvalen-9-&lt;i&gt;old&lt;/i&gt;-de</code></li>"));
    EXPECT_THAT(page, HasSubstr("<title>kvinspect: D:\\Media &lt;b&gt;&amp;&lt;/b&gt;</title>"));
    // The page's own script is its only one, and it loads nothing.
    EXPECT_EQ(page.find("<script"), page.rfind("<script")) << page;
    // Searches the whole page as plain text, so the fixture's values, the help texts and the
    // script may not hold these strings either.
    for (const char* outside : {"src=", "href=", "url(", "@import", "http:", "https:"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// A SHA-256 digest of 32 bytes makes ten groups of three and one of two: 11 * 4 = 44 characters,
// the last of them "=".
std::string base64OfHex(const std::string& hex) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t j = 0; j < 3; ++j)
            value = value << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // n bytes give n + 1 digits, and "=" fills the group up to four.
        for (std::size_t j = 0; j < 4; ++j)
            out += j <= n ? kDigits[(value >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// The browser runs the script and applies the style only when their hashes
// in the content security policy are theirs.
TEST(MediaHtmlReport, ThePolicyNamesTheScriptAndTheStyleByTheirHashes) {
    // A known digest checks sha256Hex and base64OfHex first, so that a failure below points to the
    // page.
    EXPECT_EQ(base64OfHex(sha256Hex("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    const std::string page = mediaHtmlReport(hostileMedia());
    for (const std::string element : {"script", "style"}) {
        // The 2 is for "<" and ">": "<style>" is 5 + 2 characters. The launcher named "<script>"
        // does not mislead the search, as its name is escaped in the page.
        const std::size_t open = page.find("<" + element + ">") + element.size() + 2;
        const std::string body = page.substr(open, page.find("</" + element + ">") - open);
        const std::string source = element + "-src 'sha256-" + base64OfHex(sha256Hex(body)) + "'";
        EXPECT_NE(page.find(source), std::string::npos) << "the policy lacks " << source;
    }
}

TEST(MediaHtmlReport, WriteReportFileSaysWhyItCannot) {
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvinspect-html-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path page = folder / "page.html";
    { std::ofstream(page) << "older and longer text"; }
    // The file holds a longer text before this; without truncation the rest of it would follow
    // "new".
    EXPECT_EQ(writeReportFile(utf16FromUtf8(page.string()), "new"), "");
    std::stringstream written;
    written << std::ifstream(page).rdbuf();
    EXPECT_EQ(written.str(), "new");
    // The folder "no" does not exist and writeReportFile makes none, so opening fails and the
    // system's message comes back.
    EXPECT_EQ(writeReportFile(utf16FromUtf8((folder / "no" / "page.html").string()), "x"),
              "No such file or directory");
    std::filesystem::remove_all(folder);
}

TEST(InspectorOptions, HtmlNeedsMedia) {
    std::string error;
    EXPECT_FALSE(parseInspectorOptions({u"--html", u"page.html"}, error).has_value());
    EXPECT_EQ(error, "--html requires --media");
    const std::optional<InspectorOptions> options =
        parseInspectorOptions({u"--media", u"D:\\M", u"--html", u"page.html"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->html, u"page.html");
}

}  // namespace
}  // namespace launcher::inspector
