#include "manifest/credential_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backslash_path.h"
#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

const std::string kTrueLine =
    "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\n";
const std::string kFalseLine =
    "<RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\n";

TEST(CredentialScan, InstallerDirectory) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"setup\\setup.exe", "setup"},
        {u"a\\b\\setup.exe", "a\\b"},
        {u"dir\\", "dir"},
        {u"setup.exe", "setup.exe"},
        {u"dir/setup.exe", "dir/setup.exe"},
        {u"a\\b/setup.exe", "a"},
        {u"\\setup.exe", ""},
        {u"", ""},
    };
    for (const auto& [installerExe, directory] : cases)
        EXPECT_EQ(toUtf8(beforeLastBackslash(installerExe)), directory) << toUtf8(installerExe);
}

TEST(CredentialScan, AtomFilePath) {
    struct Case {
        std::u16string installerExe, atom;
        std::string path;
    };
    const Case cases[] = {
        {u"setup\\setup.exe", u"core.xml", "C:\\Packages\\setup\\core.xml"},
        {u"setup\\setup.exe", u"", "C:\\Packages\\setup\\"},
        {u"setup\\setup.exe", u"sub\\a.xml", "C:\\Packages\\setup\\sub\\a.xml"},
        {u"setup.exe", u"core.xml", "C:\\Packages\\setup.exe\\core.xml"},
        {u"dir/setup.exe", u"core.xml", "C:\\Packages\\dir/setup.exe\\core.xml"},
        {u"\\setup.exe", u"core.xml", "C:\\Packages\\\\core.xml"},
    };
    for (const Case& c : cases) {
        LaunchRequest request;
        request.exeDirectory = u"C:\\Packages";
        request.installerExe = c.installerExe;
        EXPECT_EQ(toUtf8(atomFilePath(request, c.atom)), c.path) << toUtf8(c.installerExe);
    }
}

class CredentialScanRun : public ::testing::Test {
protected:
    LaunchRequest request() const {
        LaunchRequest r;
        r.exeDirectory = windows.launcherDirectory();
        r.installerExe = u"setup\\setup.exe";
        r.atoms = atoms;
        return r;
    }

    void addAtom(const std::u16string& name, const std::string& bytes) {
        windows.addPackageFile(u"setup\\" + name, bytes);
    }

    bool scan() {
        LaunchRequest r = request();
        scanCredentialRequirement(windows, r);
        return r.requiresCurrentUserCredentials;
    }

    // What the atom file a.xml says by itself, which must be what the scan
    // of it found.
    bool atomSays() {
        return atomFileRequiresCredentials(windows,
                                           windows.launcherDirectory() + u"\\setup\\a.xml");
    }

    std::vector<std::string> opened() const {
        std::vector<std::string> paths;
        for (const FakeCall& call : windows.calls)
            if (call.name == "openFileForReading") paths.push_back(call.args.at(0));
        return paths;
    }

    void TearDown() override {
        EXPECT_EQ(windows.outstandingTotal(), 0u);
        EXPECT_EQ(windows.badReleases, 0);
    }

    FakeWindows windows;
    std::vector<std::u16string> atoms;
};

TEST_F(CredentialScanRun, NoAtomsLeavesTheFlagFalse) {
    LaunchRequest r = request();
    r.requiresCurrentUserCredentials = true;  // the scan starts from false
    scanCredentialRequirement(windows, r);
    EXPECT_FALSE(r.requiresCurrentUserCredentials);
    EXPECT_TRUE(windows.calls.empty());
}

TEST_F(CredentialScanRun, MissingAtomFilesAreSkipped) {
    atoms = {u"a.xml", u"", u"b.xml"};
    addAtom(u"c.xml", kTrueLine);
    EXPECT_FALSE(scan());
    EXPECT_EQ(opened(),
              (std::vector<std::string>{"C:\\Packages\\setup\\a.xml", "C:\\Packages\\setup\\",
                                        "C:\\Packages\\setup\\b.xml"}));
    EXPECT_FALSE(atomSays());  // a.xml does not open
}

