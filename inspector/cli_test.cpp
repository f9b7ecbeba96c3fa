#include "inspector/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "inspector/media.h"
#include "inspector/report.h"
#include "inspector/test_launcher_image.h"
#include "inspector/test_problem_matchers.h"
#include "inspector/test_utf16.h"
#include "platform/testing/fake_windows.h"
#include "platform/utf8.h"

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
class TestHost : public InspectorHost {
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
        if (unlistable.count(directory) != 0) return std::nullopt;
        return listings.at(directory);
    }
    std::string listingFailure() const override { return "Permission denied"; }
    std::set<WideString> unlistable;  // directories that exist but do not list
    std::optional<std::vector<WideString>> folderNames(const WideString& directory) override {
        return folders[directory];
    }
    FileReader& files() override { return windows; }
    WindowsInterface* system() override { return &windows; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { err += utf8; }
    std::optional<WideString> environmentValue(const char16_t* name) override {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::size_t> outputTerminalColumns() override { return terminal; }
    std::map<WideString, WideString> environment;
    std::optional<std::size_t> terminal;  // standard output is a terminal this wide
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

// A path that cannot run as the launcher starts nothing, whatever its package
// holds; a name that is not there is inspected as the launcher it would be.
TEST(RunInspector, ALauncherThatCannotRunWouldNotLaunch) {
    const struct {
        const char* state;
        int status;
        const char* reason;  // nullptr: would launch
    } cases[] = {
        {"missing", 0, nullptr},
        {"launcher", 0, nullptr},
        {"folder", 1, "The path is a folder, so Windows does not run it as the launcher"},
        {"unreadable", 1, "The file cannot be read (error 5), so Windows does not run it"},
        {"empty", 1,
         "The file is empty (0 bytes), so Windows does not run it as the launcher: "
         "\"D:\\Pkg\\prefix-17-acme-de.exe\" starts nothing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        TestHost host;
        host.listings[u"D:\\Pkg"] = {};
        host.windows.files[u"D:\\Pkg\\korvalen-17-acme-de\\kvatoms.xml"] = kManifest;
        host.windows.files[u"D:\\Pkg\\setup\\setup.exe"] = "MZ";
        const WideString launcher = u"D:\\Pkg\\prefix-17-acme-de.exe";
        const std::string state = c.state;
        if (state == "launcher") host.windows.files[launcher] = testing::launcherImage();
        if (state == "folder") host.windows.folders.insert(launcher);
        if (state == "unreadable") host.windows.openErrors[launcher] = {kErrorAccessDenied, false};
        if (state == "empty") host.windows.files[launcher] = "";

        EXPECT_EQ(runInspector({u"--launcher", launcher}, host), c.status) << host.out;
        if (c.reason == nullptr) {
            EXPECT_THAT(host.out, ::testing::HasSubstr("Exit status: the installer's exit code"));
        } else {
            EXPECT_THAT(host.out, ::testing::HasSubstr("Exit status: 1, at stage 1"));
            EXPECT_THAT(host.out,
                        ::testing::HasSubstr("Reason: KVL0014: " + std::string(c.reason)));
        }
    }
}

// A directory that does not list says why; it is no mistake in the usage.
TEST(RunInspector, ADirectoryThatDoesNotListSaysWhy) {
    for (const std::vector<WideString>& arguments :
         {std::vector<WideString>{u"--media", u"D:\\Locked"}, {u"--dir", u"D:\\Locked"}}) {
        TestHost host;
        host.listings[u"D:\\Locked"] = {};
        host.unlistable.insert(u"D:\\Locked");
        EXPECT_EQ(runInspector(arguments, host), 2);
        EXPECT_EQ(host.err, "kvinspect: cannot list \"D:\\Locked\": Permission denied\n");
    }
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

TEST(RunInspector, HelpGivesBothFormsAndTheExitStatusesWithoutOptionRules) {
    TestHost host;
    EXPECT_EQ(runInspector({u"--help"}, host), 0);
    EXPECT_THAT(host.out,
                ::testing::HasSubstr("Usage: kvinspect [OPTIONS] [--] [LAUNCHER-ARGS...]\n"
                                     "  or:  kvinspect --media DIR "));
    for (const char* noise : {"Excludes", "Needs"})
        EXPECT_THAT(host.out, ::testing::Not(::testing::HasSubstr(noise)));
    for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  with --strict"})
        EXPECT_THAT(host.out, ::testing::HasSubstr(status));
}

// --quiet: the verdict in one line on standard output, nothing else, and the
// same exit status as the full report.
TEST(RunInspector, QuietGivesOnlyTheVerdict) {
    const struct {
        std::vector<WideString> arguments;
        std::string manifest;
        int status;
        const char* out;
    } cases[] = {
        {{u"-q"}, kManifest, 0, "would launch (no warnings)\n"},
        {{u"--quiet", u"--strict"}, kManifest, 0, "would launch (no warnings)\n"},
        {{u"-q", u"--strict"},
         std::string(kManifest) + "<OEM>yes</OEM>\n",
         3,
         "would launch (1 warning)\n"},
        {{u"-q"},
         "<DPCodeName>demo</DPCodeName>\n",
         1,
         "would end with 1 at stage 7 (required fields, no warnings): KVL0006: The manifest "
         "\"korvalen-17-acme-de\\kvatoms.xml\" has no <InstallerEXE> line.\n"},
        // After the launcher's first argument, -q is the launcher's.
        {{u"/dp", u"x", u"-q"}, kManifest, 0, nullptr},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.listings[u"C:\\Tools"] = {u"kvinspect.exe", u"prefix-17-acme-de.exe"};
        host.windows.files[u"C:\\Tools\\korvalen-17-acme-de\\kvatoms.xml"] = c.manifest;
        host.windows.files[u"C:\\Tools\\setup\\setup.exe"] = "MZ";
        EXPECT_EQ(runInspector(c.arguments, host), c.status) << host.out;
        if (c.out != nullptr)
            EXPECT_EQ(host.out, c.out);
        else
            EXPECT_THAT(host.out, ::testing::HasSubstr("Stage 9, launch:"));
        EXPECT_EQ(host.err, "");
    }
    TestHost both;
    EXPECT_EQ(runInspector({u"-q", u"--json"}, both), 2);
    EXPECT_THAT(both.err, ::testing::HasSubstr("--json excludes --quiet"));
}

// An un-renamed kvlaunch.exe, or any name that does not carry the package,
// started without /oid: it must be renamed, and the package folders beside
// it say what to.
TEST(RunInspector, ALauncherWhoseNameGivesNoPackageIsToldHowToNameIt) {
    const struct {
        WideString launcher;
        std::vector<WideString> folders;
        std::vector<WideString> arguments;
        const char* words;  // in the warning; nullptr: no such warning
    } cases[] = {
        {u"kvlaunch.exe",
         {u"korvalen-17-acme-de", u"Korvalen-17-acme-mui", u"setup"},
         {},
         "the package folders beside it are \"Korvalen-17-acme-mui\" (prefix-17-acme-<locale>.exe, "
         "a launcher for each locale it serves), \"korvalen-17-acme-de\" (prefix-17-acme-de.exe)."},
        {u"prefix-17-acme.exe", {u"setup"}, {}, "there is no korvalen-* package folder beside it."},
        {u"kvlaunch.exe", {u"korvalen-17-acme-de"}, {u"/oid", u"17"}, nullptr},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.listings[u"D:\\Pkg"] = {c.launcher};
        host.folders[u"D:\\Pkg"] = c.folders;
        std::vector<WideString> arguments{u"--json", u"--dir", u"D:\\Pkg", u"--"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(runInspector(arguments, host), 1);
        const nlohmann::json document = nlohmann::json::parse(host.out);
        const nlohmann::json& stage = document["fileNameParameters"];
        const nlohmann::json warnings =
            stage.is_null() ? nlohmann::json::array() : stage["warnings"];
        if (c.words == nullptr) {
            EXPECT_TRUE(warnings.empty()) << warnings.dump(1);
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << document.dump(1);
        EXPECT_EQ(warnings[0]["kind"], "unnamed-launcher");
        EXPECT_EQ(warnings[0]["file"], toUtf8(c.launcher));
        EXPECT_THAT(warnings[0]["message"].get<std::string>(),
                    ::testing::HasSubstr("does not follow prefix-oid-brand-locale.exe and no "
                                         "\"/oid\" was given"));
        EXPECT_THAT(warnings[0]["message"].get<std::string>(), ::testing::HasSubstr(c.words));
    }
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
    using ::testing::HasSubstr;
    EXPECT_THAT(text, ContainsRegex("\nprefix-17-acme-de.exe +korvalen-17-acme-de +shell +"
                                    "\"setup\\\\setup.exe\" +\"demo\" +\" /dp demo /locale de "
                                    "\\.\\.\\\\korvalen-17-acme-de\\\\kvatoms.xml\" +"
                                    "installer's exit code\n"));
    EXPECT_THAT(text, ContainsRegex("\nprefix-17-acme-fr.exe +korvalen-17-acme-mui +shell"));
    EXPECT_THAT(text, ContainsRegex("\nPREFIX-18-ACME-DE.EXE +none +none +none .* 1\n"
                                    "  reason: KVL0005: Neither manifest location opens"));
    EXPECT_THAT(text,
                ContainsRegex("\nprefix-19-acme-de.exe +korvalen-19-acme-de +none .* 1\n"
                              "  reason: KVL0006: The manifest .* has no <InstallerEXE> line."));
    EXPECT_THAT(text,
                ContainsRegex("\nprefix-20-acme-de.exe .* 1\n  reason: KVL0011: The installer "));
    EXPECT_THAT(text, HasSubstr("\nD:\\Media\\korvalen-21-acme-de\\kvatoms.xml(3): warning "
                                "KVI1011: almost-true: The value \"True\" of <OEM>"));
    EXPECT_NE(testing::expectMatchersReadEveryWarning(text), 0u);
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
    EXPECT_EQ(good["arguments"], " /dp demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
    const nlohmann::json& missing = json["launchers"][0];
    EXPECT_EQ(missing["name"], "PREFIX-18-ACME-DE.EXE");
    EXPECT_EQ(missing["packageFolder"], nullptr);
    EXPECT_EQ(missing["exitStatus"], 1);
    EXPECT_EQ(missing["exitStatusFrom"], "launcher");
    EXPECT_EQ(missing["failingStage"], "manifestLocation");
    EXPECT_EQ(missing["arguments"], nullptr);
    // Without the lower-case copy the fake finds no manifest for 21: its
    // folder is then an orphan too.
    EXPECT_EQ(json["orphanPackageFolders"],
              (nlohmann::json{"Korvalen-21-acme-de", "korvalen-99-old-de"}));
    EXPECT_EQ(json["result"]["everyLauncherWouldLaunch"], false);
}

// A launcher copied without being renamed gives no row, but the report
// names it and how to name it; a program that is not the launcher, and one
// that a pattern runs as a row, are not named again.
TEST(RunInspector, MediaNamesALauncherCopiedWithoutBeingRenamed) {
    const auto layOut = [](TestHost& host) {
        host.listings[u"D:\\Media"] = {u"kvlaunch.exe", u"tool.exe", u"KVLAUNCH.txt"};
        host.folders[u"D:\\Media"] = {u"korvalen-17-acme-de", u"setup"};
        host.windows.files[u"D:\\Media\\kvlaunch.exe"] = testing::launcherImage();
        host.windows.files[u"D:\\Media\\tool.exe"] = "MZ";
        host.windows.files[u"D:\\Media\\KVLAUNCH.txt"] = testing::launcherImage();
    };
    TestHost host;
    layOut(host);

    EXPECT_EQ(runInspector({u"--media", u"D:\\Media"}, host), 1);
    EXPECT_THAT(host.out,
                ::testing::HasSubstr(
                    "(no launcher)\n\nLauncher programs whose file name gives no package, which "
                    "no row runs:\nD:\\Media\\kvlaunch.exe: warning KVI1022: unnamed-launcher: "
                    "The file name \"kvlaunch.exe\" does not follow prefix-oid-brand-locale.exe"));
    EXPECT_THAT(host.out, ::testing::HasSubstr("the package folders beside it are "
                                               "\"korvalen-17-acme-de\" (prefix-17-acme-de.exe)."));
    EXPECT_EQ(host.out.find("tool.exe"), std::string::npos) << host.out;
    EXPECT_EQ(host.out.find("KVLAUNCH.txt"), std::string::npos) << host.out;
    EXPECT_THAT(host.out, ::testing::HasSubstr("launchers; warnings: 1;"));

    TestHost json;
    layOut(json);
    EXPECT_EQ(runInspector({u"--media", u"D:\\Media", u"--json"}, json), 1);
    const nlohmann::json document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["unnamedLaunchers"].size(), 1u) << json.out;
    EXPECT_EQ(document["unnamedLaunchers"][0]["name"], "kvlaunch.exe");
    EXPECT_EQ(document["unnamedLaunchers"][0]["warnings"][0]["kind"], "unnamed-launcher");
    EXPECT_EQ(document["result"]["warningCount"], 1);

    // A pattern that takes it runs it as a row, which carries the warning.
    TestHost pattern;
    layOut(pattern);
    EXPECT_EQ(
        runInspector({u"--media", u"D:\\Media", u"--json", u"--pattern", u"kv*.exe"}, pattern), 1);
    const nlohmann::json rows = nlohmann::json::parse(pattern.out);
    EXPECT_EQ(rows["unnamedLaunchers"], nlohmann::json::array());
    ASSERT_EQ(rows["launchers"].size(), 1u);
    EXPECT_EQ(rows["launchers"][0]["warnings"][0]["kind"], "unnamed-launcher");
}

// Launchers that share a manifest and atom files: the dry runs open them as
// each launcher would, and the inspector's own checks (its byte checks among
// them) read nothing again, yet warn on each row as before. A file read only
// part way by the dry run (a 0x1A ends it) is read once more, for the first
// row alone.
TEST(RunInspector, MediaChecksReadWhatTheDryRunsReadOnce) {
    TestHost host;
    const WideString media = u"D:\\Media";
    host.listings[media] = {u"prefix-5-acme-de.exe", u"prefix-5-acme-fr.exe"};
    host.folders[media] = {u"korvalen-5-acme-mui", u"setup"};
    const WideString manifest = media + u"\\korvalen-5-acme-mui\\kvatoms.xml";
    const WideString core = media + u"\\setup\\core.xml";
    const WideString docs = media + u"\\setup\\docs.xml";
    host.windows.files[media + u"\\prefix-5-acme-de.exe"] = testing::launcherImage();
    host.windows.files[media + u"\\prefix-5-acme-fr.exe"] = testing::launcherImage();
    host.windows.files[media + u"\\setup\\setup.exe"] = "installer";
    const char manifestBytes[] =
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n"
        "<atom>core.xml</atom>\n<atom>docs.xml</atom>\n<!-- a \0 -->\n";
    host.windows.files[manifest] = std::string(manifestBytes, sizeof manifestBytes - 1);
    host.windows.files[core] =
        "<RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\n";
    host.windows.files[docs] = "<x/>\n\x1A<RequiresCurrentUserCredentials>true<\n";

    EXPECT_EQ(runInspector({u"--media", media, u"--json"}, host), 0) << host.err;
    const nlohmann::json json = nlohmann::json::parse(host.out);
    ASSERT_EQ(json["launchers"].size(), 2u);
    for (const nlohmann::json& row : json["launchers"]) {
        std::vector<std::string> kinds;
        for (const nlohmann::json& warning : row["warnings"]) kinds.push_back(warning["kind"]);
        EXPECT_EQ(kinds, (std::vector<std::string>{"nul-byte", "end-of-file-byte"})) << row;
    }
    std::map<std::string, std::size_t> opens;
    for (const FakeCall& call : host.windows.calls)
        if (call.name == "openFileForReading") ++opens[call.args.at(0)];
    // Each launcher's own: its manifest, both atom files, the installer.
    EXPECT_EQ(opens[toUtf8(manifest)], 2u);
    EXPECT_EQ(opens[toUtf8(core)], 2u);
    EXPECT_EQ(opens[toUtf8(docs)], 3u);

    // What the shared files hold is found once and held once: both rows
    // list the same warnings, not copies of their text.
    const MediaReport report =
        explainMedia(media, {u"prefix-5-acme-de.exe", u"prefix-5-acme-fr.exe"}, host.folders[media],
                     host.windows, nullptr);
    const std::vector<const Warning*> de = report.launchers.at(0).explanation.warnings();
    const std::vector<const Warning*> fr = report.launchers.at(1).explanation.warnings();
    ASSERT_EQ(de.size(), 2u);
    ASSERT_EQ(fr.size(), 2u);
    for (std::size_t i = 0; i < de.size(); ++i) EXPECT_EQ(&de[i]->message(), &fr[i]->message());
}

// The table's columns line up on the screen: a brand with a letter of two
// bytes, one with a combining mark and one of wide characters take the
// columns they are shown in. Each row also carries the argument string.
TEST(RunInspector, MediaTableLinesUpByDisplayedWidth) {
    TestHost host;
    const std::vector<WideString> brands{u"acme", u"B\u00E4ckerei", u"Ba\u0308ckerei",
                                         u"\u65E5\u672C"};
    for (const WideString& brand : brands) {
        host.listings[u"D:\\Media"].push_back(u"prefix-17-" + brand + u"-de.exe");
        host.folders[u"D:\\Media"].push_back(u"korvalen-17-" + brand + u"-de");
        host.windows.files[u"D:\\Media\\korvalen-17-" + brand + u"-de\\kvatoms.xml"] = kManifest;
    }
    host.windows.files[u"D:\\Media\\setup\\setup.exe"] = "MZ";
    EXPECT_EQ(runInspector({u"--media", u"D:\\Media"}, host), 0) << host.out;

    // The columns these few characters are shown in, counted here on their own.
    const auto shown = [](const std::string& utf8) {
        std::size_t columns = 0;
        const WideString text = utf16FromUtf8(utf8);
        for (const char16_t c : text) columns += c == u'\u0308' ? 0 : c >= u'\u4E00' ? 2 : 1;
        return columns;
    };
    std::vector<std::string> rows;
    std::istringstream lines(host.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("prefix-") || line.starts_with("launcher ")) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << host.out;
    std::set<std::size_t> packageColumn, argumentsColumn, statusColumn;
    for (const std::string& row : rows) {
        const bool header = row.starts_with("launcher ");
        packageColumn.insert(shown(row.substr(0, row.find(header ? "package" : "korvalen-"))));
        argumentsColumn.insert(shown(row.substr(0, row.find(header ? "arguments" : "\" /dp"))));
        statusColumn.insert(shown(row.substr(0, row.find(header ? "exit status" : "installer's"))));
    }
    // "prefix-17-B\u00E4ckerei-de.exe" is 25 columns wide, then two spaces.
    EXPECT_EQ(packageColumn, std::set<std::size_t>{27}) << host.out;
    EXPECT_EQ(argumentsColumn.size(), 1u) << host.out;
    EXPECT_EQ(statusColumn.size(), 1u) << host.out;

    TestHost json;
    json.listings = host.listings;
    json.folders = host.folders;
    json.windows.files = host.windows.files;
    EXPECT_EQ(runInspector({u"--media", u"D:\\Media", u"--json"}, json), 0);
    const nlohmann::json document = nlohmann::json::parse(json.out);
    const auto& launchers = document["launchers"];
    const auto row = std::find_if(launchers.begin(), launchers.end(), [](const auto& launcher) {
        return launcher["name"] == "prefix-17-acme-de.exe";
    });
    ASSERT_NE(row, launchers.end()) << json.out;
    EXPECT_EQ((*row)["arguments"], " /dp demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
}

// On a terminal the table fits its width, COLUMNS first: the argument
// strings leave the table for a line of their own under each row, written
// as they can be pasted; where the table is still too wide, each launcher
// gets a block. To a file or a pipe the table stays as scripts read it,
// whatever COLUMNS says.
TEST(RunInspector, MediaTableFitsTheTerminal) {
    const char* pasted =
        "  arguments:  /dp de\"mo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml\n";
    const char* quoted = " +\" /dp de\\{U\\+0022\\}mo /locale de .*\" +installer's exit code\n";
    const struct {
        std::optional<std::size_t> terminal;
        const char* columns;  // COLUMNS, when set
        const char* shape;    // "table", "rows" (a table without arguments), "blocks"
    } cases[] = {
        {std::nullopt, "40", "table"}, {200, nullptr, "rows"},
        {0, "abc", "blocks"},  // neither says: 80 columns, narrower than the rows
        {200, "40", "blocks"},         {40, nullptr, "blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        TestHost host;
        host.listings[u"D:\\Media"] = {u"prefix-17-acme-de.exe", u"prefix-18-acme-de.exe"};
        host.folders[u"D:\\Media"] = {u"korvalen-17-acme-de"};
        host.windows.files[u"D:\\Media\\korvalen-17-acme-de\\kvatoms.xml"] =
            "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>de\"mo</DPCodeName>\n";
        host.windows.files[u"D:\\Media\\setup\\setup.exe"] = "MZ";
        host.terminal = c.terminal;
        if (c.columns != nullptr) host.environment[u"COLUMNS"] = utf16FromUtf8(c.columns);
        EXPECT_EQ(runInspector({u"--media", u"D:\\Media"}, host), 1);
        const std::string& text = host.out;
        using ::testing::ContainsRegex;
        using ::testing::HasSubstr;
        const std::string shape = c.shape;
        if (shape == "table") {
            EXPECT_THAT(text, ContainsRegex("\nlauncher  .* +arguments +exit status\n"));
            EXPECT_THAT(text, ContainsRegex(std::string("\nprefix-17-acme-de.exe .*") + quoted));
            EXPECT_EQ(text.find("  arguments:"), std::string::npos) << text;
        } else if (shape == "rows") {
            EXPECT_THAT(text, ContainsRegex("\nlauncher  .* +code name +exit status\n"));
            EXPECT_THAT(text, ContainsRegex("\nprefix-17-acme-de.exe +korvalen-17-acme-de +shell +"
                                            "\"setup\\\\setup.exe\" +\"de\\{U\\+0022\\}mo\" +"
                                            "installer's exit code\n"));
            EXPECT_THAT(text, HasSubstr(std::string("installer's exit code\n") + pasted));
            // A row that would not launch has no argument string to show.
            EXPECT_THAT(text, ContainsRegex("\nprefix-18-acme-de.exe .* 1\n  reason: KVL0005"));
        } else {
            EXPECT_EQ(text.find("launcher  "), std::string::npos) << text;
            EXPECT_THAT(text, HasSubstr("\nprefix-17-acme-de.exe\n  package folder:  "
                                        "korvalen-17-acme-de\n  route:           shell\n"));
            EXPECT_THAT(text,
                        HasSubstr("\n  arguments:        /dp de\"mo /locale de ..\\korvalen-17-"
                                  "acme-de\\kvatoms.xml\n  exit status:     installer's exit "
                                  "code\n\nprefix-18-acme-de.exe\n"));
            EXPECT_THAT(text, HasSubstr("\n  arguments:       none\n  exit status:     1\n"
                                        "  reason: KVL0005"));
        }
        EXPECT_THAT(text, HasSubstr("\nWould launch: 1 of 2 launchers"));
    }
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
         3,
         "kvinspect: exit status 3: --strict and 4 warnings (4 of them package folders that no "
         "launcher resolves to)\n"},
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-21-*"}, {}, 0, ""},
        {{u"--media", u"D:\\Media", u"--pattern", u"prefix-21-*", u"--strict"},
         {u"korvalen-21-acme-de"},
         3,
         "kvinspect: exit status 3: --strict and 1 warning\n"},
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

// --- Mistakes that ship ------------------------------------------------------

std::string manifestWith(const std::string& installer, const std::string& codeName = "demo",
                         const std::string& atoms = "") {
    return "<?xml version=\"1.0\"?>\n<kvatoms>\n  <InstallerEXE>" + installer +
           "</InstallerEXE>\n  <DPCodeName>" + codeName + "</DPCodeName>\n" + atoms +
           "</kvatoms>\n";
}

// One media folder holding a clean package and, beside it, one package per
// mistake: each launcher's warnings are exactly the one its mistake calls for,
// and none where there is no mistake.
TEST(RunInspector, MediaWarnsOncePerMistakeAndNeverOnACleanPackage) {
    const std::string clean = manifestWith("setup\\setup.exe", "demo", "  <atom>core.xml</atom>\n");
    const std::string image = testing::launcherImage();
    const struct Case {
        const char* mistake;
        std::u16string_view launcher;
        std::string launcherBytes;
        std::u16string_view folder;  // its package folder
        std::string manifest;
        std::vector<const char*> kinds;
        const char* words;   // in the (one) warning's message
        const char* reason;  // in the row's reason when the row ends with 1
    } cases[] = {
        {"none", u"prefix-40-acme-de.exe", image, u"korvalen-40-acme-de", clean, {}, "", ""},
        {"none: an XML declaration after a byte-order mark",
         u"prefix-41-acme-de.exe",
         image,
         u"korvalen-41-acme-de",
         "\xEF\xBB\xBF" + clean,
         {},
         "",
         ""},
        {"none: a copy's prefix is ignored",
         u"Copy of prefix-42-acme-de.exe",
         image,
         u"korvalen-42-acme-de",
         clean,
         {},
         "",
         ""},
        {"renamed by a browser",
         u"prefix-43-acme-de (1).exe",
         image,
         u"korvalen-43-acme-mui",
         clean,
         {"renamed-launcher"},
         "meant to be \"prefix-43-acme-de.exe\"",
         ""},
        {"renamed by Explorer",
         u"prefix-44-acme-de - Copy (2).exe",
         image,
         u"korvalen-44-acme-mui",
         clean,
         {"renamed-launcher"},
         "locale \"de - Copy (2)\" from it; it was most likely meant to be "
         "\"prefix-44-acme-de.exe\"",
         ""},
        {"a code name with a space",
         u"prefix-45-acme-de.exe",
         image,
         u"korvalen-45-acme-de",
         manifestWith("setup\\setup.exe", "acme demo"),
         {"value-with-space"},
         "The \"/dp\" value \"acme demo\" holds white space",
         ""},
        {"an empty file",
         u"prefix-46-acme-de.exe",
         "",
         u"korvalen-46-acme-de",
         clean,
         {"not-a-launcher"},
         "is empty",
         "so Windows does not run it as the launcher"},
        {"a saved web page",
         u"prefix-47-acme-de.exe",
         "<!DOCTYPE html>\n<html>",
         u"korvalen-47-acme-de",
         clean,
         {"not-a-launcher"},
         "is no Windows program",
         "so Windows does not run it as the launcher"},
        {"a cut-off copy",
         u"prefix-48-acme-de.exe",
         image.substr(0, 700),
         u"korvalen-48-acme-de",
         clean,
         {"not-a-launcher"},
         "shorter than the 1024 its headers describe",
         "so Windows does not run it as the launcher"},
        {"a forward slash",
         u"prefix-49-acme-de.exe",
         image,
         u"korvalen-49-acme-de",
         manifestWith("setup/setup.exe", "demo",
                      "  <atom>core.xml</atom>\n  <atom>user.xml</atom>\n"),
         {"forward-slash"},
         "where \"core.xml\", \"user.xml\" do not open, and the "
         "<RequiresCurrentUserCredentials>true of \"user.xml\" is lost",
         ""},
        {"a forward slash, and an atom with white space that opens beside the installer",
         u"prefix-57-acme-de.exe",
         image,
         u"korvalen-57-acme-de",
         manifestWith("setup/setup.exe", "demo", "  <atom> spaced.xml</atom>\n"),
         {"forward-slash"},
         "where \" spaced.xml\" does not open",
         ""},
        {"an absolute installer path",
         u"prefix-50-acme-de.exe",
         image,
         u"korvalen-50-acme-de",
         manifestWith("C:\\setup\\setup.exe"),
         {"absolute-path"},
         "giving \"D:\\Media\\C:\\setup\\setup.exe\"",
         "does not open as a file"},
        {"spaces around the installer path",
         u"prefix-51-acme-de.exe",
         image,
         u"korvalen-51-acme-de",
         manifestWith(" setup\\setup.exe "),
         {"padded-value"},
         "\" setup\\setup.exe \" has white space around it",
         "does not open as a file"},
        {"spaces around an atom",
         u"prefix-52-acme-de.exe",
         image,
         u"korvalen-52-acme-de",
         manifestWith("setup\\setup.exe", "demo", "  <atom>core.xml </atom>\n"),
         {"padded-value"},
         "The atom \"core.xml \" has white space around it",
         ""},
        {"a tag in the wrong letter case",
         u"prefix-53-acme-de.exe",
         image,
         u"korvalen-53-acme-de",
         "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodename>demo</DPCodename>\n",
         {"tag-misspelt"},
         "differs from <DPCodeName> only in letter case",
         "has no <DPCodeName> line that counts: line 2 has <DPCodename>"},
        {"a tag one letter off",
         u"prefix-54-acme-de.exe",
         image,
         u"korvalen-54-acme-de",
         "<InstalerEXE>setup\\setup.exe</InstalerEXE>\n<DPCodeName>demo</DPCodeName>\n",
         {"tag-misspelt"},
         "<InstalerEXE> is not a tag the launcher reads",
         "has no <InstallerEXE> line that counts: line 1 has <InstalerEXE>, which differs from "
         "<InstallerEXE> by one character"},
        {"a byte-order mark before the first tag",
         u"prefix-55-acme-de.exe",
         image,
         u"korvalen-55-acme-de",
         "\xEF\xBB\xBF<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>d</DPCodeName>\n",
         {"byte-order-mark"},
         "three characters before <InstallerEXE>, so line 1 does not count",
         "has no <InstallerEXE> line that counts: line 1 holds it behind a UTF-8 byte-order mark"},
        {"a UTF-16 atom file",
         u"prefix-56-acme-de.exe",
         image,
         u"korvalen-56-acme-de",
         manifestWith("setup\\setup.exe", "demo", "  <atom>wide.xml</atom>\n"),
         {"utf-16"},
         "its <RequiresCurrentUserCredentials>true is lost",
         ""},
    };

    TestHost host;
    std::vector<WideString>& names = host.listings[u"D:\\Media"];
    std::vector<WideString>& folders = host.folders[u"D:\\Media"];
    std::map<WideString, std::string>& files = host.windows.files;
    files[u"D:\\Media\\setup\\setup.exe"] = image;
    // Windows opens a path written with "/" too; the fake opens names as written.
    files[u"D:\\Media\\setup/setup.exe"] = image;
    files[u"D:\\Media\\setup\\core.xml"] =
        "<RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\n";
    files[u"D:\\Media\\setup\\user.xml"] =
        "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\n";
    files[u"D:\\Media\\setup\\ spaced.xml"] = "";
    files[u"D:\\Media\\setup\\wide.xml"] = testing::utf16Le(
        "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\r\n");
    for (const Case& c : cases) {
        names.push_back(WideString(c.launcher));
        files[u"D:\\Media\\" + WideString(c.launcher)] = c.launcherBytes;
        folders.push_back(WideString(c.folder));
        files[u"D:\\Media\\" + WideString(c.folder) + u"\\kvatoms.xml"] = c.manifest;
    }
    // kvinspect's own programs, on either system, are no launchers.
    names.push_back(u"kvinspect");
    names.push_back(u"KVINSPECT.EXE");

    ASSERT_EQ(runInspector({u"--media", u"D:\\Media", u"--json", u"--pattern", u"*.exe"}, host), 1)
        << host.err;
    const nlohmann::json json = nlohmann::json::parse(host.out);
    std::map<std::string, nlohmann::json> rows;
    for (const nlohmann::json& row : json["launchers"]) rows[row["name"]] = row;
    EXPECT_EQ(rows.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mistake);
        const nlohmann::json& row = rows[toUtf8(c.launcher)];
        ASSERT_TRUE(row.is_object());
        std::vector<std::string> kinds;
        for (const nlohmann::json& warning : row["warnings"]) kinds.push_back(warning["kind"]);
        EXPECT_EQ(kinds, std::vector<std::string>(c.kinds.begin(), c.kinds.end())) << row.dump(1);
        if (!kinds.empty()) {
            EXPECT_THAT(row["warnings"][0]["message"].get<std::string>(),
                        ::testing::HasSubstr(c.words));
        }
        EXPECT_EQ(row["packageFolder"], toUtf8(c.folder));
        if (*c.reason != '\0')
            EXPECT_THAT(row["reason"].get<std::string>(), ::testing::HasSubstr(c.reason));
        else
            EXPECT_TRUE(row["reason"].is_null()) << row["reason"];
    }

    // The text report carries the same, one line per warning.
    TestHost text;
    text.listings = host.listings;
    text.folders = host.folders;
    text.windows.files = host.windows.files;
    EXPECT_EQ(runInspector({u"--media", u"D:\\Media"}, text), 1);
    EXPECT_THAT(text.out, ::testing::HasSubstr(
                              "\nD:\\Media\\prefix-43-acme-de (1).exe: warning "
                              "KVI1021: renamed-launcher: The file name ends like a copy's name"));
}

TEST(RunInspector, AMediaRowGivesTheSingleReportsReason) {
    for (const WideString name : {u"tool.exe", u"prefix-17-acme.exe"}) {
        TestHost media;
        media.listings[u"D:\\Media"] = {name};
        EXPECT_EQ(
            runInspector({u"--media", u"D:\\Media", u"--json", u"--pattern", u"*.exe"}, media), 1);
        const nlohmann::json row = nlohmann::json::parse(media.out)["launchers"][0];
        TestHost single;
        single.listings[u"D:\\Media"] = {name};
        EXPECT_EQ(runInspector({u"--dir", u"D:\\Media", u"--json"}, single), 1);
        const nlohmann::json result = nlohmann::json::parse(single.out)["result"];
        EXPECT_EQ(row["reason"], result["reason"]) << toUtf8(name);
        EXPECT_EQ(row["failingStage"], result["failingStage"]) << toUtf8(name);
    }
}

TEST(RunInspector, ValuesTheInstallerWouldSplitAreNamedWithWhereTheyCameFrom) {
    const struct {
        WideString launcher;
        std::vector<WideString> arguments;
        std::string manifestCodeName;
        std::vector<std::pair<nlohmann::json, nlohmann::json>> fileAndLine;  // one per warning
    } cases[] = {
        {u"prefix-17-acme-de.exe", {}, "demo", {}},
        {u"prefix-17-acme-de.exe", {u"/locale", u"de AT"}, "demo", {{nullptr, nullptr}}},
        {u"prefix-17-acme-de.exe", {u"/dp", u"a\tb"}, "demo", {{nullptr, nullptr}}},
        {u"prefix-17-acme-de AT.exe", {}, "demo", {{"prefix-17-acme-de AT.exe", nullptr}}},
        {u"prefix-17-acme-de.exe", {}, "de mo", {{"korvalen-17-acme-de\\kvatoms.xml", 2}}},
        // Padding alone does not split a value.
        {u"prefix-17-acme-de.exe", {}, " demo", {}},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.listings[u"C:\\Tools"] = {};
        const WideString locale = c.launcher.find(u"AT") != WideString::npos ? u"de AT" : u"de";
        for (const WideString& folder :
             {u"korvalen-17-acme-" + locale, WideString(u"korvalen-17-acme-mui")})
            host.windows.files[u"C:\\Tools\\" + folder + u"\\kvatoms.xml"] =
                "<InstallerEXE>setup.exe</InstallerEXE>\n<DPCodeName>" + c.manifestCodeName +
                "</DPCodeName>\n";
        host.windows.files[u"C:\\Tools\\setup.exe"] = "MZ";
        std::vector<WideString> arguments{u"--json", u"--launcher", c.launcher, u"--"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(runInspector(arguments, host), 0) << host.err;
        const nlohmann::json warnings = nlohmann::json::parse(host.out)["launch"]["warnings"];
        ASSERT_EQ(warnings.size(), c.fileAndLine.size()) << warnings.dump(1);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i]["kind"], "value-with-space");
            EXPECT_EQ(warnings[i]["file"], c.fileAndLine[i].first);
            EXPECT_EQ(warnings[i]["line"], c.fileAndLine[i].second);
        }
    }
}

// The option scan ends at "/ARGS" as at "/args", but only the lower-case
// marker with its space gives pass-through text: the warning names what the
// installer does not get, and a command line the launcher reads as meant
// gives none.
TEST(RunInspector, TheMarkerInAnotherLetterCaseNamesTheTextLost) {
    const struct {
        std::vector<WideString> arguments;  // after "--"
        std::optional<WideString> commandLine;
        const char* args;     // the pass-through text in JSON, nullptr for none
        const char* message;  // nullptr: no warning
    } cases[] = {
        {{u"/ARGS", u"/quiet"},
         {},
         nullptr,
         "The command line holds \"/ARGS \", but the launcher takes pass-through text only "
         "after \"/args \" in lower case: \"/ARGS\" ends the option scan all the same, so the "
         "installer does not get \"/quiet\"; write \"/args \" in lower case."},
        {{u"/args", u"/quiet"}, {}, "/quiet", nullptr},
        {{u"/Args", u"/quiet", u"/args", u"/norestart"},
         {},
         "/norestart",
         "\"/Args\" ends the option scan all the same, so the installer does not get "
         "\"/quiet\", only the text after the later \"/args \"; write"},
        // After the marker, the text is the installer's, whatever it holds.
        {{u"/args", u"/ARGS", u"/quiet"}, {}, "/ARGS /quiet", nullptr},
        // Nothing after it, nothing lost.
        {{u"/quiet", u"/ARGS"}, {}, nullptr, nullptr},
        // Inside a value, the scan does not end there; the text is lost all the same.
        {{u"/brand", u"acme"},
         u"x.exe /brand acme \"/ARGS /quiet\"",
         nullptr,
         "in lower case, so the installer does not get \"/quiet{U+0022}\"; write"},
    };
    for (const auto& c : cases) {
        const std::string call = ::testing::PrintToString(c.arguments);
        for (const bool json : {false, true}) {
            TestHost host;
            host.listings[u"C:\\Tools"] = {};
            host.windows.files[u"C:\\Tools\\korvalen-17-acme-de\\kvatoms.xml"] = kManifest;
            host.windows.files[u"C:\\Tools\\setup\\setup.exe"] = "MZ";
            std::vector<WideString> arguments{u"--launcher", u"prefix-17-acme-de.exe"};
            if (json) arguments.insert(arguments.begin(), u"--json");
            if (c.commandLine)
                arguments.insert(arguments.end(), {u"--command-line", *c.commandLine});
            arguments.push_back(u"--");
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            EXPECT_EQ(runInspector(arguments, host), 0) << call << host.err;
            if (!json) {
                const std::size_t at =
                    host.out.find("kvinspect: warning KVI1024: args-letter-case: ");
                EXPECT_EQ(at != std::string::npos, c.message != nullptr) << call << host.out;
                if (c.message != nullptr) {
                    EXPECT_NE(host.out.find(c.message, at), std::string::npos) << call << host.out;
                }
                continue;
            }
            const nlohmann::json stage = nlohmann::json::parse(host.out)["passThroughText"];
            EXPECT_EQ(stage["args"], c.args ? nlohmann::json(c.args) : nlohmann::json()) << call;
            ASSERT_EQ(stage["warnings"].size(), c.message ? 1u : 0u) << call << stage.dump(1);
            if (c.message == nullptr) continue;
            const nlohmann::json& warning = stage["warnings"][0];
            EXPECT_EQ(warning["kind"], "args-letter-case");
            EXPECT_EQ(warning["code"], "KVI1024");
            EXPECT_TRUE(warning["file"].is_null() && warning["line"].is_null());
            EXPECT_NE(warning["message"].get<std::string>().find(c.message), std::string::npos)
                << call << warning.dump();
        }
    }
}

TEST(RenamedLauncher, CopySuffixesAreTheOnesCopyingAdds) {
    const struct {
        std::u16string_view value;
        std::size_t length;
    } cases[] = {
        {u"de (1)", 4},     {u"de(12)", 4}, {u"de - Copy", 7}, {u"de - copy (3)", 11},
        {u"de - Kopie", 8}, {u"de", 0},     {u"de-AT", 0},     {u"(1)", 0},
        {u"de ()", 0},      {u"de (x)", 0}, {u"Copy", 0},      {u"de-Copy", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(copySuffixLength(c.value), c.length) << toUtf8(c.value);
    EXPECT_EQ(renamedLauncher(u"prefix-17-acme (1)-de.exe").value().message(),
              "The file name ends like a copy's name, so the launcher takes brand \"acme (1)\" "
              "from it; it was most likely meant to be \"prefix-17-acme-de.exe\": rename it.");
    EXPECT_EQ(renamedLauncher(u"prefix-17-acme-de.exe"), std::nullopt);
    EXPECT_EQ(renamedLauncher(u"prefix-17 (1).exe"), std::nullopt);  // not the launcher's naming
}

TEST(RunInspector, ItsOwnOptionsComeBeforeTheLaunchersAndItsVersionIsTheLaunchers) {
    TestHost help;
    EXPECT_EQ(runInspector({u"-h"}, help), 0);
    EXPECT_THAT(help.out, ::testing::HasSubstr("Usage: kvinspect"));
    EXPECT_THAT(help.out, ::testing::HasSubstr("--version"));
    TestHost version;
    EXPECT_EQ(runInspector({u"--version"}, version), 0);
    EXPECT_EQ(version.out, "kvinspect " + inspectorVersion() + "\n");
    EXPECT_THAT(inspectorVersion(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"));

    // After the launcher's first argument, -h is the launcher's.
    std::string error;
    const std::optional<InspectorOptions> options =
        parseInspectorOptions({u"/oid", u"5", u"-h", u"--version"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_FALSE(options->help || options->version);
    EXPECT_EQ(options->arguments, (std::vector<WideString>{u"/oid", u"5", u"-h", u"--version"}));
}

// A Linux-like host: "/" is the only separator.
class PosixLikeHost final : public InspectorHost {
public:
    FakeWindows windows;
    std::string out, err;
    WideString ownPath() override { return u"/opt/kv/kvinspect"; }
    bool isSeparator(char16_t c) const override { return c == u'/'; }
    std::optional<WideString> absoluteDirectory(const WideString& given) override { return given; }
    std::optional<std::vector<WideString>> fileNames(const WideString&) override {
        return std::vector<WideString>{u"prefix-17-acme-de.exe", u"kvinspect.exe"};
    }
    std::optional<std::vector<WideString>> folderNames(const WideString&) override {
        return std::vector<WideString>{};
    }
    FileReader& files() override { return windows; }
    WindowsInterface* system() override { return nullptr; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { err += utf8; }
};

TEST(RunInspector, LinuxPathsUseOneSeparatorAndQuotedValuesNoBareQuote) {
    PosixLikeHost host;
    // The fake opens what the launcher asks for, with its backslashes.
    host.windows.files[u"/m\\korvalen-17-acme-de\\kvatoms.xml"] =
        "<InstallerEXE>\"setup\\setup.exe\"</InstallerEXE>\n<DPCodeName>d</DPCodeName>\n";
    EXPECT_EQ(runInspector({u"--dir", u"/m"}, host), 1);
    EXPECT_THAT(host.out, ::testing::HasSubstr("Launcher:      \"/m/prefix-17-acme-de.exe\" (the "
                                               "one .exe in the directory)\n"));
    EXPECT_THAT(host.out, ::testing::HasSubstr("Command line:  \"/m/prefix-17-acme-de.exe\"\n"));
    EXPECT_THAT(host.out, ::testing::HasSubstr("opened \"/m/korvalen-17-acme-de/kvatoms.xml\""));
    EXPECT_THAT(host.out, ::testing::HasSubstr(
                              "installer: \"/m/{U+0022}setup/setup.exe{U+0022}\" (does not open)"));
    // Values keep the launcher's backslashes; only full paths change.
    EXPECT_THAT(host.out, ::testing::HasSubstr("\"{U+0022}setup\\setup.exe{U+0022}\""));
    EXPECT_EQ(host.out.find("\"\"setup"), std::string::npos) << host.out;

    PosixLikeHost json;
    json.windows.files = host.windows.files;
    EXPECT_EQ(runInspector({u"--dir", u"/m", u"--json"}, json), 1);
    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["launcher"]["path"], "/m/prefix-17-acme-de.exe");
    EXPECT_EQ(document["launch"]["installerPath"], "/m/\"setup/setup.exe\"");
    EXPECT_EQ(document["launch"]["arguments"],
              " /dp d /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
}

// A failure in the middle of the run, where the files are first read.
class FailingHost final : public TestHost {
public:
    std::function<void()> fail;
    FileReader& files() override {
        fail();
        return TestHost::files();
    }
};

TEST(GuardedRun, AFailureEndsWithTheErrorStatusAndOneSentenceNeverAVerdict) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* said;
    };
    const Case cases[] = {
        {"memory", [] { throw std::bad_alloc(); }, "kvinspect: out of memory"},
        {"library", [] { throw std::length_error("basic_string::_M_create"); },
         "unexpected failure stopped it, so nothing is told of the launcher: "
         "basic_string::_M_create\n"},
        {"other", [] { throw 7; }, "unexpected failure stopped it"},
    };
    for (const Case& c : cases) {
        for (const std::vector<WideString>& options :
             {std::vector<WideString>{}, {u"--json"}, {u"--strict"}, {u"--media", u"C:\\Tools"}}) {
            FailingHost host;
            host.fail = c.fail;
            host.listings[u"C:\\Tools"] = {u"kvinspect.exe", u"prefix-17-acme-de.exe"};
            std::string err;
            const int status = guardedRun([&] { return runInspector(options, host); },
                                          [&](const std::string& text) { err += text; });
            EXPECT_EQ(status, kStatusUsage) << c.name;
            EXPECT_EQ(host.out, "") << c.name;
            EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ": " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_TRUE(err.ends_with("\n")) << err;
        }
    }
    // Nothing thrown: the run's own status.
    EXPECT_EQ(guardedRun([] { return 3; }, [](const std::string&) { FAIL(); }), 3);
}

}  // namespace
}  // namespace launcher::inspector
