// The SARIF logs of --sarif: where their results point, and what the file
// names become as URIs. The logs' form is checked by the SARIF Multitool
// (sarif_check.py).
#include "inspector/sarif_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "inspector/cli.h"
#include "inspector/report.h"
#include "inspector/test_launcher_image.h"
#include "platform/testing/fake_windows.h"

namespace launcher::inspector {
namespace {

using ::testing::HasSubstr;

TEST(FileUri, WritesEachKindOfPathAsAFileUri) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"C:\\Media\\a b\\\xc3\xa9(1)", "file:///C:/Media/a%20b/%C3%A9%281%29/"},
        {"E:", "file:///E:/"},
        {"\\\\server\\share\\m", "file://server/share/m/"},
        {"\\\\?\\C:\\m", "file:///C:/m/"},
        {"\\\\?\\UNC\\server\\share\\m", "file://server/share/m/"},
        {"/media/m#1", "file:///media/m%231/"},
        {"/", "file:///"},
        // ".." goes no higher than the drive or the share.
        {"C:\\m\\..\\..\\x", "file:///C:/x/"},
        {"\\\\server\\share\\..\\x", "file://server/share/x/"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileUri(c.path, true), c.uri) << c.path;
}

// A Windows-like host whose files written are kept.
class SarifHost final : public InspectorHost {
public:
    FakeWindows windows;
    std::string out, err;
    std::map<WideString, std::string> written;
    bool writable = true;

