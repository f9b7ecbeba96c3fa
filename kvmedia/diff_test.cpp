/*
 * Runs the diff subcommand end to end through runKvmedia with a recording host and checks its exit
 * status, its JSON report and its text. Media are described as maps from path to bytes, filled by
 * addPackage and laid out by writeMedium in a temporary folder; diffJsonOf is the shared step from
 * two folders to a parsed report. The last test goes another way: it builds a medium from a JSON
 * description and compares the description itself with what was built.
 */
#include "kvmedia/diff.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspector/test_launcher_image.h"
#include "kvmedia/test_files.h"

namespace launcher::kvmedia {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordingHost;
using testing::TempFolder;

using Files = std::map<std::string, std::string>;

// The keys are UTF-8 with "/" between folders, so they go through u8path and a name such as
// "σ-notes.txt" reaches the disk as meant. Files already below root stay, so two calls on one root
// add up instead of replacing the medium.
void writeMedium(const fs::path& root, const Files& files) {
    fs::create_directories(root);
    for (const auto& [path, bytes] : files) testing::writeFile(root / fs::u8path(path), bytes);
}

// Nothing is escaped, so a value holding "<" would break the markup. There is no OEM element, and
// the tests rely on that: oem is expected to be false and the arguments to begin with a space.
std::string manifest(const std::string& installer, const std::string& codeName,
                     const std::vector<std::string>& atoms) {
    std::string text = "<?xml version=\"1.0\"?>\r\n<kvatoms>\r\n<InstallerEXE>" + installer +
                       "</InstallerEXE>\r\n<DPCodeName>" + codeName + "</DPCodeName>\r\n";
    for (const std::string& atom : atoms) text += "<atom>" + atom + "</atom>\r\n";
    return text + "</kvatoms>\r\n";
}

std::string atom(bool credentials) {
    return std::string("<?xml version=\"1.0\"?>\r\n<kvatom>\r\n<RequiresCurrentUserCredentials>") +
           (credentials ? "true" : "false") + "</RequiresCurrentUserCredentials>\r\n</kvatom>\r\n";
}

// One package: its launcher, its manifest, and an installer folder with one
// atom file.
void addPackage(Files& files, const std::string& oid, const std::string& installer = "setup.exe",
                const std::string& codeName = "demo", bool credentials = false) {
    // Launcher and package folder belong together by the same oid, brand and locale: for oid 17,
    // prefix-17-acme-de.exe goes with korvalen-17-acme-de. The launcher's bytes are the same for
    // each package.
    files["prefix-" + oid + "-acme-de.exe"] = inspector::testing::launcherImage();
    // Inside the manifest the installer's path takes a backslash, while the map key of the same
    // file takes "/". The atom is named without a folder, since it lies beside the installer.
    files["korvalen-" + oid + "-acme-de/kvatoms.xml"] =
        manifest("setup-" + oid + "\\" + installer, codeName, {"core.xml"});
    // The bytes depend on the oid alone, not on the installer's name. Package 18's setup.exe and
    // setup-2.exe are therefore equal files, and what differs is the path its manifest names.
    files["setup-" + oid + "/" + installer] = "installer " + oid + "\n";
    files["setup-" + oid + "/core.xml"] = atom(credentials);
}

// A wrong status is recorded together with both outputs, and the report is still parsed. Output
// that is not JSON makes parse throw, which fails the calling test.
Json diffJsonOf(const fs::path& before, const fs::path& after, int status) {
    RecordingHost host;
    EXPECT_EQ(runKvmedia({"diff", before.string(), after.string(), "--json"}, host), status)
        << host.error << host.out;
    return Json::parse(host.out);
}

TEST(MediaDiff, PairsRenamesByContentAndLetterCaseByTheWindowsTable) {
    TempFolder temp;
    // The two setup files show which of several equal files pair up. By path order alone
    // setup-3/setup.exe would go with setup-10/setup.exe, as "setup-10" sorts before "setup-3".
    // The same folder counts first, so it goes with setup-3/setup-new.exe, and setup-9/setup.exe
    // gets setup-10/setup.exe, which has its name.
    const Files before{{"a/one.txt", "one"},
                       {"Docs/Readme.txt", "read me"},
                       {"b/two.txt", "two"},
                       {"c/keep.bin", "kept"},
                       {"σ-notes.txt", "sigma"},
                       {"gone.txt", "gone"},
                       {"Case/Changed.txt", "before"},
                       {"dup1.txt", "same"},
                       {"dup2.txt", "same"},
                       {"setup-3/setup.exe", "installer"},
                       {"setup-9/setup.exe", "installer"}};
    const Files after{{"a/renamed.txt", "one"},
                      {"DOCS/readme.TXT", "read me"},
                      {"b/two.txt", "two, changed"},
                      {"c/keep.bin", "kept"},
                      {"Σ-NOTES.txt", "sigma"},
                      {"d/new.txt", "new"},
                      {"case/changed.txt", "after"},
                      {"e/dup1.txt", "same"},
                      {"f/dup2.txt", "same"},
                      {"setup-3/setup-new.exe", "installer"},
                      {"setup-10/setup.exe", "installer"}};
    writeMedium(temp.path() / "old", before);
    writeMedium(temp.path() / "new", after);
    // Only files differ and there is no launcher: the media launch the same.
    const Json report = diffJsonOf(temp.path() / "old", temp.path() / "new", 0);
    EXPECT_EQ(report["schemaVersion"], 1);
    EXPECT_EQ(report["launchTheSame"], true);
    EXPECT_EQ(report["filesTheSame"], false);
    EXPECT_EQ(report["files"]["unchanged"], 1);

    struct Want {
        const char* change;
        // Json and not strings, so that nullptr matches the null the report gives for the side on
        // which the file does not exist.
        Json oldPath, newPath;
        bool contentChanged;
    };
    // The order is that of the new paths by their bytes, with the old path for a removed file:
    // "DOCS" comes before "a" because capitals sort first, and "Σ" comes last because its first
    // byte lies above ASCII. Eleven entries less the added one, plus the unchanged file, account
    // for the eleven old files.
    const Want wanted[] = {
        {"case-renamed", "Docs/Readme.txt", "DOCS/readme.TXT", false},
        {"renamed", "a/one.txt", "a/renamed.txt", false},
        {"changed", "b/two.txt", "b/two.txt", true},
        {"case-renamed", "Case/Changed.txt", "case/changed.txt", true},
        {"added", nullptr, "d/new.txt", true},
        // Two gone files of one content pair with two new ones in path order.
        {"renamed", "dup1.txt", "e/dup1.txt", false},
        {"renamed", "dup2.txt", "f/dup2.txt", false},
        {"removed", "gone.txt", nullptr, true},
        // Of equal files, one in the same folder first, then one of the same name.
        {"renamed", "setup-9/setup.exe", "setup-10/setup.exe", false},
        {"renamed", "setup-3/setup.exe", "setup-3/setup-new.exe", false},
        {"case-renamed", "σ-notes.txt", "Σ-NOTES.txt", false},
    };
    const Json& found = report["files"]["differences"];
    // A wrong count has to stop the test: the loop would index a const JSON array past its end,
    // which is undefined, or pass over surplus entries.
    ASSERT_EQ(found.size(), std::size(wanted)) << found.dump(1);
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        const Want& want = wanted[i];
        EXPECT_EQ(found[i]["change"], want.change) << i << found[i];
        EXPECT_EQ(found[i]["oldPath"], want.oldPath) << i << found[i];
        EXPECT_EQ(found[i]["newPath"], want.newPath) << i << found[i];
        EXPECT_EQ(found[i]["contentChanged"], want.contentChanged) << i << found[i];
    }