TEST_F(CredentialScanRun, StopsAtTheFirstTrue) {
    atoms = {u"a.xml", u"b.xml", u"c.xml"};
    addAtom(u"a.xml", kFalseLine);
    addAtom(u"b.xml", "<Atom>\n  " + kTrueLine + "</Atom>\n");
    addAtom(u"c.xml", kTrueLine);
    EXPECT_TRUE(scan());
    EXPECT_EQ(opened(), (std::vector<std::string>{"C:\\Packages\\setup\\a.xml",
                                                  "C:\\Packages\\setup\\b.xml"}));
    EXPECT_EQ(windows.countCalls("closeFile"), 2u);
}

TEST_F(CredentialScanRun, UnopenableAtomThenTrue) {
    atoms = {u"missing.xml", u"b.xml"};
    addAtom(u"b.xml", kTrueLine);
    EXPECT_TRUE(scan());
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(CredentialScanRun, FalseThenTrueInOneFile) {
    atoms = {u"a.xml"};
    addAtom(u"a.xml", kFalseLine + kFalseLine + kTrueLine);
    EXPECT_TRUE(scan());
    EXPECT_TRUE(atomSays());
}

TEST_F(CredentialScanRun, LinesAfterTheTrueAreNotRead) {
    atoms = {u"a.xml"};
    addAtom(u"a.xml", kTrueLine + std::string(4000, 'x') + "\n" + kFalseLine);
    windows.maxBytesPerRead = 1;  // one read per byte consumed
    EXPECT_TRUE(scan());
    EXPECT_LT(windows.countCalls("readFile"), kTrueLine.size() + 260);
    EXPECT_EQ(windows.countCalls("closeFile"), 1u);
}

TEST_F(CredentialScanRun, OnlyTheExactTrueValueCounts) {
    const std::string values[] = {"True", "TRUE", " true", "true ", "", "1", "yes", "truefalse"};
    atoms = {u"a.xml"};
    for (const std::string& value : values) {
        addAtom(u"a.xml",
                "<RequiresCurrentUserCredentials>" + value + "</RequiresCurrentUserCredentials>\n");
        EXPECT_FALSE(scan()) << value;
        EXPECT_FALSE(atomSays()) << value;
    }
    const std::string otherLines[] = {
        "<OEM>true</OEM>\n",
        "<requirescurrentusercredentials>true</requirescurrentusercredentials>\n",
        "<RequiresCurrentUserCredentials>true\n",
        "<Atom><RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials></Atom>\n",
        "\xef\xbb\xbf" + kTrueLine,
    };
    for (const std::string& line : otherLines) {
        addAtom(u"a.xml", line);
        EXPECT_FALSE(scan()) << line;
        EXPECT_FALSE(atomSays()) << line;
    }
    for (const std::string& line :
         {"\t " + kTrueLine, "\r\n" + kTrueLine, "<Atom>\r\n" + kTrueLine, kTrueLine + "\x1a"}) {
        addAtom(u"a.xml", line);
        EXPECT_TRUE(scan()) << line;
        EXPECT_TRUE(atomSays()) << line;
    }
}

TEST_F(CredentialScanRun, InstallerDirectoryRules) {
    struct Case {
        std::u16string installerExe;
        std::u16string filePlacedAt;  // relative to the launcher's directory
        bool required;
    };
    const Case cases[] = {
        {u"setup\\setup.exe", u"setup\\a.xml", true},
        {u"setup\\setup.exe", u"a.xml", false},
        // Without a backslash the atom is looked for below a directory named
        // like the installer, not beside it.
        {u"setup.exe", u"a.xml", false},
        {u"setup.exe", u"setup.exe\\a.xml", true},
        // A forward slash is not a separator.
        {u"dir/setup.exe", u"dir\\a.xml", false},
        {u"dir/setup.exe", u"dir/setup.exe\\a.xml", true},
        // A leading backslash leaves an empty directory: two backslashes.
        {u"\\setup.exe", u"a.xml", false},
        {u"\\setup.exe", u"\\a.xml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.installerExe) + " / " + toUtf8(c.filePlacedAt));
        FakeWindows local;
        local.addPackageFile(c.filePlacedAt, kTrueLine);
        LaunchRequest r;
        r.exeDirectory = local.launcherDirectory();
        r.installerExe = c.installerExe;
        r.atoms = {u"a.xml"};
        scanCredentialRequirement(local, r);
        EXPECT_EQ(r.requiresCurrentUserCredentials, c.required);
        EXPECT_EQ(local.countCalls("openFileForReading"), 1u);
        EXPECT_EQ(local.outstandingTotal(), 0u);
    }
}

}  // namespace
}  // namespace launcher
