#include "inspector/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "inspector/media.h"
#include "platform/fake_windows.h"

namespace launcher::inspector {
namespace {

TEST(InspectorOptions, SplitTheInspectorsOptionsFromTheLaunchersArguments) {
    const struct {
        std::vector<WideString> given;
        bool json;
        std::optional<WideString> directory;
        std::optional<WideString> launcher;
        std::vector<WideString> arguments;
    } cases[] = {
        {{}, false, {}, {}, {}},
        {{u"--json", u"/oid", u"5"}, true, {}, {}, {u"/oid", u"5"}},
        {{u"--dir=C:\\x", u"--", u"--json"}, false, u"C:\\x", {}, {u"--json"}},
        {{u"--launcher", u"a.exe", u"--dir", u"d", u"x"}, false, u"d", u"a.exe", {u"x"}},
        // The launcher's arguments start at the first one not beginning with "--".
        {{u"/oid", u"--json"}, false, {}, {}, {u"/oid", u"--json"}},
        {{u"--command-line", u"", u""}, false, {}, {}, {u""}},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<InspectorOptions> options = parseInspectorOptions(c.given, error);
        ASSERT_TRUE(options.has_value()) << error;
        EXPECT_EQ(options->json, c.json);
        EXPECT_EQ(options->directory, c.directory);
        EXPECT_EQ(options->launcher, c.launcher);
        EXPECT_EQ(options->arguments, c.arguments);
    }
}

TEST(InspectorOptions, WrongOptionsAreRefused) {
    const struct {
        std::vector<WideString> given;
        const char* error;
    } cases[] = {
        {{u"--launcher"}, "--launcher: 1 required NAME missing"},
        {{u"--launcher="}, "--launcher: 1 required NAME missing"},
        {{u"--launcher", u""}, "--launcher needs a file name"},
        {{u"--bogus"}, "The following argument was not expected: --bogus"},
        {{u"--json=yes"}, "json was given a disallowed flag override"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseInspectorOptions(c.given, error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

TEST(FindLauncher, TakesTheOnlyExeOtherThanTheInspector) {
    EXPECT_EQ(
        findLauncher({u"kvinspect.exe", u"readme.txt", u"prefix-17-acme-de.EXE"}, u"KVINSPECT.exe")
            .name,
        u"prefix-17-acme-de.EXE");
    EXPECT_EQ(findLauncher({u"kvinspect.exe", u".exe", u"setup.exe.txt"}, u"kvinspect.exe").name,
              std::nullopt);
    const LauncherSearch several = findLauncher({u"b.exe", u"a.exe"}, u"");
    EXPECT_EQ(several.name, std::nullopt);
    EXPECT_EQ(several.candidates, (std::vector<WideString>{u"a.exe", u"b.exe"}));
}

// A Windows-like host over the scripted fake.
class TestHost final : public InspectorHost {
public:
    WideString own = u"C:\\Tools\\kvinspect.exe";
    std::map<WideString, std::vector<WideString>> listings;  // the directories that exist
    std::map<WideString, std::vector<WideString>> folders;   // their folders, when any
    FakeWindows windows;
    std::string out;
    std::string err;

    WideString ownPath() override { return own; }
    bool isSeparator(char16_t c) const override { return c == u'\\' || c == u'/'; }
    std::optional<WideString> absoluteDirectory(const WideString& given) override {
        WideString directory = given;
        while (!directory.empty() && directory.back() == u'\\') directory.pop_back();
        if (listings.count(directory) == 0) return std::nullopt;
        return directory;
    }
    std::optional<std::vector<WideString>> fileNames(const WideString& directory) override {
        return listings.at(directory);
    }
    std::optional<std::vector<WideString>> folderNames(const WideString& directory) override {
        return folders[directory];
    }
    FileReader& files() override { return windows; }
    WindowsInterface* system() override { return &windows; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { err += utf8; }
};

const char kManifest[] =
    "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n";

TEST(RunInspector, FindsTheLauncherBesideTheInspector) {
    TestHost host;
    host.listings[u"C:\\Tools"] = {u"kvinspect.exe", u"prefix-17-acme-de.exe", u"notes.txt"};
    host.windows.files[u"C:\\Tools\\korvalen-17-acme-de\\kvatoms.xml"] = kManifest;
    host.windows.files[u"C:\\Tools\\setup\\setup.exe"] = "MZ";

    EXPECT_EQ(runInspector({}, host), 0) << host.err;
    EXPECT_NE(host.out.find("Launcher:      \"C:\\Tools\\prefix-17-acme-de.exe\" (the one .exe in "
                            "the directory)"),
              std::string::npos)
        << host.out;
    EXPECT_NE(host.out.find("Command line:  \"C:\\Tools\\prefix-17-acme-de.exe\"\n"),
              std::string::npos)
        << host.out;
}

TEST(RunInspector, LauncherPathNamesTheDirectoryAndArgumentsReachTheLauncher) {
    TestHost host;
    host.listings[u"C:\\Tools"] = {u"kvinspect.exe"};
    host.listings[u"D:\\Pkg"] = {};
    host.windows.files[u"D:\\Pkg\\korvalen-5-b-c\\kvatoms.xml"] = kManifest;

    EXPECT_EQ(runInspector({u"--json", u"--launcher", u"D:\\Pkg\\x-5-b-c.exe", u"--", u"--json",
                            u"/dp", u"q"},
                           host),
              1);
    EXPECT_TRUE(host.out.starts_with("{\n")) << host.out;
    EXPECT_NE(host.out.find("\"path\": \"D:\\\\Pkg\\\\x-5-b-c.exe\""), std::string::npos)
        << host.out;
    EXPECT_NE(host.out.find("\"commandLine\": \"\\\"D:\\\\Pkg\\\\x-5-b-c.exe\\\" --json /dp q\""),
              std::string::npos)
        << host.out;
    EXPECT_NE(host.out.find("\"failingStage\": \"launch\""), std::string::npos) << host.out;
}

TEST(RunInspector, UsageErrorsEndWithTwo) {
    const struct {
        std::vector<WideString> arguments;
        const char* message;
    } cases[] = {
        {{u"--bogus"}, "was not expected: --bogus"},
        {{u"--dir", u"C:\\Nowhere"}, "\"C:\\Nowhere\" is not a directory"},
        {{u"--dir", u"C:\\Tools", u"--launcher", u"D:\\Pkg\\x.exe"}, "not both"},
        {{u"--dir", u"D:\\Pkg"}, "several .exe files in \"D:\\Pkg\" (\"a.exe\", \"b.exe\")"},
        {{u"--dir", u"E:\\Empty"}, "no .exe file in \"E:\\Empty\""},
        {{u"--media", u"D:\\Pkg", u"--launcher", u"a.exe"}, "--launcher excludes --media"},
        {{u"--media", u"D:\\Pkg", u"--", u"/oid", u"5"}, "runs every launcher without arguments"},
        {{u"--pattern", u"*.exe"}, "--pattern requires --media"},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.listings[u"C:\\Tools"] = {u"kvinspect.exe"};
        host.listings[u"D:\\Pkg"] = {u"a.exe", u"b.exe"};
        host.listings[u"E:\\Empty"] = {u"kvinspect.exe"};
        EXPECT_EQ(runInspector(c.arguments, host), 2);
        EXPECT_NE(host.err.find(c.message), std::string::npos) << host.err;
        EXPECT_TRUE(host.out.empty());
    }
    TestHost host;
    EXPECT_EQ(runInspector({u"--help"}, host), 0);
    EXPECT_TRUE(host.out.find("Usage: kvinspect") != std::string::npos) << host.out;
}

// --- Whole media -------------------------------------------------------------

TEST(MediaLaunchers, FollowTheLaunchersNamingOrAPattern) {
    const std::vector<WideString> names{
        u"prefix-17-acme-de.exe", u"PREFIX-18-ACME-DE.EXE", u"notes.exe",
        u"prefix-17-acme-de.txt", u"x-1-b-c.d.exe",         u"kv-in-sp-ect.exe"};
    EXPECT_EQ(mediaLaunchers(names, std::nullopt, u"KV-IN-SP-ECT.exe"),
              (std::vector<WideString>{u"PREFIX-18-ACME-DE.EXE", u"prefix-17-acme-de.exe",
                                       u"x-1-b-c.d.exe"}));
    EXPECT_EQ(mediaLaunchers(names, u"*.EXE", u"kvinspect.exe").size(), 5u);
    EXPECT_EQ(mediaLaunchers(names, u"prefix-1?-*", u""),
              (std::vector<WideString>{u"PREFIX-18-ACME-DE.EXE", u"prefix-17-acme-de.exe",
                                       u"prefix-17-acme-de.txt"}));
    EXPECT_TRUE(matchesPattern(u"abc", u"a*b*c*"));
    EXPECT_FALSE(matchesPattern(u"abc", u"a*d"));
    EXPECT_FALSE(matchesPattern(u"ab", u"?"));
}

// A media folder: launchers that launch (one through the "-mui" fallback,
// one with a warning), one without a package, one whose manifest names no
// installer, one whose installer is missing, and a package folder that no
// launcher uses.
void layOutMedia(TestHost& host) {
    host.listings[u"D:\\Media"] = {u"prefix-17-acme-de.exe",
                                   u"prefix-17-acme-fr.exe",
                                   u"PREFIX-18-ACME-DE.EXE",
                                   u"prefix-19-acme-de.exe",
                                   u"prefix-20-acme-de.exe",
                                   u"prefix-21-acme-de.exe",
                                   u"notes.exe",
                                   u"readme.txt"};
    host.folders[u"D:\\Media"] = {u"korvalen-17-acme-de",
                                  u"korvalen-17-acme-mui",
                                  u"korvalen-19-acme-de",
                                  u"korvalen-20-acme-de",
                                  u"Korvalen-21-acme-de",
                                  u"korvalen-99-old-de",
                                  u"setup"};
    std::map<WideString, std::string>& files = host.windows.files;
    files[u"D:\\Media\\korvalen-17-acme-de\\kvatoms.xml"] = kManifest;
    files[u"D:\\Media\\korvalen-17-acme-mui\\kvatoms.xml"] = kManifest;
    files[u"D:\\Media\\korvalen-19-acme-de\\kvatoms.xml"] = "<DPCodeName>demo</DPCodeName>\n";
    files[u"D:\\Media\\korvalen-20-acme-de\\kvatoms.xml"] =
        "<InstallerEXE>gone\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n";
    files[u"D:\\Media\\Korvalen-21-acme-de\\kvatoms.xml"] =
        std::string(kManifest) + "<OEM>True</OEM>\n";
    files[u"D:\\Media\\setup\\setup.exe"] = "MZ";
}

TEST(RunInspector, MediaListsEveryLauncherAndTheUnusedPackageFolders) {
    TestHost host;
    layOutMedia(host);
    // The fake opens names exactly; the launcher asks for the lower-case one.
    host.windows.files[u"D:\\Media\\korvalen-21-acme-de\\kvatoms.xml"] =
        host.windows.files[u"D:\\Media\\Korvalen-21-acme-de\\kvatoms.xml"];

    EXPECT_EQ(runInspector({u"--media", u"D:\\Media"}, host), 1) << host.err;
    const std::string& text = host.out;
    using ::testing::ContainsRegex;
    EXPECT_THAT(text, ContainsRegex("\nprefix-17-acme-de.exe +korvalen-17-acme-de +shell +"
                                    "\"setup\\\\setup.exe\" +\"demo\" +installer's exit code\n"));
    EXPECT_THAT(text, ContainsRegex("\nprefix-17-acme-fr.exe +korvalen-17-acme-mui +shell"));
    EXPECT_THAT(text, ContainsRegex("\nPREFIX-18-ACME-DE.EXE +none +none +none .* 1\n"
                                    "  reason: Neither manifest location opens"));
    EXPECT_THAT(text, ContainsRegex("\nprefix-19-acme-de.exe +korvalen-19-acme-de +none .* 1\n"
                                    "  reason: The manifest .* has no <InstallerEXE> line."));
    EXPECT_THAT(text, ContainsRegex("\nprefix-20-acme-de.exe .* 1\n  reason: The installer "));
    EXPECT_THAT(text, ContainsRegex("\n  warning: korvalen-21-acme-de.kvatoms.xml, line 3: The "
                                    "value \"True\" of <OEM>"));
    EXPECT_EQ(text.find("notes.exe"), std::string::npos) << text;
    EXPECT_THAT(text, ContainsRegex("no launcher here resolves to:\n  \"korvalen-99-old-de\"\n\n"));
    EXPECT_NE(text.find("Would launch: 3 of 6 launchers"), std::string::npos) << text;

    TestHost jsonHost;
    layOutMedia(jsonHost);
    EXPECT_EQ(runInspector({u"--media", u"D:\\Media", u"--json"}, jsonHost), 1);
    const nlohmann::json json = nlohmann::json::parse(jsonHost.out);
    ASSERT_EQ(json["launchers"].size(), 6u);
    const nlohmann::json& good = json["launchers"][1];
    EXPECT_EQ(good["name"], "prefix-17-acme-de.exe");
    EXPECT_EQ(good["packageFolder"], "korvalen-17-acme-de");
    EXPECT_EQ(good["route"], "shell");
    EXPECT_EQ(good["installer"], "setup\\setup.exe");
    EXPECT_EQ(good["codeName"], "demo");
    EXPECT_EQ(good["exitStatus"], nullptr);
    EXPECT_EQ(good["exitStatusFrom"], "installer");
    EXPECT_EQ(good["reason"], nullptr);
    const nlohmann::json& missing = json["launchers"][0];
    EXPECT_EQ(missing["name"], "PREFIX-18-ACME-DE.EXE");
    EXPECT_EQ(missing["packageFolder"], nullptr);
    EXPECT_EQ(missing["exitStatus"], 1);
    EXPECT_EQ(missing["exitStatusFrom"], "launcher");
    EXPECT_EQ(missing["failingStage"], "manifestLocation");
    // Without the lower-case copy the fake finds no manifest for 21: its
    // folder is then an orphan too.
    EXPECT_EQ(json["orphanPackageFolders"],
              (nlohmann::json{"Korvalen-21-acme-de", "korvalen-99-old-de"}));
    EXPECT_EQ(json["result"]["everyLauncherWouldLaunch"], false);
}

TEST(RunInspector, MediaStatusIsZeroOnlyWhenEveryLauncherLaunches) {
    // With --strict, an unused package folder counts as a warning, and the
    // status 1 that --strict alone causes is explained.
    const struct {
        std::vector<WideString> arguments;
        std::vector<WideString> folders;  // instead of the media's, when given
        int status;
        const char* note;
    } cases[] = {
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-17-*"}, {}, 0, ""},
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-17-*", u"--strict"},
         {u"korvalen-17-acme-de", u"korvalen-17-acme-mui", u"setup"},
         0,
         ""},
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-17-*", u"--strict"},
         {},
         1,
         "kvinspect: exit status 1: --strict and 4 warnings (4 of them package folders that no "
         "launcher resolves to)\n"},
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-21-*"}, {}, 0, ""},
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-21-*", u"--strict"},
         {u"korvalen-21-acme-de"},
         1,
         "kvinspect: exit status 1: --strict and 1 warning\n"},
        {{u"--media", u"D:\\Media", u"--pattern", u"nothing-*"}, {}, 1, ""},
        {{u"--media", u"D:\\Media", u"--pattern", u"*.exe"}, {}, 1, ""},
    };
    for (const auto& c : cases) {
        TestHost host;
        layOutMedia(host);
        host.windows.files[u"D:\\Media\\korvalen-21-acme-de\\kvatoms.xml"] =
            std::string(kManifest) + "<OEM>True</OEM>\n";
        if (!c.folders.empty()) host.folders[u"D:\\Media"] = c.folders;
        EXPECT_EQ(runInspector(c.arguments, host), c.status) << host.out;
        EXPECT_EQ(host.err, c.note);
    }
}

}  // namespace
}  // namespace launcher::inspector