    // The byte view alone says the media differ.
    RecordingHost filesOnly;
    EXPECT_EQ(runKvmedia({"diff", (temp.path() / "old").string(), (temp.path() / "new").string(),
                          "--files-only"},
                         filesOnly),
              1);
    EXPECT_NE(filesOnly.out.find("renamed in letter case only: Docs/Readme.txt -> "
                                 "DOCS/readme.TXT\n"),
              std::string::npos)
        << filesOnly.out;
    EXPECT_NE(filesOnly.out.find("renamed:  a/one.txt -> a/renamed.txt (the same content)\n"),
              std::string::npos)
        << filesOnly.out;
}

// Each oid from 17 to 23 carries one kind of difference, so that a launcher's list of differences
// leads back to a single cause. Package 20 is equal on both sides and is counted without being
// listed.
TEST(MediaDiff, NamesEachLauncherWhoseRunChanged) {
    TempFolder temp;
    Files before, after;
    addPackage(before, "17");
    addPackage(after, "17", "setup.exe", "demo", true);  // the credential decision
    addPackage(before, "18");
    addPackage(after, "18", "setup-2.exe");  // another installer
    addPackage(before, "19");
    addPackage(after, "19", "setup.exe", "other");  // another command line
    addPackage(before, "20");
    addPackage(after, "20");
    addPackage(before, "21");  // gone in the new medium
    addPackage(after, "22");   // new in it
    // The manifest no longer found: the launcher would end with 1.
    addPackage(before, "23");
    // The package is added whole and then loses its manifest alone. Launcher, installer and atom
    // file are still in the new medium, so the run fails for want of the manifest and nothing
    // else.
    addPackage(after, "23");
    after.erase("korvalen-23-acme-de/kvatoms.xml");
    writeMedium(temp.path() / "old", before);
    writeMedium(temp.path() / "new", after);

    const Json report = diffJsonOf(temp.path() / "old", temp.path() / "new", 1);
    EXPECT_EQ(report["launchTheSame"], false);
    EXPECT_EQ(report["launchers"]["unchanged"], 1);  // package 20
    // Keyed by name so that the expectations need not follow the report's order. Looking up an
    // unknown name would add an empty entry, which is why the size is asserted before the lookups.
    std::map<std::string, Json> byName;
    for (const Json& launcher : report["launchers"]["differences"])
        byName[launcher["name"]] = launcher;

    struct Want {
        const char* launcher;
        const char* change;
        std::vector<std::string> differences;
    };
    // The ten compared fields in the order of the report, which counts because the lists are
    // compared as arrays. A launcher that exists on one side differs in all ten. Package 23 lacks
    // the last one, as neither of its runs asks for credentials.
    const std::vector<std::string> every{
        "wouldLaunch", "outcome",   "reason",   "route", "packageFolder",
        "installer",   "arguments", "codeName", "oem",   "requiresCurrentUserCredentials"};
    const Want wanted[] = {
        {"prefix-17-acme-de.exe", "launch", {"route", "requiresCurrentUserCredentials"}},
        {"prefix-18-acme-de.exe", "launch", {"installer"}},
        {"prefix-19-acme-de.exe", "launch", {"arguments", "codeName"}},
        {"prefix-21-acme-de.exe", "removed", every},
        {"prefix-22-acme-de.exe", "added", every},
        {"prefix-23-acme-de.exe",
         "launch",
         {"wouldLaunch", "outcome", "reason", "route", "packageFolder", "installer", "arguments",
          "codeName", "oem"}},
    };
    ASSERT_EQ(byName.size(), std::size(wanted)) << report["launchers"].dump(1);
    for (const Want& want : wanted) {
        const Json& launcher = byName[want.launcher];
        EXPECT_EQ(launcher["change"], want.change) << launcher;
        EXPECT_EQ(launcher["differences"], want.differences) << launcher;
    }

    const Json& shell = byName["prefix-17-acme-de.exe"];
    EXPECT_EQ(shell["old"]["route"], "service-or-shell");
    EXPECT_EQ(shell["new"]["route"], "shell");
    EXPECT_EQ(shell["new"]["requiresCurrentUserCredentials"], true);
    // The atom file that decides it is among the launcher's files.
    ASSERT_EQ(shell["files"].size(), 1u) << shell;
    EXPECT_EQ(shell["files"][0]["change"], "changed");
    EXPECT_EQ(shell["files"][0]["newPath"], "setup-17/core.xml");
    EXPECT_EQ(shell["new"]["files"],
              Json({"korvalen-17-acme-de/kvatoms.xml", "setup-17/core.xml"}));

    const Json& installer = byName["prefix-18-acme-de.exe"];
    EXPECT_EQ(installer["old"]["installer"], "X:\\setup-18\\setup.exe");
    EXPECT_EQ(installer["new"]["installer"], "X:\\setup-18\\setup-2.exe");
    EXPECT_EQ(installer["files"][0]["newPath"], "korvalen-18-acme-de/kvatoms.xml");

    const Json& arguments = byName["prefix-19-acme-de.exe"];
    // The code name is the manifest's. The "..\" leads from the installer's folder setup-19 back
    // to the root, where the package folder lies.
    EXPECT_EQ(arguments["new"]["arguments"],
              " /dp other /locale de ..\\korvalen-19-acme-de\\kvatoms.xml");
    EXPECT_EQ(arguments["new"]["oem"], false);

    const Json& lost = byName["prefix-23-acme-de.exe"];
    EXPECT_EQ(lost["old"]["outcome"], "KVL0001");
    EXPECT_EQ(lost["new"]["outcome"], "KVL0005");
    EXPECT_EQ(lost["files"][0]["change"], "removed");

    RecordingHost text;
    EXPECT_EQ(
        runKvmedia({"diff", (temp.path() / "old").string(), (temp.path() / "new").string()}, text),
        1);
    // The commas matter: neighbouring literals without one join into a single text. The first
    // entry is four report lines in a row, so it pins their order too. Seven is the number of
    // launcher names found on either side, and six of them differ.
    for (const char* line : {
             "  prefix-17-acme-de.exe: launches differently\n"
             "    route: \"service-or-shell\" -> \"shell\"\n"
             "    the current user's credentials: not asked for -> asked for\n"
             "    changed:  setup-17/core.xml\n",
             "    arguments: \" /dp demo /locale de ..\\korvalen-19-acme-de\\kvatoms.xml\" -> "
             "\" /dp other /locale de ..\\korvalen-19-acme-de\\kvatoms.xml\"\n",
             "  prefix-22-acme-de.exe: added; would start \"X:\\setup-22\\setup.exe\"",
             "The media launch differently: 6 of 7 launchers.\n",
         })
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n---\n" << text.out;
}

