/*
 * Runs explainRun over small packages and checks the outcome, the facts, the warnings and the text
 * and JSON reports made from them. Some packages are written to a temporary directory and read
 * through PosixFiles without a WindowsInterface, so the registration cannot be checked there;
 * others live in a FakeWindows, which serves as both the files and the system. To compare with the
 * launcher, one layout is scripted into two separate fakes: runLauncher runs over the first,
 * explainRun over the second, and status, arguments and calls must agree. Expected texts are typed
 * out here, so a change of a report's wording has to be made here too.
 */
#include "inspector/run_explanation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "inspector/command_line_quoting.h"
#include "inspector/report.h"
#include "inspector/test_problem_matchers.h"
#include "inspector/test_utf16.h"
#include "platform/posix/posix_files.h"
#include "platform/report_text.h"
#include "platform/testing/fake_windows.h"
#include "platform/utf8.h"

namespace launcher::inspector {
namespace {

namespace fs = std::filesystem;

// The first location tried for a launcher named prefix-17-acme-de.exe: the three parts after
// "prefix" return in the folder's name. An option that replaces one of them moves the folder, so
// the test that gives "/BRAND x" writes its manifest below korvalen-17-x-de.
const std::string kManifestPath = "korvalen-17-acme-de\\kvatoms.xml";
// The second location, tried when the first does not open. "mui" stands in the place of the
// locale, so a run with "/LOCALE xx" still reaches this one.
const std::string kMuiManifestPath = "korvalen-17-acme-mui\\kvatoms.xml";

std::string manifest(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<kvatoms>\n" + body + "</kvatoms>\n";
}

// Enough to launch once setup\setup.exe exists. The atom is looked for beside the installer, so a
// layout without setup\core.xml still launches but gets a missing-atom warning; tests that expect
// no warnings have to add that file.
const std::string kGoodManifest = manifest(
    "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
    "  <DPCodeName>demo</DPCodeName>\n"
    "  <atom>core.xml</atom>\n");

// A package layout: relative paths (with backslashes) to file contents.
using Layout = std::map<std::string, std::string>;

// The layout written below a fresh directory of the host's file system.
class PackageDirectory {
public:
    // The process id keeps test programs running at the same time apart, and next_ keeps apart the
    // packages of one process. The directory is removed first because an earlier process with the
    // same id may have left one behind, whose files would otherwise mix with this layout.
    explicit PackageDirectory(const Layout& layout) {
        root_ = fs::temp_directory_path() /
                ("kvinspect-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const auto& [relative, bytes] : layout) write(relative, bytes);
    }
    // The files go with the object, so a package has to be in scope for as long as a run reads
    // from it.
    ~PackageDirectory() { fs::remove_all(root_); }

    void write(std::string relative, const std::string& bytes) {
        // Layouts name files as the launcher does, with backslashes, which a POSIX file system
        // would take as part of a single file name. "setup\setup.exe" has to become
        // setup/setup.exe to give a folder with a file in it.
        for (char& c : relative)
            if (c == '\\') c = '/';
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, flushed and closed at the end of this statement, so the file
        // is whole before a run opens it. Binary mode keeps line ends and other bytes as the
        // layout gives them.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    const fs::path& root() const { return root_; }
    WideString rootText() const { return utf16FromUtf8(root_.string()); }

private:
    // Shared by all packages of the process and moved on by one for each, so two that are alive at
    // once have different roots.
    static inline int next_ = 0;
    fs::path root_;
};

// The file name set here gives oid 17, brand acme and locale de. No raw command line is given, so
// explainRun builds one from `arguments`, and the separator stays a backslash, which means shown()
// returns paths unchanged: the host's own "/" paths appear in the reports as they were given.
ExplanationInput inputFor(const WideString& directory, std::vector<WideString> arguments = {}) {
    ExplanationInput input;
    input.launcherDirectory = directory;
    input.launcherFileName = u"prefix-17-acme-de.exe";
    input.arguments = std::move(arguments);
    return input;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The facts of `stage`'s section; the stage must have run.
const Json& facts(const RunExplanation& explanation, RunStage stage) {
    // The reference returned points into `explanation`, so the explanation must outlive it;
    // calling this on a temporary would leave the reference dangling.
    const StageSection* section = explanation.section(stage);
    // An exception, since the ASSERT macros work only in functions returning void. GoogleTest
    // reports it as a failure of the running test, and no null section is read.
    if (section == nullptr) throw std::logic_error("the stage did not run");
    return section->facts;
}

// --- The sample package, on the real file system --------------------------

TEST(RunExplanation, SamplePackageLaunchesWithTheDocumentedArguments) {
    const fs::path sample = INSPECTOR_SAMPLE_DIR;
    ASSERT_TRUE(fs::exists(sample / "korvalen-17-acme-de" / "kvatoms.xml")) << sample;
    // Laid out as the demo lays it out: the sample plus an installer.
    PackageDirectory package(Layout{{"setup\\setup.exe", "MZ"}});
    // skip_existing keeps the two-byte installer written above should the sample hold a file at
    // the same path; without that option, copying onto an existing file is an error.
    fs::copy(sample, package.root(), fs::copy_options::recursive | fs::copy_options::skip_existing);

    PosixFiles files;
    // No system is passed, so registryCheck is false and the registration stays undecided. That is
    // why the text says the check is not available and the route reads "service-or-shell" below.
    const RunExplanation explanation = explainRun(inputFor(package.rootText()), files, nullptr);
    const std::string text = textReport(explanation, LauncherChoice::given);
    const std::string json = jsonReport(explanation, LauncherChoice::given);

    EXPECT_EQ(inspectorExitStatus(explanation), 0) << text;
    const std::string arguments = " /dp acme-demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml";
    EXPECT_TRUE(contains(text, "  arguments: \"" + arguments + "\"\n")) << text;
    EXPECT_TRUE(contains(text, "working directory: \"" + package.root().string() + "\"")) << text;
    EXPECT_TRUE(contains(text, "registration check is not available on Linux")) << text;
    // The report pads its columns, so the blanks between name, value and origin are matched as one
    // or more and their number is left open.
    EXPECT_THAT(text, ::testing::ContainsRegex("\n  oid +\"17\" +file name\n"));
    EXPECT_TRUE(contains(text, "line 4 <DPCodeName> \"acme-demo\": dp")) << text;
    EXPECT_TRUE(contains(text, "Exit status: the installer's exit code")) << text;
    // Compared after parsing: in the JSON text each backslash of `arguments` is escaped, so a
    // search for the plain string would not find it.
    EXPECT_EQ(Json::parse(json)["launch"]["arguments"], arguments) << json;
    EXPECT_TRUE(contains(json, "\"route\": \"service-or-shell\"")) << json;
    EXPECT_TRUE(contains(json, "\"wouldLaunch\": true")) << json;
}

// --- Broken packages, on the real file system -----------------------------

struct BrokenCase {
    // Becomes the last part of the test's name through the generator at the end of the suite, so
    // GoogleTest needs it to be unique and made of letters, digits and underscores.
    const char* name;
    Layout layout;
    std::vector<WideString> arguments;
    // Must name the same stage as stageKey, since the text report is checked for the number and
    // the JSON report for both: 2 goes with "optionScan", 5 with "manifestLocation", 7 with
    // "requiredFields" and 9 with "launch".
    int stage;             // the stage the launcher ends at
    const char* stageKey;  // its JSON name
    const char* reason;    // part of the one-sentence reason
};

// GoogleTest finds this function through the type of its argument and prints a case by its name;
// without it, a failure would show the struct as raw bytes.
void PrintTo(const BrokenCase& broken, std::ostream* out) { *out << broken.name; }

class BrokenPackage : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPackage, NamesTheFailingStageAndEndsWithOne) {
    const BrokenCase& broken = GetParam();
    PackageDirectory package(broken.layout);
    PosixFiles files;
    const RunExplanation explanation =
        explainRun(inputFor(package.rootText(), broken.arguments), files, nullptr);
    const std::string text = textReport(explanation, LauncherChoice::given);
    const std::string json = jsonReport(explanation, LauncherChoice::given);

    EXPECT_EQ(inspectorExitStatus(explanation), 1);
    EXPECT_FALSE(explanation.outcome.wouldLaunch);
    EXPECT_TRUE(contains(text, "Exit status: 1, at stage " + std::to_string(broken.stage))) << text;
    EXPECT_TRUE(contains(text, "Reason: ")) << text;
    // Only a part of the sentence is given, because some reasons hold the path of the temporary
    // directory, which differs from run to run. The reason of "NoInstallerFile", for instance, is
    // matched from the file name setup.exe onwards.
    EXPECT_TRUE(contains(text, broken.reason)) << text;
    // These three look in the JSON text itself, so they also fix its layout: the member's name in
    // quotes, a colon and one blank before the value.
    EXPECT_TRUE(contains(json, std::string("\"failingStage\": \"") + broken.stageKey + "\""))
        << json;
    EXPECT_TRUE(contains(json, "\"failingStageNumber\": " + std::to_string(broken.stage))) << json;
    EXPECT_TRUE(contains(json, "\"exitStatus\": 1")) << json;
}

INSTANTIATE_TEST_SUITE_P(
    RunExplanation, BrokenPackage,
    ::testing::Values(
        BrokenCase{
            "MissingPackageDirectory",
            {{"korvalen-17-acme-fr\\kvatoms.xml", kGoodManifest}},
            {},
            5,
            "manifestLocation",
            "Neither manifest location opens beside the launcher: "
            "\"korvalen-17-acme-de\\kvatoms.xml\" nor \"korvalen-17-acme-mui\\kvatoms.xml\"."},
        BrokenCase{"NoInstallerLine",
                   {{kManifestPath, manifest("  <DPCodeName>demo</DPCodeName>\n")}},
                   {},
                   7,
                   "requiredFields",
                   "has no <InstallerEXE> line."},
        BrokenCase{"LastInstallerLineEmpty",
                   {{kManifestPath, manifest("  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
                                             "  <DPCodeName>demo</DPCodeName>\n"
                                             "  <InstallerEXE></InstallerEXE>\n")}},
                   {},
                   7,
                   "requiredFields",
                   "The last <InstallerEXE> line of the manifest "
                   "\"korvalen-17-acme-de\\kvatoms.xml\" (line 5) is empty."},
        BrokenCase{"NoCodeName",
                   {{kManifestPath, manifest("  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
                                             "  <DPCodeName></DPCodeName>\n")},
                    {"setup\\setup.exe", "MZ"}},
                   {},
                   7,
                   "requiredFields",
                   "No \"/dp\" value was given and the manifest"},
        BrokenCase{"NoInstallerFile",
                   {{kManifestPath, kGoodManifest}},
                   {},
                   9,
                   "launch",
                   "setup.exe\" does not open as a file, so the shell would refuse the launch."},
        // The launcher does not ask the shell to open a folder.
        BrokenCase{"InstallerIsAFolder",
                   {{kManifestPath, kGoodManifest}, {"Setup\\SETUP.EXE\\readme.txt", "x"}},
                   {},
                   9,
                   "launch",
                   "setup.exe\" is a folder, not a program: opening it would start no installer, "
                   "so the shell is not asked."},
        BrokenCase{"OptionWithoutValue",
                   {{kManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}},
                   {u"/dp", u"x", u"/locale"},
                   2,
                   "optionScan",
                   "The option \"/locale\" (argument 3) has no usable value: it is the last "
                   "argument."}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// --- Packages that launch, on the real file system ------------------------

TEST(RunExplanation, MuiOnlyPackageOpensTheSecondLocation) {
    // The manifest exists at the second location only. The tries must therefore show one that
    // fails and one that opens, in this order, and the installer must be given the path that
    // opened, while its /locale stays "de" from the file name.
    PackageDirectory package({{kMuiManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}});
    PosixFiles files;
    const RunExplanation explanation = explainRun(inputFor(package.rootText()), files, nullptr);
    const std::string text = textReport(explanation, LauncherChoice::given);

    EXPECT_EQ(inspectorExitStatus(explanation), 0) << text;
    const Json& tries = facts(explanation, RunStage::manifestLocation)["tries"];
    // An ASSERT, because the next lines index into the array: with a const Json, an index past the
    // end is undefined behaviour and not an error that the test could report.
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_FALSE(tries[0]["opened"]);
    EXPECT_TRUE(tries[1]["opened"]);
    EXPECT_TRUE(contains(text, "try 1 \"korvalen-17-acme-de\\kvatoms.xml\": does not open"))
        << text;
    EXPECT_TRUE(contains(text, "try 2 \"korvalen-17-acme-mui\\kvatoms.xml\": opened")) << text;
    EXPECT_TRUE(
        contains(text, "arguments: \" /dp demo /locale de ..\\korvalen-17-acme-mui\\kvatoms.xml\""))
        << text;
}

TEST(RunExplanation, CredentialsAtomSendsTheLaunchThroughTheShellAndEndsTheScan) {
    PackageDirectory package(
        {{kManifestPath, manifest("  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
                                  "  <DPCodeName>demo</DPCodeName>\n"
                                  "  <atom>missing.xml</atom>\n"
                                  "  <atom>user.xml</atom>\n"
                                  "  <atom>later.xml</atom>\n")},
         {"setup\\setup.exe", "MZ"},
         {"setup\\user.xml",
          "<a>\r\n<RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\r\n"
          "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\r\n"},
         {"setup\\later.xml", "<RequiresCurrentUserCredentials>true<"}});
    PosixFiles files;
    const RunExplanation explanation = explainRun(inputFor(package.rootText()), files, nullptr);
    const std::string text = textReport(explanation, LauncherChoice::given);
    const std::string json = jsonReport(explanation, LauncherChoice::given);

    EXPECT_EQ(inspectorExitStatus(explanation), 0) << text;
    const Json& atoms = facts(explanation, RunStage::credentialScan)["atoms"];
    ASSERT_EQ(atoms.size(), 3u);
    // A missing atom file does not end the scan; the next atom is tried after it.
    EXPECT_EQ(atoms[0]["state"], "not-opened");
    EXPECT_EQ(atoms[1]["state"], "opened");
    // The file exists, but the scan ended at atom 2, so the state differs from that of a file that
    // was tried and did not open.
    EXPECT_EQ(atoms[2]["state"], "not-read");
    EXPECT_TRUE(contains(text, "line 2 <RequiresCurrentUserCredentials> \"false\": not \"true\""))
        << text;
    EXPECT_TRUE(contains(text,
                         "line 3 <RequiresCurrentUserCredentials> \"true\": credentials "
                         "required"))
        << text;
    EXPECT_TRUE(contains(text, "atom 3 \"later.xml\" (manifest line 7): not read")) << text;
    EXPECT_TRUE(contains(text,
                         "route: shell, because atom 2 (line 3) requires the current "
                         "user's credentials"))
        << text;
    // Not "service-or-shell", although this run has no registry either: required credentials send
    // the launch to the shell before the registration matters, which is why the next line expects
    // "not-checked".
    EXPECT_TRUE(contains(json, "\"route\": \"shell\"")) << json;
    EXPECT_TRUE(contains(json, "\"registration\": \"not-checked\"")) << json;
}

// Past the atoms told one by one, the reports count what the scan saw: the
// counts are exact, and the atom that sends the launch through the shell is
// still told, with its credential line.
TEST(RunExplanation, AtomsPastTheDetailAreCountedAndTheDecidingOneIsTold) {
    const std::size_t n = kAtomsInDetail;
    // With kAtomsInDetail at 1000, the scan ends at atom 1300 of 1500. Of the 500 atoms past the
    // detail, 300 are thus tried and 200 are not, and the counts expected below follow from these
    // two numbers.
    const std::size_t deciding = n + 300;  // atom numbers count from 1
    const std::size_t total = n + 500;
    std::string body =
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n";
    Layout layout{{"setup\\setup.exe", "MZ"}};
    for (std::size_t i = 1; i <= total; ++i) {
        const std::string name = "a" + std::to_string(i) + ".xml";
        body += "<atom>" + name + "</atom>\n";
        // Of the first 1000 atoms only the even ones get a file, so the 500 odd ones are missing
        // and each has a listed warning.
        if (i <= n && i % 2 == 0) layout["setup\\" + name] = "<x/>\n";
    }
    // Three files exist past the detail. Atom 1010 has no credential line, atom 1020 has "yes",
    // which is close to "true" but does not end the scan, and atom 1300 has the "true" that does.
    layout["setup\\a" + std::to_string(n + 10) + ".xml"] = "<x/>\n";
    layout["setup\\a" + std::to_string(n + 20) + ".xml"] =
        "<RequiresCurrentUserCredentials>yes</RequiresCurrentUserCredentials>\n";
    layout["setup\\a" + std::to_string(deciding) + ".xml"] =
        "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\n";
    layout[kManifestPath] = manifest(body);
    PackageDirectory package(layout);
    PosixFiles files;
    const RunExplanation explanation = explainRun(inputFor(package.rootText()), files, nullptr);
    const std::string text = textReport(explanation, LauncherChoice::given);
    const Json document = Json::parse(jsonReport(explanation, LauncherChoice::given));

    // manifest() puts two lines before the body: atom i is on line i + 4.
    const std::size_t decidingLine = deciding + 4;
    // 300 tried past the detail (3 opened), 200 not read; every one missing
    // is a missing-atom warning, and the "yes" an almost-true one.
    const std::size_t missingCounted = 297 + 200;
    // In numbers: 500 missing atoms listed, 297 + 200 = 497 missing ones counted and one
    // almost-true counted, 998 in all. warningCount() has to add the counted ones to those listed,
    // of which there are only 500.
    const std::size_t warnings = n / 2 + missingCounted + 1;
    EXPECT_EQ(explanation.warningCount(), warnings);
    // The package would launch, so the status is 0 without the second argument; passing true, as
    // --strict does, turns it into 3 because there are warnings.
    EXPECT_EQ(inspectorExitStatus(explanation, true), kStatusStrictWarnings);
    EXPECT_EQ(document["result"]["warningCount"], warnings);

    const Json& reading = document["manifestReading"];
    EXPECT_EQ(reading["lines"].size(), n + 2);
    EXPECT_EQ(reading["atomLinesCounted"], Json({{"fromLine", n + 5}, {"count", 500}}));
    const Json& scan = document["credentialScan"];
    // One more than the detail: the atom that decides the route is told although it lies past the
    // limit, and it follows the 1000 listed ones, at index n.
    ASSERT_EQ(scan["atoms"].size(), n + 1);
    const Json& told = scan["atoms"][n];
    EXPECT_EQ(told["atom"], "a" + std::to_string(deciding) + ".xml");
    EXPECT_EQ(told["manifestLine"], decidingLine);
    EXPECT_EQ(told["state"], "opened");
    ASSERT_EQ(told["credentialLines"].size(), 1u);
    EXPECT_EQ(told["credentialLines"][0]["required"], true);
    // The three states add up to the count: 3 + 297 + 200 = 500. The deciding atom is among the 3
    // opened even though it is also told on its own. Json is an ordered type that compares objects
    // in order, so the order of the members is part of what is expected.
    EXPECT_EQ(scan["atomsCounted"], Json({{"from", n + 1},
                                          {"count", 500},
                                          {"opened", 3},
                                          {"notOpened", 297},
                                          {"notRead", 200}}));
    EXPECT_EQ(scan["warnings"].size(), n / 2);
    EXPECT_EQ(scan["warningsCounted"],
              Json({{"almost-true", 1}, {"missing-atom", missingCounted}}));
    EXPECT_EQ(document["launch"]["route"], "shell");

    EXPECT_TRUE(contains(text, "500 more <atom> lines from line " + std::to_string(n + 5) +
                                   " on: atoms " + std::to_string(n + 1) + " to " +
                                   std::to_string(total) + ", counted, not listed"))
        << text;
    EXPECT_TRUE(contains(text, "atom " + std::to_string(deciding) + " \"a" +
                                   std::to_string(deciding) + ".xml\" (manifest line " +
                                   std::to_string(decidingLine) + "): opened"))
        << text;
    EXPECT_TRUE(contains(text,
                         "line 1 <RequiresCurrentUserCredentials> \"true\": credentials "
                         "required"))
        << text;
    // The "yes" belongs to atom 1020, which is counted and not told, so its value must not appear
    // in the text. It shows only in the almost-true count, checked further down with its singular
    // "warning".
    EXPECT_FALSE(contains(text, "\"yes\"")) << text;
    EXPECT_TRUE(contains(text, "atoms " + std::to_string(n + 1) + " to " + std::to_string(total) +
                                   ", counted, not listed: 300 of 500 tried (3 opened, 297 did "
                                   "not), 200 not read, the scan had ended"))
        << text;
    EXPECT_TRUE(contains(text, std::to_string(missingCounted) +
                                   " more missing-atom warnings about the atoms after the first " +
                                   std::to_string(n) + ", counted, not listed"))
        << text;
    EXPECT_TRUE(contains(text, "1 more almost-true warning about")) << text;
    EXPECT_TRUE(contains(
        text, "route: shell, because atom " + std::to_string(deciding) + " (line 1) requires"))
        << text;
    EXPECT_TRUE(contains(text, "Warnings: " + std::to_string(warnings) + "\n")) << text;
}

TEST(RunExplanation, ParametersNameWhereTheyCameFrom) {
    PackageDirectory package({{"korvalen-17-x-de\\kvatoms.xml",
                               manifest("  <DPCodeName>first</DPCodeName>\n"
                                        "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n")},
                              {"setup\\setup.exe", "MZ"}});
    PosixFiles files;
    // Arguments are numbered from 1 and values count too: "/BRAND" is 1, "x" is 2, "/dp" is 3, its
    // empty value 4 and "/args" 5. The option scan ends at "/args", and "--quiet" is then taken
    // from the raw command line as pass-through text.
    ExplanationInput input =
        inputFor(package.rootText(), {u"/BRAND", u"x", u"/dp", u"", u"/args", u"--quiet"});
    const RunExplanation explanation = explainRun(input, files, nullptr);
    const std::string text = textReport(explanation, LauncherChoice::given);

    const Json& parameters = explanation.parameters;
    EXPECT_EQ(parameters["oid"]["source"], "file-name");
    EXPECT_EQ(parameters["brand"]["source"], "option");
    // The number is that of the option word, not that of its value, which is argument 2.
    EXPECT_EQ(parameters["brand"]["argument"], 1);
    EXPECT_EQ(parameters["locale"]["source"], "file-name");
    // An empty "/dp" leaves the code name to the manifest's first line.
    EXPECT_EQ(parameters["dp"]["source"], "manifest");
    EXPECT_EQ(parameters["dp"]["line"], 3);
    EXPECT_EQ(parameters["args"]["source"], "command-line");
    EXPECT_TRUE(contains(text, "argument 1 \"/BRAND\": brand = \"x\"")) << text;
    EXPECT_TRUE(contains(text, "ended at \"/args\" (argument 5)")) << text;
    EXPECT_TRUE(contains(text, "Stage 3, pass-through text: \"--quiet\"")) << text;
    EXPECT_TRUE(contains(text,
                         "arguments: \" /dp first /locale de --quiet "
                         "..\\korvalen-17-x-de\\kvatoms.xml\""))
        << text;
}

// Every parameter of the list, set on its own, is in both reports with where
// it came from; the JSON report holds the list's parameters and no others.
TEST(RunExplanation, ReportsShowEveryParameterOfTheList) {
    // An empty package: no run here finds a manifest, and the parameters must be reported all the
    // same, because their origins are put together after the run whether it failed or not.
    PackageDirectory package({});
    PosixFiles files;
    std::vector<std::string> names;
    for (const ParameterInfo& info : kParameters) {
        SCOPED_TRACE(info.name);
        names.push_back(info.name);
        // A value made from the parameter's name is different for each one, so a report that gave
        // a value to the wrong parameter would fail.
        const std::string value = std::string("v-") + info.name;
        const RunExplanation explanation =
            explainRun(inputFor(package.rootText(), {WideString(info.word), utf16FromUtf8(value)}),
                       files, nullptr);
        const std::string text = textReport(explanation, LauncherChoice::given);
        const Json json = Json::parse(jsonReport(explanation, LauncherChoice::given));

        // Two kinds of parameter: one takes the next argument and is reported with that option's
        // argument number; the other takes the raw command line after its word and a blank, and
        // has no argument number. The expected texts and JSON below branch on this.
        const bool option = info.takes == ParameterValue::nextArgument;
        const std::string origin =
            option ? "option, argument 1"
                   : "raw command line, after \"" + toUtf8(WideString(info.word)) + " \"";
        EXPECT_THAT(text, ::testing::ContainsRegex("\n  " + std::string(info.name) + " +\"" +
                                                   value + "\" +" + origin + "\n"));
        Json expected = {{"value", value}, {"source", option ? "option" : "command-line"}};
        if (option) expected["argument"] = 1;
        // Checked first with an ASSERT, because `json` is const: [] with a name that is not there
        // inserts nothing on a const Json and is undefined behaviour.
        ASSERT_TRUE(json["parameters"].contains(info.name)) << json["parameters"].dump(2);
        EXPECT_EQ(json["parameters"][info.name], expected) << json["parameters"].dump(2);
    }
    const Json json = Json::parse(jsonReport(
        explainRun(inputFor(package.rootText()), files, nullptr), LauncherChoice::given));
    std::vector<std::string> members;
    for (const auto& [name, entry] : json["parameters"].items()) members.push_back(name);
    // Compared as vectors, so the order counts as well: the members must follow kParameters. The
    // run above was given no arguments, so a parameter without a value has to have a member too.
    EXPECT_EQ(members, names);

    // The maintainers' page's option scan (stage 2) names every option word of the list, and
    // the JSON page points there instead of naming them a second time.
    std::ifstream stages(INSPECTOR_STAGES_PAGE);
    std::string line;
    // The loop leaves the line it found in `line`, and `found` tells such a hit from the end of
    // the page. A page that does not open gives no lines, so the ASSERT after the loop catches
    // that as well.
    bool found = false;
    while (!found && std::getline(stages, line)) found = line.rfind("2. Option scan", 0) == 0;
    ASSERT_TRUE(found) << "no stage 2 (option scan) in " << INSPECTOR_STAGES_PAGE;
    // Gathers the whole item, from its first line up to the one that begins with "3. ". The lines
    // are joined with a blank, so that the end of one and the start of the next do not run
    // together.
    std::string stage = line;
    while (std::getline(stages, line) && line.rfind("3. ", 0) != 0) stage += " " + line;
    std::set<std::string> documented;
    // Takes what stands in backquotes as a slash and letters, and the group leaves the backquotes
    // out. An option word with a digit or a hyphen would not match, and the comparison below would
    // then report it as not documented.
    const std::regex word("`(/[A-Za-z]+)`");
    for (auto it = std::sregex_iterator(stage.begin(), stage.end(), word);
         it != std::sregex_iterator(); ++it)
        documented.insert((*it)[1]);
    // Sets, so neither the order nor a repeated mention on the page matters; a word found on one
    // side only does.
    std::set<std::string> listed;
    for (const ParameterInfo& info : kParameters) listed.insert(toUtf8(WideString(info.word)));
    EXPECT_EQ(documented, listed) << INSPECTOR_STAGES_PAGE << ", stage 2: " << stage;

    std::ifstream page(INSPECTOR_DOCS_PAGE);
    // Still true from the search above; unless it is reset, the loop ends at once and `line` keeps
    // text from the other page.
    found = false;
    while (!found && std::getline(page, line)) found = line.rfind("| `parameters` |", 0) == 0;
    ASSERT_TRUE(found) << "no `parameters` row in " << INSPECTOR_DOCS_PAGE;
    // The whole row is compared, so a change of its wording, its link or the stage number it names
    // must be made here as well.
    EXPECT_EQ(line,
              "| `parameters` | object: one member per launcher parameter, named as its option "
              "word ([maintaining.md](maintaining.md#a-run-in-nine-stages), stage 2) without the `/` |")
        << INSPECTOR_DOCS_PAGE;
}

// --- The inspector against the launcher, over the scripted fake -----------

// One layout of the fake seam, run once by the launcher and once by the
// inspector.
struct FakeLayout {
    const char* name;
    Layout files;  // relative to the launcher's directory
    std::vector<WideString> arguments;
    // Given to the fake as the size of the registered value. The two sizes in the table, 40 and
    // 1042, stand for a registration that the launcher accepts and, as its case name says, one
    // that is too long.
    std::uint32_t serviceValueBytes = 0;  // registered when not 0
    std::vector<WideString> folders{};    // relative paths that name folders
    // The launcher's raw command line after its quoted path, typed as a
    // caller would quote `arguments`; the inspector builds its own.
    WideString commandTail{};
};

// Both runs of a layout are set up here, so that a difference between them comes from the code
// that ran and not from what it ran on.
void script(FakeWindows& windows, const FakeLayout& layout) {
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only; a layout with other
    // characters in its paths would need a real conversion.
    for (const auto& [relative, bytes] : layout.files)
        windows.addPackageFile(WideString(relative.begin(), relative.end()), bytes);
    if (layout.serviceValueBytes != 0) windows.registerLaunchService(layout.serviceValueBytes);
    // The shell refuses an installer that is not there, as Windows does.
    windows.shellResult = layout.files.count("setup\\setup.exe") != 0;
    // Must come after shellResult is set from the files, since it overrides that. With a shell
    // that would accept the folder, a launcher that asked it would end with 3010, so a status of 1
    // shows that it did not ask.
    for (const WideString& folder : layout.folders) {
        windows.folders.insert(windows.launcherDirectory() + u"\\" + folder);
        // Wine's shell "starts" a folder, with a file window.
        windows.shellResult = true;
    }
    // Differs from the launcher's own failure status 1, so a run that ends with 3010 shows that
    // the installer was started and that its exit code was passed on.
    windows.exitCode = 3010;
}

void PrintTo(const FakeLayout& layout, std::ostream* out) { *out << layout.name; }

// The launcher's exit status for `layout`, run over `launcherRun`.
int runLauncherOn(FakeWindows& launcherRun, const FakeLayout& layout) {
    script(launcherRun, layout);
    // The launcher takes the text after "/args" from this raw line and the other options from
    // argv, so commandTail and `arguments` must say the same thing in two forms. A layout run by
    // the inspector alone can leave the tail empty.
    launcherRun.rawCommandLine = u'"' + launcherRun.ownPath + u'"' + layout.commandTail;
    std::vector<WideString> argvText{launcherRun.ownPath};
    argvText.insert(argvText.end(), layout.arguments.begin(), layout.arguments.end());
    // These pointers lead into the strings of argvText, so that vector must not change once they
    // are taken.
    std::vector<const char16_t*> argv;
    for (const WideString& argument : argvText) argv.push_back(argument.c_str());
    // Ends the array as the C runtime ends main's argv; it is not counted in argc, which is taken
    // from argvText.
    argv.push_back(nullptr);
    return runLauncher(static_cast<int>(argvText.size()), argv.data(), launcherRun);
}

// The explanation of `layout`, run over `inspected`.
RunExplanation inspectOn(FakeWindows& inspected, const FakeLayout& layout) {
    script(inspected, layout);
    ExplanationInput input;
    input.launcherDirectory = moduleDirectory(inspected.ownPath);
    input.launcherFileName = moduleFileName(inspected.ownPath);
    input.arguments = layout.arguments;
    // `inspected` is passed twice, as the files and as the system, so one script answers the file
    // reads, COM initialisation and the registration check. input.commandLine stays unset:
    // explainRun has to build the same line that commandTail spells out for the launcher.
    return explainRun(input, inspected, &inspected);
}

class AgreesWithTheLauncher : public ::testing::TestWithParam<FakeLayout> {};

TEST_P(AgreesWithTheLauncher, OnExitStatusAndWhatTheInstallerReceives) {
    const FakeLayout& layout = GetParam();

    FakeWindows launcherRun;
    const int status = runLauncherOn(launcherRun, layout);
    // A second fake, because a fake records the calls made to it: the counts at the end must be
    // those of the inspector alone.
    FakeWindows inspected;
    const RunExplanation explanation = inspectOn(inspected, layout);
    const std::string text = textReport(explanation, LauncherChoice::given);

    // 3010 is the exit code that script() gives the installer. A predicted launch must therefore
    // match a launcher run ending with 3010, and a predicted failure one ending with 1; the
    // inspector's own status for the two is 0 and 1.
    EXPECT_EQ(explanation.outcome.wouldLaunch ? 3010 : 1, status) << text;
    EXPECT_EQ(inspectorExitStatus(explanation), status == 1 ? 1 : 0);
    const StageSection* launch = explanation.section(RunStage::launch);
    // When the launcher asked the shell, each value it handed over must be in the explanation,
    // unchanged and in UTF-8. Layouts that end before that have no request to compare, and the
    // statuses have to agree on their own.
    if (!launcherRun.shellRequests.empty()) {
        const ShellExecuteRequest& given = launcherRun.shellRequests.front();
        ASSERT_NE(launch, nullptr);
        EXPECT_EQ(launch->facts["arguments"], toUtf8(given.parameters));
        EXPECT_EQ(launch->facts["installerPath"], toUtf8(given.file));
        EXPECT_EQ(launch->facts["workingDirectory"], toUtf8(given.directory));
        EXPECT_TRUE(contains(text, "  arguments: " + quotedForReport(given.parameters) + "\n"))
            << text;
        ASSERT_TRUE(launch->facts["shellRequest"].is_object());
        EXPECT_EQ(launch->facts["shellRequest"]["parameters"], toUtf8(given.parameters));
    }
    if (const FakeCall* call = launcherRun.findCall("launchProcess")) {
        ASSERT_NE(launch, nullptr);
        ASSERT_TRUE(launch->facts["serviceCall"].is_object()) << text;
        // The fake records the arguments of the call by position: 2 is matched with the file, 3
        // with the arguments and 4 with the directory. A change in what the fake records would
        // shift these.
        EXPECT_EQ(launch->facts["serviceCall"]["file"], call->args[2]);
        EXPECT_EQ(launch->facts["serviceCall"]["arguments"], call->args[3]);
        EXPECT_EQ(launch->facts["serviceCall"]["directory"], call->args[4]);
        EXPECT_EQ(launch->facts["registration"], "registered");
        EXPECT_EQ(launch->facts["route"], "service");
    } else if (launch != nullptr) {
        // When the service was not called, the member must still be there, with null as its value.
        EXPECT_TRUE(launch->facts["serviceCall"].is_null());
    }

    // The inspector started nothing and left nothing open.
    EXPECT_EQ(inspected.installerStarts, 0);
    // The dry run answers for the shell, the service and the wait itself and must not hand them on
    // to the system it was given. COM initialisation and the registration check do reach the fake,
    // and the two counts at the end require that whatever they acquired was released once.
    EXPECT_EQ(inspected.countCalls("shellExecute"), 0u);
    EXPECT_EQ(inspected.countCalls("coCreateInstance"), 0u);
    EXPECT_EQ(inspected.countCalls("launchProcess"), 0u);
    EXPECT_EQ(inspected.countCalls("waitForSingleObject"), 0u);
    EXPECT_EQ(inspected.outstandingTotal(), 0u);
    EXPECT_EQ(inspected.badReleases, 0);
}

// Only the exact "true" counts, so the first <OEM> line does not and the second one does. The code
// name holds a blank, which makes the comparison cover a value that is passed on unquoted.
const std::string kOemManifest = manifest(
    "  <OEM>True</OEM>\n"
    "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
    "  <OEM>true</OEM>\n"
    "  <DPCodeName>with space</DPCodeName>\n");
const std::string kCredentialsManifest = manifest(
    "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
    "  <DPCodeName>demo</DPCodeName>\n"
    "  <atom>user.xml</atom>\n");

// The fake's service starts whatever it is asked to, so layouts without an
// installer file are run without the service.
INSTANTIATE_TEST_SUITE_P(
    RunExplanation, AgreesWithTheLauncher,
    ::testing::Values(
        FakeLayout{
            "ShellRoute",
            {{kManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}, {"setup\\core.xml", ""}},
            {}},
        FakeLayout{
            "ServiceRoute", {{kManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}}, {}, 40},
        FakeLayout{"ServiceValueTooLong",
                   {{kManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}},
                   {},
                   1042},
        FakeLayout{"CredentialsBeforeService",
                   {{kManifestPath, kCredentialsManifest},
                    {"setup\\setup.exe", "MZ"},
                    {"setup\\user.xml", "<RequiresCurrentUserCredentials>true</x>\n"}},
                   {},
                   40},
        FakeLayout{"OemOptionsAndPassThrough",
                   {{"korvalen-17-acme-fr\\kvatoms.xml", kOemManifest}, {"setup\\setup.exe", "MZ"}},
                   {u"/locale", u"fr", u"/args", u"-q", u"\"quoted value\""},
                   40,
                   {},
                   uR"( /locale fr /args -q "\"quoted value\"")"},
        FakeLayout{"MuiFallback",
                   {{kMuiManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}},
                   {u"/LOCALE", u"xx"},
                   0,
                   {},
                   u" /LOCALE xx"},
        FakeLayout{"MarkerInsideQuotedValue",
                   {{kManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}},
                   {u"/dp", u"a /args b"},
                   0,
                   {},
                   uR"( /dp "a /args b")"},
        FakeLayout{"MissingInstallerFile", {{kManifestPath, kGoodManifest}}, {}},
        FakeLayout{
            "InstallerIsAFolder", {{kManifestPath, kGoodManifest}}, {}, 0, {u"setup\\setup.exe"}},
        FakeLayout{"NoManifest", {{"setup\\setup.exe", "MZ"}}, {}, 40},
        FakeLayout{"NoCodeName",
                   {{kManifestPath, manifest("<InstallerEXE>setup\\setup.exe</InstallerEXE>\n")},
                    {"setup\\setup.exe", "MZ"}},
                   {},
                   40},
        FakeLayout{
            "OptionWithoutValue", {{kManifestPath, kGoodManifest}}, {u"/oid"}, 40, {}, u" /oid"},
        FakeLayout{"UnsafeOptionValue",
                   {{kManifestPath, kGoodManifest}},
                   {u"/brand", u"..\\acme"},
                   40,
                   {},
                   uR"( /brand ..\acme)"},
        // The pass-through text is the raw line's, so the quoting of every
        // argument after /args reaches the installer as typed here.
        FakeLayout{"PassThroughQuoting",
                   {{kManifestPath, kGoodManifest}, {"setup\\setup.exe", "MZ"}},
                   {u"/args", u"a\tb", u"say \"hi\" there", u"C:\\my dir\\", u"x\\\"y z",
                    u"x\\\\\"y z", u"plain\\", u""},
                   0,
                   {},
                   u" /args \"a\tb\" "
                   uR"("say \"hi\" there" "C:\my dir\\" "x\\\"y z" )"
                   uR"("x\\\\\"y z" plain\ "")"}),
    [](const ::testing::TestParamInfo<FakeLayout>& info) { return std::string(info.param.name); });

// The command line a caller quoting the usual way gives: the C runtime's
// splitting must give each argument back. Typed out, not built.
TEST(RunExplanation, PredictsTheCommandLineAUsualCallerGives) {
    const WideString launcher = u"C:\\kv\\prefix.exe";
    const struct {
        std::vector<WideString> arguments;
        WideString expected;
    } cases[] = {
        {{}, uR"("C:\kv\prefix.exe")"},
        {{u"/dp", u"plain"}, uR"("C:\kv\prefix.exe" /dp plain)"},
        {{u""}, uR"("C:\kv\prefix.exe" "")"},
        {{u"a b"}, uR"("C:\kv\prefix.exe" "a b")"},
        // Tabs, line feeds and vertical tabs split arguments as spaces do.
        {{u"a\tb"}, u"\"C:\\kv\\prefix.exe\" \"a\tb\""},
        {{u"a\nb", u"a\vb"}, u"\"C:\\kv\\prefix.exe\" \"a\nb\" \"a\vb\""},
        {{u"a\"b"}, uR"("C:\kv\prefix.exe" "a\"b")"},
        {{u"say \"hi\""}, uR"("C:\kv\prefix.exe" "say \"hi\"")"},
        // Backslashes are literal unless a quote follows them.
        {{u"C:\\dir\\"}, uR"("C:\kv\prefix.exe" C:\dir\)"},
        {{u"a\\b c"}, uR"("C:\kv\prefix.exe" "a\b c")"},
        {{u"\\\\server\\share x"}, uR"("C:\kv\prefix.exe" "\\server\share x")"},
        // Trailing backslashes before the closing quote are doubled.
        {{u"C:\\my dir\\"}, uR"("C:\kv\prefix.exe" "C:\my dir\\")"},
        {{u"C:\\my dir\\\\"}, uR"("C:\kv\prefix.exe" "C:\my dir\\\\")"},
        // One or two backslashes before an escaped quote: each doubled, plus
        // the quote's own.
        {{u"x\\\"y"}, uR"("C:\kv\prefix.exe" "x\\\"y")"},
        {{u"x\\\\\"y"}, uR"("C:\kv\prefix.exe" "x\\\\\"y")"},
        {{u"/args", u"-q", u"a b", u""}, uR"("C:\kv\prefix.exe" /args -q "a b" "")"},
    };
    // Both sides are turned into UTF-8 so that a failure prints them as readable text.
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(rawCommandLineFor(launcher, c.arguments)), toUtf8(c.expected));
    // The launcher's path is in quotes with a blank in it just as without one, as the cases above
    // show for C:\kv.
    EXPECT_EQ(toUtf8(rawCommandLineFor(u"C:\\my kv\\prefix.exe", {})), R"("C:\my kv\prefix.exe")");
}

TEST(RunExplanation, CoInitializeRefusedEndsTheLaunchStage) {
    FakeWindows windows;
    windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", kGoodManifest);
    windows.addPackageFile(u"setup\\setup.exe", "MZ");
    // The package is complete, so this refusal alone must end the run. The text report has to show
    // the result as the code that was returned, while the reason says in words what failed.
    windows.coInitializeResult = kEFail;
    ExplanationInput input;
    input.launcherDirectory = moduleDirectory(windows.ownPath);
    input.launcherFileName = moduleFileName(windows.ownPath);
    const RunExplanation explanation = explainRun(input, windows, &windows);
    const std::string text = textReport(explanation, LauncherChoice::given);

    EXPECT_EQ(inspectorExitStatus(explanation), 1);
    EXPECT_EQ(explanation.outcome.failedStage, RunStage::launch);
    EXPECT_TRUE(contains(text, "CoInitialize returned 0x80004005")) << text;
    EXPECT_TRUE(contains(text,
                         "Reason: KVL0008: The launch stage failed before starting anything: "
                         "CoInitialize failed."))
        << text;
    // COM is initialised before a route is taken, so nothing was handed to the shell: the launch
    // section exists, since the stage ran, and its request is null.
    EXPECT_TRUE(facts(explanation, RunStage::launch)["shellRequest"].is_null());
}

TEST(RunExplanation, ManifestLineNumbersCountPhysicalLines) {
    FakeWindows windows;
    // CR LF endings, a line longer than one piece (its second piece carries
    // the tag), and a NUL that cuts a line's text: none of them shifts the
    // numbering.
    using namespace std::string_literals;
    windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml",
                           "<kvatoms>\r\n"s + std::string(300, ' ') +
                               "<OEM>true</OEM>\r\n"
                               "<atom>a\0b</atom>\n"
                               "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
                               "\n"
                               "<DPCodeName>demo</DPCodeName>\n"
                               "<atom>core.xml</atom>\n"s);
    ExplanationInput input;
    input.launcherDirectory = moduleDirectory(windows.ownPath);
    input.launcherFileName = moduleFileName(windows.ownPath);
    const RunExplanation explanation = explainRun(input, windows, &windows);

    const Json& reading = facts(explanation, RunStage::manifestReading);
    std::vector<std::pair<std::size_t, std::string>> lines;
    for (const Json& entry : reading["lines"]) lines.emplace_back(entry["line"], entry["tag"]);
    const std::vector<std::pair<std::size_t, std::string>> expected{
        {2, "OEM"}, {4, "InstallerEXE"}, {6, "DPCodeName"}, {7, "atom"}};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(reading["oemLine"], 2);
    EXPECT_EQ(reading["installerLine"], 4);
    EXPECT_EQ(explanation.parameters["dp"]["line"], 6);
}

// --- Warnings, one small package each -------------------------------------

struct WarningCase {
    const char* name;
    Layout files;
    const char* kind;
    // Points into a constant such as kManifestPath, defined above the table, so the text is there
    // before the table is built and for as long as the tests run.
    const char* file;
    // Counts from 1; with 0 the test expects the file's path without a "(LINE)" after it.
    std::size_t line;
};

void PrintTo(const WarningCase& warning, std::ostream* out) { *out << warning.name; }

class PackageWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(PackageWarning, NamesFileAndLineAndLeavesThePredictionAsTheLauncherRuns) {
    const WarningCase& c = GetParam();
    const FakeLayout layout{c.name, c.files, {}};
    FakeWindows launcherRun;
    // The launcher runs over the same files because a warning is advice only: however fragile the
    // package, the prediction must still match what the launcher does with it.
    const int status = runLauncherOn(launcherRun, layout);
    FakeWindows inspected;
    const RunExplanation explanation = inspectOn(inspected, layout);
    const std::string text = textReport(explanation, LauncherChoice::given);
    const Json json = Json::parse(jsonReport(explanation, LauncherChoice::given));

    const std::vector<const Warning*> warnings = explanation.warnings();
    // A package can give other warnings beside the one it was made for, so the wanted one is
    // looked up by kind, file and line and not expected to be the first.
    const auto found = std::find_if(warnings.begin(), warnings.end(), [&c](const Warning* w) {
        return warningKindKey(w->kind) == c.kind && w->file == c.file && w->line == c.line;
    });
    // An EXPECT with an if after it, so that the comparisons with the launcher at the end still
    // run when the warning is missing.
    EXPECT_NE(found, warnings.end()) << text;
    if (found != warnings.end()) {
        // The form build tools print diagnostics in, the file's full path first.
        const std::string origin = toUtf8(moduleDirectory(inspected.ownPath)) + "\\" + c.file +
                                   (c.line == 0 ? "" : "(" + std::to_string(c.line) + ")");
        // The line breaks at both ends make this match a whole line, so nothing may stand before
        // the path or after the message.
        EXPECT_TRUE(contains(text, "\n" + origin + ": warning " +
                                       std::string(warningKindCode((*found)->kind)) + ": " +
                                       c.kind + ": " + (*found)->message() + "\n"))
            << text;
    }
    // The problem matchers must recognise each listed warning in the text report; one printed in
    // another form would lower their count.
    EXPECT_EQ(testing::expectMatchersReadEveryWarning(text), warnings.size());
    EXPECT_EQ(json["result"]["warningCount"], warnings.size());
    EXPECT_EQ(explanation.outcome.wouldLaunch ? 3010 : 1, status) << text;
    EXPECT_EQ(inspectorExitStatus(explanation), status == 1 ? 1 : 0);
    // With --strict, warnings alone give a status of their own.
    EXPECT_EQ(inspectorExitStatus(explanation, true), status == 1 ? 1 : 3);
}

// A single-valued tag given twice: the warning names the line whose value
// stands, by the tag's rule, or says why none does; a tag whose lines append
// may repeat.
// A value of any length is quoted in a message by its start and its length.
TEST(RunExplanation, LongValuesAreCutInMessagesWithTheirLength) {
    // 2 + 1,000,000 characters, which is the 1000002 that the message gives. What it quotes is the
    // first 80 of them: "a " and 78 times x.
    const WideString huge = u"a " + WideString(1'000'000, u'x');
    const std::optional<Warning> warning = valueWithSpace("", 0, "\"/dp\"", huge);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->message(), "The \"/dp\" value \"a " + std::string(78, 'x') +
                                      "\"\u2026 (1000002 characters in all) holds white space, and "
                                      "the launcher passes it unquoted, so the installer receives "
                                      "it as several arguments; remove the white space.");
    // 200 characters are still quoted whole and without a length, so the limit for cutting is
    // higher than the 80 characters that are kept once a value is cut.
    EXPECT_EQ(quotedCut(WideString(200, u'y')), "\"" + std::string(200, 'y') + "\"");
}

// Where an installer path leads once joined to the launcher's directory.
TEST(RunExplanation, InstallerPathsThatLeaveTheLaunchersDirectory) {
    const struct {
        const char16_t* directory;
        const char16_t* installer;
        const char* resolved;  // nullptr: it stays inside
    } cases[] = {
        {u"C:\\Media", u"setup\\setup.exe", nullptr},
        {u"C:\\Media", u"setup\\..\\setup.exe", nullptr},
        {u"C:\\Media", u"..\\MEDIA\\setup.exe", nullptr},  // the same folder, in other case
        {u"C:\\Media", u"..\\outside\\setup.exe", "C:\\outside\\setup.exe"},
        {u"C:\\Media", u"setup/../../x.exe", "C:\\x.exe"},  // "/" separates for Windows
        {u"C:\\Media", u"..\\..\\..\\x.exe", "C:\\x.exe"},  // never above the drive
        {u"C:\\Media", u"setup\\..", "C:\\Media"},          // the directory itself
        {u"\\\\server\\share\\media", u"..\\..\\..\\x.exe", "\\\\server\\share\\x.exe"},
        {u"/srv/media", u"..\\x.exe", "/srv/x.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.installer));
        // Only the "/srv/media" case is a POSIX directory. Its installer path is written with a
        // backslash, as in a manifest, and the resolved path must still come out with "/".
        const char16_t separator = c.directory[0] == u'/' ? u'/' : u'\\';
        const std::optional<Warning> warning =
            outsideMedium("m.xml", 3, c.directory, c.installer, separator);
        // A disagreement ends the whole test here, so the message is not read from a warning that
        // does not exist; cases that stay inside have nothing more to check.
        ASSERT_EQ(warning.has_value(), c.resolved != nullptr);
        if (!warning) continue;
        EXPECT_EQ(warning->kind, WarningKind::outsideMedium);
        // The text around the path fixes both of its ends, so a longer path that merely contains
        // the expected one does not pass.
        EXPECT_TRUE(contains(warning->message(), ", to \"" + std::string(c.resolved) + "\":"))
            << warning->message();
    }
}

TEST(RunExplanation, RepeatedTagSaysWhichLineStands) {
    const std::string installer = "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n";
    const std::string dp = "<DPCodeName>demo</DPCodeName>\n";
    const struct {
        const char* name;
        std::string body;  // from line 3
        std::vector<WideString> arguments;
        std::string message;  // empty: no repeated-tag warning
    } cases[] = {
        {"LastInstallerStands",
         "<InstallerEXE>old.exe</InstallerEXE>\n" + dp + installer,
         {},
         "Lines 3 and 5 both give <InstallerEXE>, and only one counts: line 5 takes effect; keep "
         "a single <InstallerEXE> line."},
        {"FirstNonEmptyCodeNameStands",
         "<DPCodeName></DPCodeName>\n" + installer + dp + "<DPCodeName>other</DPCodeName>\n",
         {},
         "Lines 3, 5 and 6 all give <DPCodeName>, and only one counts: line 5 takes effect; keep "
         "a single <DPCodeName> line."},
        {"NoCodeNameHasAValue",
         installer + "<DPCodeName></DPCodeName>\n<DPCodeName></DPCodeName>\n",
         {},
         "Lines 4 and 5 both give <DPCodeName>, and only one counts: none has a value; keep a "
         "single <DPCodeName> line."},
        {"OptionSetTheCodeName",
         installer + dp + dp,
         {u"/dp", u"given"},
         "Lines 4 and 5 both give <DPCodeName>, and only one counts: none does, \"/dp\" was "
         "given; keep a single <DPCodeName> line."},
        {"FirstTrueOemStands",
         installer + dp + "<OEM>no</OEM>\n<OEM>true</OEM>\n<OEM>true</OEM>\n",
         {},
         "Lines 5, 6 and 7 all give <OEM>, and only one counts: line 6 takes effect; keep a "
         "single <OEM> line."},
        {"NoOemIsTrue",
         installer + dp + "<OEM>no</OEM>\n<OEM>false</OEM>\n",
         {},
         "Lines 5 and 6 both give <OEM>, and only one counts: none is \"true\"; keep a single "
         "<OEM> line."},
        {"AtomsAppend", installer + dp + "<atom>a.xml</atom>\n<atom>b.xml</atom>\n", {}, ""},
    };
    for (const auto& c : cases) {
        const FakeLayout layout{
            c.name, {{kManifestPath, manifest(c.body)}, {"setup\\setup.exe", "MZ"}}, c.arguments};
        FakeWindows inspected;
        const RunExplanation explanation = inspectOn(inspected, layout);
        // Other kinds are left out, since these packages have some: the atoms of "AtomsAppend"
        // have no files, which gives missing-atom warnings that say nothing about repeated tags.
        std::vector<std::string> repeated;
        for (const Warning* warning : explanation.warnings())
            if (warning->kind == WarningKind::repeatedTag) repeated.push_back(warning->message());
        // The whole list is compared, so a tag given three times must give one warning that names
        // its three lines, not one for each repetition.
        if (c.message.empty())
            EXPECT_TRUE(repeated.empty()) << c.name;
        else
            EXPECT_EQ(repeated, std::vector<std::string>{c.message}) << c.name;
    }
}

const std::string kInstallerLine = "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n";
const std::string kCodeNameLine = "  <DPCodeName>demo</DPCodeName>\n";
// Has the value type of Layout, const key included, so it can stand as an entry in a layout's
// braces.
const std::pair<const std::string, std::string> kInstaller{"setup\\setup.exe", "MZ"};

// The manifest's body starts at line 3.
INSTANTIATE_TEST_SUITE_P(
    RunExplanation, PackageWarning,
    ::testing::Values(
        WarningCase{"ByteOrderMark",
                    {{kManifestPath, "\xEF\xBB\xBF<InstallerEXE>setup\\setup.exe</InstallerEXE>\n" +
                                         kCodeNameLine},
                     kInstaller},
                    "byte-order-mark",
                    kManifestPath.c_str(),
                    1},
        WarningCase{"Utf16",
                    {{kManifestPath, testing::utf16Le(kGoodManifest)}, kInstaller},
                    "utf-16",
                    kManifestPath.c_str(),
                    1},
        WarningCase{"LongLine",
                    {{kManifestPath, manifest(kInstallerLine + kCodeNameLine +
                                              std::string(250, ' ') + "<OEM>true</OEM>\n")},
                     kInstaller},
                    "long-line",
                    kManifestPath.c_str(),
                    5},
        WarningCase{
            "EndOfFileByteHidesATag",
            {{kManifestPath, kInstallerLine + kCodeNameLine + "\x1A<OEM>true</OEM>\n"}, kInstaller},
            "end-of-file-byte",
            kManifestPath.c_str(),
            3},
        WarningCase{"NulByte",
                    {{kManifestPath, manifest(kInstallerLine + kCodeNameLine +
                                              std::string("  <atom>a\0b</atom>\n", 20))},
                     kInstaller},
                    "nul-byte",
                    kManifestPath.c_str(),
                    5},
        WarningCase{"SecondInstallerWins",
                    {{kManifestPath, manifest("<InstallerEXE>old.exe</InstallerEXE>\n" +
                                              kCodeNameLine + kInstallerLine)},
                     kInstaller},
                    "repeated-tag",
                    kManifestPath.c_str(),
                    5},
        WarningCase{"FirstCodeNameWins",
                    {{kManifestPath, manifest("<DPCodeName></DPCodeName>\n" + kInstallerLine +
                                              kCodeNameLine + kCodeNameLine)},
                     kInstaller},
                    "repeated-tag",
                    kManifestPath.c_str(),
                    5},
        WarningCase{
            "ValueWithoutClosingBracket",
            {{kManifestPath, manifest(kInstallerLine + "  <DPCodeName>demo\n")}, kInstaller},
            "unclosed-value",
            kManifestPath.c_str(),
            4},
        WarningCase{"StrayBracketCutsTheValue",
                    {{kManifestPath, manifest(kInstallerLine + "<DPCodeName>a<b</DPCodeName>\n")},
                     kInstaller},
                    "value-cut",
                    kManifestPath.c_str(),
                    4},
        WarningCase{"TwoTagsOnOneLine",
                    {{kManifestPath, manifest(kInstallerLine + kCodeNameLine +
                                              "<atom>a.xml</atom><atom>b.xml</atom>\n")},
                     kInstaller,
                     {"setup\\a.xml", ""}},
                    "tag-not-at-line-start",
                    kManifestPath.c_str(),
                    5},
        WarningCase{
            "OemTrueCapitalised",
            {{kManifestPath, manifest(kInstallerLine + kCodeNameLine + "<OEM>True</OEM>\n")},
             kInstaller},
            "almost-true",
            kManifestPath.c_str(),
            5},
        WarningCase{"CredentialTrueWithSpace",
                    {{kManifestPath, kCredentialsManifest},
                     kInstaller,
                     {"setup\\user.xml", "\n<RequiresCurrentUserCredentials>true </x>\n"}},
                    "almost-true",
                    "setup\\user.xml",
                    2},
        WarningCase{"AtomFileWithByteOrderMark",
                    {{kManifestPath, kCredentialsManifest},
                     kInstaller,
                     {"setup\\user.xml", "\xEF\xBB\xBF<RequiresCurrentUserCredentials>true</x>\n"}},
                    "byte-order-mark",
                    "setup\\user.xml",
                    1},
        WarningCase{"MissingAtom",
                    {{kManifestPath, kCredentialsManifest}, kInstaller},
                    "missing-atom",
                    kManifestPath.c_str(),
                    5},
        WarningCase{"AtomPathLongerThanWindowsOpens",
                    // C:\\Packages\\setup\\ and 242 characters: the file is
                    // there, but the launcher does not try it.
                    {{kManifestPath, manifest(kInstallerLine + kCodeNameLine + "<atom>" +
                                              std::string(238, 'a') + ".xml</atom>\n")},
                     kInstaller,
                     {"setup\\" + std::string(238, 'a') + ".xml",
                      "<RequiresCurrentUserCredentials>true<\n"}},
                    "long-path",
                    kManifestPath.c_str(),
                    5},
        WarningCase{"MissingInstaller",
                    {{kManifestPath, kGoodManifest}, {"setup\\core.xml", ""}},
                    "installer-not-found",
                    kManifestPath.c_str(),
                    3},
        WarningCase{"InstallerNotAnExe",
                    // The fake's shell starts what it is given when setup.exe exists.
                    {{kManifestPath,
                      manifest("<InstallerEXE>setup\\setup.msi</InstallerEXE>\n" + kCodeNameLine)},
                     {"setup\\setup.msi", "MSI"},
                     kInstaller},
                    "installer-not-exe",
                    kManifestPath.c_str(),
                    3},
        WarningCase{
            "InstallerOutsideTheMedium",
            {{kManifestPath,
              manifest("<InstallerEXE>..\\outside\\setup.exe</InstallerEXE>\n" + kCodeNameLine)},
             {"..\\outside\\setup.exe", "MZ"},
             kInstaller},
            "outside-medium",
            kManifestPath.c_str(),
            3}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// Past the detail too, the atom files a "/" in the installer path loses are
// told by its one warning; an atom missing either way is counted.
TEST(RunExplanation, AtomsPastTheDetailLostToAForwardSlashAreNotCounted) {
    const std::size_t total = kAtomsInDetail + 10;
    const std::size_t missing = kAtomsInDetail + 5;  // beside the installer either way
    std::string body = "<InstallerEXE>setup/setup.exe</InstallerEXE>\n<DPCodeName>d</DPCodeName>\n";
    // Windows opens the installer written with "/"; the fake opens names as written.
    Layout files{kInstaller, {"setup/setup.exe", "MZ"}};
    for (std::size_t i = 1; i <= total; ++i) {
        const std::string name = "a" + std::to_string(i) + ".xml";
        body += "<atom>" + name + "</atom>\n";
        // With 1000 atoms in detail there are 1010, and atom 1005 is the one without a file. The
        // others exist beside the installer, so if the launcher does not find them, the "/" in the
        // installer path is the cause; for atom 1005 it is not.
        if (i != missing) files["setup\\" + name] = "<x/>\n";
    }
    files[kManifestPath] = manifest(body);
    FakeWindows inspected;
    const RunExplanation explanation = inspectOn(inspected, FakeLayout{"slash", files, {}});

    std::vector<std::string> listed;
    for (const Warning* warning : explanation.warnings())
        listed.emplace_back(warningKindKey(warning->kind));
    // None of the first 1000 atoms may have a warning of its own, since the one about the slash
    // covers them. Atom 1005 is past the detail, so it shows in the counts below and not in this
    // list.
    EXPECT_EQ(listed, std::vector<std::string>{"forward-slash"});
    const StageSection* scan = explanation.section(RunStage::credentialScan);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->warningsCounted,
              (std::map<WarningKind, std::size_t>{{WarningKind::missingAtom, 1}}));
}

// What the files' bytes and long lines show, read in reads of a few bytes so
// that every tag and every UTF-16 pair lies across the reads somewhere: the
// warnings name the same places whatever the blocks.
TEST(RunExplanation, ByteFactsAndLongLinesHoldAcrossReads) {
    // Built so that the pieces break at chosen places. "x", 249 blanks and "<atom>abc" make 259
    // characters, the first piece. Two blanks, the 15 of the <OEM> tag, 239 times y and "<at" make
    // the second, which cuts the last <atom> in two; "om>" and the line feed are the third.
    const std::string longLine = "x" + std::string(249, ' ') + "<atom>abc" + "  <OEM>true</OEM>" +
                                 std::string(239, 'y') + "<atom>\n";
    // Guards the sum above: after an edit that changes a length, the breaks would fall elsewhere
    // and the expected messages would no longer fit.
    ASSERT_EQ(longLine.size(), 259u * 2 + 4);
    // Each ASCII character becomes two bytes, one of them NUL, so a reader that goes byte by byte
    // does not find the tag, and the credentials it asks for are lost.
    const std::string wideTrue =
        testing::utf16Le("<?xml?>\r\n  <RequiresCurrentUserCredentials>true</x>\r\n");
    // With 1, each UTF-16 pair is split between two reads; with 3, an odd number, the splits fall
    // at changing places within the pairs; 4096 is more than any of these files holds.
    for (const std::size_t readSize : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(readSize);
        const FakeLayout layout{
            "bytes",
            {{kManifestPath, kInstallerLine + kCodeNameLine + "  <atom>wide.xml</atom>\n" +
                                 longLine + "\x1A<OEM>true</OEM>\n"},
             {"setup\\wide.xml", wideTrue},
             kInstaller},
            {}};
        FakeWindows inspected;
        inspected.maxBytesPerRead = readSize;
        const RunExplanation explanation = inspectOn(inspected, layout);
        std::vector<std::string> messages;
        for (const Warning* warning : explanation.warnings())
            messages.push_back(std::string(warningKindKey(warning->kind)) + " " +
                               std::to_string(warning->line) + ": " + warning->message());
        // Further warnings may stand beside these three; what matters is that their lines, piece
        // numbers and byte counts are the same for each read size.
        EXPECT_THAT(
            messages,
            ::testing::IsSupersetOf(
                {"long-line 4: The line is longer than 259 characters: the launcher reads it in "
                 "3 pieces of at most 259 and takes each as a line of its own (<OEM> lies in "
                 "piece 2, where it counts only because it begins that piece; <atom> lies in "
                 "piece 1, where it does not count; <atom> is cut between pieces 2 and 3, where "
                 "it does not count); keep every tag line within 259 characters.",
                 "end-of-file-byte 5: A byte 0x1A ends the file for the launcher here: the 16 "
                 "bytes after it are never read (they hold <OEM>); remove the byte.",
                 "utf-16 1: The file looks like UTF-16 (every second byte is NUL), which the "
                 "launcher reads byte by byte, so no tag in it matches and its "
                 "<RequiresCurrentUserCredentials>true is lost, so the launch is not sent "
                 "through the shell with the current user's credentials; save it as 8-bit text "
                 "(ASCII)."}))
            << ::testing::PrintToString(messages);
    }
}

// Paths of 260 characters or more: the inspector predicts what the launcher
// does (they do not open, the shell is not asked; the service is handed the
// installer all the same, and a service that starts programs with
// CreateProcessW refuses it), names path, length and reason, and warns.
TEST(RunExplanation, PathsLongerThanWindowsOpensAgreeWithTheLauncher) {
    struct LongPathCase {
        const char* name;
        WideString directory;  // the launcher's
        std::string installer;
        std::uint32_t serviceValueBytes;
        const char* warningFile;
        std::size_t warningLine;
        std::string said;  // in the text report
    };
    // 3 + 230 = 233 characters. A backslash and the 31 characters of the first manifest location
    // bring the path to 265, past the 259 that still open.
    const WideString deep = u"C:\\" + WideString(230, u'd');
    // 244 characters. After C:\Packages\Media, 17 characters, and a backslash the path has 262, so
    // here the manifest opens and only the installer's path is too long.
    const std::string longInstaller = std::string(240, 'i') + ".exe";
    const LongPathCase cases[] = {
        {"manifest", deep, "setup\\setup.exe", 0, kManifestPath.c_str(), 0,
         "Neither manifest location opens beside the launcher: "
         "\"korvalen-17-acme-de\\kvatoms.xml\" (265 characters, longer than Windows opens (259 "
         "at most))"},
        {"installer to the shell", u"C:\\Packages\\Media", longInstaller, 0, kManifestPath.c_str(),
         1,
         "The shell cannot start the installer \"C:\\Packages\\Media\\" + longInstaller +
             "\": its path is 262 characters, longer than Windows opens (259 at most)."},
        {"installer to the service", u"C:\\Packages\\Media", longInstaller, 40,
         kManifestPath.c_str(), 1,
         "Reason: KVL0009: The installer path \"C:\\Packages\\Media\\" + longInstaller +
             "\" is 262 characters, longer than Windows opens (259 at most): the process-launch "
             "service most likely cannot start it"},
    };
    for (const LongPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeLayout layout{
            c.name,
            {{kManifestPath, "<InstallerEXE>" + c.installer + "<\n<DPCodeName>d<\n"},
             {"setup\\setup.exe", "MZ"},
             {c.installer, "MZ"}},
            {},
            c.serviceValueBytes};
        FakeWindows launcherRun;
        // Set before runLauncherOn, which builds the raw command line and argv[0] from it.
        launcherRun.ownPath = c.directory + u"\\prefix-17-acme-de.exe";
        // The service refuses the path as CreateProcessW does on a system
        // without long paths (ERROR_FILENAME_EXCED_RANGE).
        launcherRun.launchResult = static_cast<HResult>(0x800700CEu);
        const int status = runLauncherOn(launcherRun, layout);
        // Its launchResult is left alone: the inspector does not call the service and has to
        // foresee the refusal from the length of the path.
        FakeWindows inspected;
        inspected.ownPath = launcherRun.ownPath;
        const RunExplanation explanation = inspectOn(inspected, layout);
        const std::string text = textReport(explanation, LauncherChoice::given);
        EXPECT_EQ(explanation.outcome.wouldLaunch ? 3010 : 1, status) << text;
        EXPECT_TRUE(contains(text, c.said)) << text;
        const std::vector<const Warning*> warnings = explanation.warnings();
        const auto found = std::find_if(warnings.begin(), warnings.end(), [&c](const Warning* w) {
            return w->kind == WarningKind::longPath && w->file == c.warningFile &&
                   w->line == c.warningLine;
        });
        EXPECT_NE(found, warnings.end()) << text;
        // The installer file is in the layout, so a path that does not open for its length must
        // not also be reported as an installer that is missing.
        for (const Warning* warning : warnings)
            EXPECT_NE(warning->kind, WarningKind::installerNotFound) << text;
    }
}

TEST(RunExplanation, SoundPackagesHaveNoWarnings) {
    // Each manifest comes close to a warning without earning one. The second has CR LF line ends
    // and the byte 0x1A as its last, where it hides nothing; the third has an <OEM> of "false",
    // which is not taken for a mistyped "true", and an XML comment. setup\core.xml is there for
    // the first, whose atom would be missing otherwise.
    for (const std::string& manifestBytes :
         {kGoodManifest,
          std::string(
              "<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n<DPCodeName>d</DPCodeName>\x1A"),
          manifest(kInstallerLine + kCodeNameLine + "  <OEM>false</OEM>\n<!-- a note -->\n")}) {
        FakeWindows inspected;
        const RunExplanation explanation = inspectOn(
            inspected,
            FakeLayout{"sound",
                       {{kManifestPath, manifestBytes}, kInstaller, {"setup\\core.xml", ""}},
                       {}});
        EXPECT_TRUE(explanation.warnings().empty())
            << textReport(explanation, LauncherChoice::given);
        // With strict set, 0 means both that the package would launch and that there is no
        // warning; either one failing would give 1 or 3.
        EXPECT_EQ(inspectorExitStatus(explanation, true), 0);
    }
}

}  // namespace
}  // namespace launcher::inspector