    WideString ownPath() override { return u"C:\\Tools\\kvinspect.exe"; }
    bool isSeparator(char16_t c) const override { return c == u'\\' || c == u'/'; }
    std::optional<WideString> absoluteDirectory(const WideString& given) override { return given; }
    std::optional<std::vector<WideString>> fileNames(const WideString& /*directory*/) override {
        return std::vector<WideString>{u"prefix-17-acme-de - Copy.exe", u"prefix-18-acme-de.exe"};
    }
    std::optional<std::vector<WideString>> folderNames(const WideString& /*directory*/) override {
        return std::vector<WideString>{u"korvalen-17-acme-de - Copy", u"korvalen-99-acme-de"};
    }
    FileReader& files() override { return windows; }
    WindowsInterface* system() override { return &windows; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { err += utf8; }
    bool writeFile(const WideString& path, const std::string& bytes, std::string& why) override {
        if (!writable) {
            why = "Permission denied";
            return false;
        }
        written[path] = bytes;
        return true;
    }
};

Json resultFor(const Json& log, const std::string& ruleId) {
    for (const Json& result : log["runs"][0]["results"])
        if (result["ruleId"] == ruleId) return result;
    ADD_FAILURE() << "no result " << ruleId << " in " << log["runs"][0]["results"].dump(2);
    return Json::object();
}

Json artifactOf(const Json& result) {
    return result["locations"][0]["physicalLocation"]["artifactLocation"];
}

TEST(SarifLog, ResultsNameTheirFileRelativeToTheMediumWithTheLineOrAtItsStart) {
    SarifHost host;
    host.windows.files[u"D:\\My Media\\korvalen-17-acme-de - Copy\\kvatoms.xml"] =
        "<InstallerEXE>setup</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n";
    host.windows.folders.insert(u"D:\\My Media\\setup");
    host.windows.files[u"D:\\My Media\\prefix-17-acme-de - Copy.exe"] = testing::launcherImage();

    EXPECT_EQ(
        runInspector({u"--dir", u"D:\\My Media", u"--launcher", u"prefix-17-acme-de - Copy.exe",
                      u"--sarif", u"out.sarif", u"/dp", u"a b"},
                     host),
        1)
        << host.err;
    ASSERT_EQ(host.written.count(u"out.sarif"), 1u);
    const Json log = Json::parse(host.written[u"out.sarif"]);
    const Json& run = log["runs"][0];
    EXPECT_EQ(run["tool"]["driver"]["version"], inspectorVersion());
    EXPECT_EQ(run["originalUriBaseIds"]["MEDIUM"]["uri"], "file:///D:/My%20Media/");

    // The launcher's file name, as a whole: at its start.
    const Json renamed = resultFor(log, "KVI1021");
    EXPECT_EQ(artifactOf(renamed), Json::parse(R"({"uri": "prefix-17-acme-de%20-%20Copy.exe",
                                                   "uriBaseId": "MEDIUM"})"));
    EXPECT_EQ(renamed["locations"][0]["physicalLocation"]["region"],
              Json::parse(R"({"byteOffset": 0})"));
    // A value from the command line has no file.
    EXPECT_FALSE(resultFor(log, "KVI1020").contains("locations"));
    // The outcome, an error, is the launcher's, with its reason.
    const Json outcome = resultFor(log, "KVL0010");
    EXPECT_EQ(outcome["level"], "error");
    EXPECT_THAT(outcome["message"]["text"].get<std::string>(),
                HasSubstr("is a folder, not a program"));
    EXPECT_EQ(artifactOf(outcome)["uri"], "prefix-17-acme-de%20-%20Copy.exe");
    // Each result's rule is the one at its index.
    for (const Json& result : run["results"])
        EXPECT_EQ(run["tool"]["driver"]["rules"][result["ruleIndex"].get<std::size_t>()]["id"],
                  result["ruleId"]);
}

TEST(SarifLog, AMediumsResultsNameTheirLauncherAndALineItsPlace) {
    SarifHost host;
    host.windows.files[u"D:\\M\\korvalen-18-acme-de\\kvatoms.xml"] =
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n"
        "<atom>..\\..\\far\\x.xml</atom>\n";
    host.windows.files[u"D:\\M\\setup\\setup.exe"] = "MZ";
    // The fake opens the path as written.
    host.windows.files[u"D:\\M\\setup\\..\\..\\far\\x.xml"] = "<requirescurrentusercredentials>";
    host.windows.files[u"D:\\M\\prefix-18-acme-de.exe"] = testing::launcherImage();

    EXPECT_EQ(runInspector({u"--media", u"D:\\M", u"-q", u"--sarif", u"m.sarif"}, host), 1);
    const Json log = Json::parse(host.written.at(u"m.sarif"));
    // An atom file outside the medium has an absolute URI.
    const Json misspelt = resultFor(log, "KVI1003");
    EXPECT_EQ(artifactOf(misspelt), Json::parse(R"({"uri": "file:///D:/far/x.xml"})"));
    EXPECT_EQ(misspelt["locations"][0]["physicalLocation"]["region"]["startLine"], 1);
    EXPECT_EQ(misspelt["properties"]["launcher"], "prefix-18-acme-de.exe");
    EXPECT_EQ(resultFor(log, "KVL0005")["properties"]["launcher"], "prefix-17-acme-de - Copy.exe");
    EXPECT_EQ(log["runs"][0]["properties"]["orphanPackageFolders"],
              Json::parse(R"(["korvalen-17-acme-de - Copy", "korvalen-99-acme-de"])"));
}

TEST(SarifLog, ALogThatCannotBeWrittenEndsWithTwoAndSaysWhy) {
    SarifHost host;
    host.writable = false;
    EXPECT_EQ(runInspector({u"--media", u"D:\\M", u"--sarif", u"x\\m.sarif"}, host), 2);
    EXPECT_EQ(host.err,
              "kvinspect: cannot write the SARIF log \"x\\m.sarif\": Permission denied\n");
    std::string error;
    EXPECT_FALSE(parseInspectorOptions({u"--sarif", u""}, error));
    EXPECT_EQ(error, "--sarif needs a file name");
    EXPECT_FALSE(parseInspectorOptions({u"--trace-check", u"--sarif", u"a"}, error));
}

}  // namespace
}  // namespace launcher::inspector