// Status 0 means that the media launch the same, 1 that they differ in what was asked, and 2 that
// no comparison took place. The same pair gives 0 by its launches and 1 with --files-only.
TEST(MediaDiff, ExitStatusesAndWhatIsNotAFile) {
    TempFolder temp;
    Files medium;
    addPackage(medium, "17");
    writeMedium(temp.path() / "old", medium);
    // The old medium is already on disk when this entry goes into the map, so the new one is the
    // old one plus this file.
    medium["readme.txt"] = "only the files differ";
    writeMedium(temp.path() / "new", medium);
    testing::writeFile(temp.path() / "outside.txt", "not in the medium");
    fs::create_symlink(temp.path() / "outside.txt", temp.path() / "new" / "link.txt");
    const std::string before = (temp.path() / "old").string();
    const std::string after = (temp.path() / "new").string();
    const std::string missing = (temp.path() / "missing").string();
    const std::string link = (temp.path() / "linked").string();
    fs::create_directory_symlink(temp.path() / "old", link);

    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;  // in the output or the error
    };
    // One file differs although link.txt is new as well: a link is reported apart, as something
    // that is not a file, and does not enter the count.
    const Case cases[] = {
        {{"diff", before, before}, 0, "The media launch the same: 1 launcher; the files are"},
        {{"diff", before, after}, 0, "The media launch the same: 1 launcher; 1 file differs."},
        {{"diff", before, after, "-q"}, 0, "The media launch the same"},
        {{"diff", before, after, "--files-only"}, 1, "The media's files differ."},
        {{"diff", before, after},
         0,
         "not a file (not followed) in new: link.txt (a symbolic link)"},
        {{"diff", before, missing}, 2, "missing does not exist."},
        // A link given as the medium is not followed either.
        {{"diff", before, link}, 2, "a symbolic link, which kvmedia never follows"},
        {{"diff", before}, 2, "NEW is required"},
        {{"diff", before, after, "--json", "-q"}, 2, "--quiet and --json do not go together"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        EXPECT_EQ(runKvmedia(c.arguments, host), c.status) << c.arguments.back() << host.error;
        EXPECT_NE((host.out + host.error).find(c.says), std::string::npos)
            << c.says << "\n---\n"
            << host.out << host.error;
    }
    // The link's target is never read: no path outside the medium appears.
    RecordingHost json;
    runKvmedia({"diff", before, after, "--json"}, json);
    EXPECT_EQ(json.out.find("outside"), std::string::npos) << json.out;

    RecordingHost help;
    EXPECT_EQ(runKvmedia({"help", "diff"}, help), 0);
    EXPECT_NE(help.out.find("--files-only"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace launcher::kvmedia

namespace launcher::kvmedia {
namespace {

// A description can stand on either side: it is the old medium in the first comparison and the new
// one in the second.
TEST(MediaDiff, TakesADescriptionForTheMediumItStandsFor) {
    TempFolder temp;
    testing::writeFile(temp.path() / "kvlaunch.exe", inspector::testing::launcherImage());
    testing::writeFile(temp.path() / "setup.exe", "MZ the installer");
    // In the raw string two backslashes are JSON's escape for one, so the path is setup\setup.exe.
    // The sources are looked up in the description's folder, where both were just written.
    Json description = Json::parse(R"({
      "launcher": "kvlaunch.exe",
      "packages": [
        {"prefix": "prefix", "oid": "17", "brand": "acme", "locale": "de",
         "installer": {"source": "setup.exe", "path": "setup\\setup.exe"},
         "codeName": "acme-demo",
         "atoms": [{"name": "core.xml", "requiresCurrentUserCredentials": false}]}
      ]
    })");
    const fs::path first = temp.path() / "media.json";
    testing::writeFile(first, description.dump());
    const fs::path medium = temp.path() / "medium";
    RecordingHost build;
    ASSERT_EQ(runKvmedia({"build", first.string(), "--out", medium.string()}, build), 0)
        << build.error;

    // What build wrote, SHA256SUMS included, is what the description stands for.
    RecordingHost same;
    EXPECT_EQ(runKvmedia({"diff", first.string(), medium.string()}, same), 0) << same.error;
    EXPECT_NE(same.out.find("The media launch the same: 1 launcher; the files are the same."),
              std::string::npos)
        << same.out;

    // The code name goes into kvatoms.xml and the credentials into core.xml. SHA256SUMS holds the
    // sums of both and changes with them, which gives the three paths below.
    description["packages"][0]["codeName"] = "acme-new";
    description["packages"][0]["atoms"][0]["requiresCurrentUserCredentials"] = true;
    const fs::path second = temp.path() / "media-2.json";
    testing::writeFile(second, description.dump());
    const Json report = diffJsonOf(medium, second, 1);
    ASSERT_EQ(report["launchers"]["differences"].size(), 1u) << report.dump(1);
    const Json& launcher = report["launchers"]["differences"][0];
    EXPECT_EQ(launcher["differences"],
              Json({"route", "arguments", "codeName", "requiresCurrentUserCredentials"}));
    EXPECT_EQ(launcher["new"]["route"], "shell");
    std::vector<std::string> changed;
    // Reading newPath into a string throws when it is null, so this loop also requires that no
    // file was removed.
    for (const Json& file : report["files"]["differences"]) changed.push_back(file["newPath"]);
    EXPECT_EQ(changed, (std::vector<std::string>{"SHA256SUMS", "korvalen-17-acme-de/kvatoms.xml",
                                                 "setup/core.xml"}));

    // Without packages there is no medium to plan and nothing to hold against the other side,
    // hence 2 and not the 1 of a difference.
    testing::writeFile(temp.path() / "wrong.json", R"({"launcher": "kvlaunch.exe"})");
    RecordingHost wrong;
    EXPECT_EQ(runKvmedia({"diff", (temp.path() / "wrong.json").string(), medium.string()}, wrong),
              2);
    EXPECT_NE(wrong.error.find("nothing was compared"), std::string::npos) << wrong.error;
}

}  // namespace
}  // namespace launcher::kvmedia
