#include "manifest/package_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

const WideString kDirectory = u"C:\\Packages";

LaunchRequest requestFor(std::u16string oid, std::u16string brand, std::u16string locale) {
    LaunchRequest request;
    request.exeDirectory = kDirectory;
    request.oid = std::move(oid);
    request.brand = std::move(brand);
    request.locale = std::move(locale);
    return request;
}

std::vector<std::string> openedPaths(const FakeWindows& windows) {
    std::vector<std::string> paths;
    for (const FakeCall& call : windows.calls)
        if (call.name == "openFileForReading") paths.push_back(call.args.at(0));
    return paths;
}

TEST(PackageManifest, RelativePaths) {
    const LaunchRequest typical = requestFor(u"17", u"acme", u"de");
    EXPECT_EQ(toUtf8(manifestRelativePathForLocale(typical)), "korvalen-17-acme-de\\kvatoms.xml");
    EXPECT_EQ(toUtf8(manifestRelativePathForMui(typical)), "korvalen-17-acme-mui\\kvatoms.xml");

    const LaunchRequest empty = requestFor(u"", u"", u"");
    EXPECT_EQ(toUtf8(manifestRelativePathForLocale(empty)), "korvalen---\\kvatoms.xml");
    EXPECT_EQ(toUtf8(manifestRelativePathForMui(empty)), "korvalen---mui\\kvatoms.xml");

    const LaunchRequest odd = requestFor(u"a b", u"..", u"de-AT");
    EXPECT_EQ(toUtf8(manifestRelativePathForLocale(odd)), "korvalen-a b-..-de-AT\\kvatoms.xml");
}

TEST(PackageManifest, LocaleDirectoryFirstThenMui) {
    struct Case {
        const char* name;
        bool localePresent, muiPresent;
        bool opens;
        std::string relativePath;
        std::vector<std::string> tried;
    };
    const std::string localePath = "C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml";
    const std::string muiPath = "C:\\Packages\\korvalen-17-acme-mui\\kvatoms.xml";
    const Case cases[] = {
        {"both", true, true, true, "korvalen-17-acme-de\\kvatoms.xml", {localePath}},
        {"locale only", true, false, true, "korvalen-17-acme-de\\kvatoms.xml", {localePath}},
        {"mui only", false, true, true, "korvalen-17-acme-mui\\kvatoms.xml", {localePath, muiPath}},
        {"neither", false, false, false, "", {localePath, muiPath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        if (c.localePresent) windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", "L");
        if (c.muiPresent) windows.addPackageFile(u"korvalen-17-acme-mui\\kvatoms.xml", "M");
        LaunchRequest request = requestFor(u"17", u"acme", u"de");
        {
            TagLineReader reader(windows);
            EXPECT_EQ(openPackageManifest(request, reader), c.opens);
            EXPECT_EQ(reader.isOpen(), c.opens);
            EXPECT_EQ(windows.outstanding(ResourceKind::file), c.opens ? 1u : 0u);
        }
        EXPECT_EQ(toUtf8(request.manifestRelativePath), c.relativePath);
        EXPECT_EQ(openedPaths(windows), c.tried);
        EXPECT_EQ(windows.outstandingTotal(), 0u);
        EXPECT_EQ(windows.badReleases, 0);
    }
}

TEST(PackageManifest, LocaleManifestThatFailsToOpenFallsBackToMui) {
    FakeWindows windows;
    windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", "L");
    windows.addPackageFile(u"korvalen-17-acme-mui\\kvatoms.xml", "M\n");
    windows.failCallAt = 0;  // the first open, e.g. access refused
    LaunchRequest request = requestFor(u"17", u"acme", u"de");
    TagLineReader reader(windows);
    ASSERT_TRUE(openPackageManifest(request, reader));
    EXPECT_EQ(toUtf8(request.manifestRelativePath), "korvalen-17-acme-mui\\kvatoms.xml");
    WideString line;
    ASSERT_TRUE(reader.nextLine(line));
    EXPECT_EQ(toUtf8(line), "M\n");
}

struct ManifestCase {
    const char* name;
    std::string text;
    std::u16string presetDp;
    std::u16string installerExe;
    std::u16string dp;
    bool oem;
    std::vector<std::u16string> atoms;
};

LaunchRequest readManifest(const ManifestCase& c, FakeWindows& windows) {
    windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", c.text);
    LaunchRequest request = requestFor(u"17", u"acme", u"de");
    request.dp = c.presetDp;
    TagLineReader reader(windows);
    EXPECT_TRUE(openPackageManifest(request, reader));
    readPackageManifest(reader, request);
    EXPECT_FALSE(reader.isOpen());
    return request;
}

void expectManifest(const ManifestCase& c) {
    SCOPED_TRACE(c.name);
    FakeWindows windows;
    const LaunchRequest request = readManifest(c, windows);
    EXPECT_EQ(toUtf8(request.installerExe), toUtf8(c.installerExe));
    EXPECT_EQ(toUtf8(request.dp), toUtf8(c.dp));
    EXPECT_EQ(request.oem, c.oem);
    std::vector<std::string> atoms, expectedAtoms;
    for (const WideString& atom : request.atoms) atoms.push_back(toUtf8(atom));
    for (const WideString& atom : c.atoms) expectedAtoms.push_back(toUtf8(atom));
    EXPECT_EQ(atoms, expectedAtoms);
    EXPECT_EQ(windows.countCalls("closeFile"), 1u);
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    EXPECT_EQ(windows.badReleases, 0);
}

TEST(PackageManifest, TypicalManifest) {
    expectManifest({"typical",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                    "<!-- package -->\r\n"
                    "<Package>\r\n"
                    "\t<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
                    "\t<DPCodeName>X</DPCodeName>\r\n"
                    "\t<OEM>false</OEM>\r\n"
                    "\t<Atoms>\r\n"
                    "\t\t<atom>core.xml</atom>\r\n"
                    "\t\t<atom>lang-de.xml</atom>\r\n"
                    "\t</Atoms>\r\n"
                    "</Package>\r\n",
                    u"",
                    u"setup\\setup.exe",
                    u"X",
                    false,
                    {u"core.xml", u"lang-de.xml"}});
}

TEST(PackageManifest, TagOrderAndPrecedence) {
    const ManifestCase cases[] = {
        {"last installer wins",
         "<InstallerEXE>a.exe</InstallerEXE>\n<InstallerEXE>b.exe</InstallerEXE>\n",
         u"",
         u"b.exe",
         u"",
         false,
         {}},
        {"last installer wins even when empty",
         "<InstallerEXE>a.exe</InstallerEXE>\n<InstallerEXE></InstallerEXE>\n",
         u"",
         u"",
         u"",
         false,
         {}},
        {"first code name wins",
         "<DPCodeName>X</DPCodeName>\n<DPCodeName>Y</DPCodeName>\n",
         u"",
         u"",
         u"X",
         false,
         {}},
        {"first non-empty code name wins",
         "<DPCodeName></DPCodeName>\n<DPCodeName>Y</DPCodeName>\n<DPCodeName>Z</DPCodeName>\n",
         u"",
         u"",
         u"Y",
         false,
         {}},
        {"command-line code name wins",
         "<DPCodeName>X</DPCodeName>\n<DPCodeName>Y</DPCodeName>\n",
         u"cmd",
         u"",
         u"cmd",
         false,
         {}},
        {"code name value taken as it is",
         "<DPCodeName> two words </DPCodeName>\n",
         u"",
         u"",
         u" two words ",
         false,
         {}},
        {"OEM True is not true",
         "<OEM>True</OEM>\n<OEM> true</OEM>\n<OEM>TRUE</OEM>\n",
         u"",
         u"",
         u"",
         false,
         {}},
        {"OEM true anywhere",
         "<OEM>false</OEM>\n<OEM>true</OEM>\n<OEM>false</OEM>\n<OEM></OEM>\n",
         u"",
         u"",
         u"",
         true,
         {}},
        {"atoms in order, empty and repeats included",
         "<atom>a</atom>\n<atom></atom>\n<atom>b</atom>\n<atom>a</atom>\n",
         u"",
         u"",
         u"",
         false,
         {u"a", u"", u"b", u"a"}},
        {"only the first tag of a line counts",
         "<InstallerEXE>i.exe<DPCodeName>X</DPCodeName><atom>a</atom>\n"
         "<atom>b</atom><InstallerEXE>j.exe</InstallerEXE>\n",
         u"",
         u"i.exe",
         u"",
         false,
         {u"b"}},
        {"tags match exactly",
         "<installerexe>a</installerexe>\n<DpCodeName>X</DpCodeName>\n<oem>true</oem>\n"
         "<Atom>a</Atom>\n<atom >b</atom>\n<OEM/>\n",
         u"",
         u"",
         u"",
         false,
         {}},
        {"tags inside other elements do not count",
         "<Package><InstallerEXE>a</InstallerEXE></Package>\n<Atoms><atom>a</atom></Atoms>\n",
         u"",
         u"",
         u"",
         false,
         {}},
        {"values without a closing bracket yield nothing",
         "<InstallerEXE>a.exe\n<DPCodeName>X\n<atom>a\n",
         u"",
         u"",
         u"",
         false,
         {}},
        {"CR LF and lone CR",
         "<InstallerEXE>a\rb</InstallerEXE>\r\n<atom>c</atom>\r\n",
         u"",
         u"a\rb",
         u"",
         false,
         {u"c"}},
        {"nothing after 0x1A",
         "<InstallerEXE>a</InstallerEXE>\n\x1a<InstallerEXE>b</InstallerEXE>\n",
         u"",
         u"a",
         u"",
         false,
         {}},
        {"empty manifest", "", u"cmd", u"", u"cmd", false, {}},
    };
    for (const ManifestCase& c : cases) expectManifest(c);
}

TEST(PackageManifest, ManyAtoms) {
    std::string text = "<InstallerEXE>setup.exe</InstallerEXE>\n";
    std::vector<std::u16string> atoms;
    for (int i = 0; i < 5000; ++i) {
        text += "  <atom>atom" + std::to_string(i) + ".xml</atom>\n";
        atoms.push_back(widen("atom" + std::to_string(i) + ".xml"));
    }
    expectManifest({"many atoms", text, u"X", u"setup.exe", u"X", false, atoms});
}

TEST(PackageManifest, ApplyManifestLineMatchReportsTheTag) {
    LaunchRequest request;
    EXPECT_EQ(applyManifestLineMatch(u"<OEM>no</OEM>", request).tag, ManifestTag::oem);
    EXPECT_EQ(applyManifestLineMatch(u"<DPCodeName></DPCodeName>", request).tag,
              ManifestTag::dpCodeName);
    EXPECT_EQ(applyManifestLineMatch(u"<Package>", request).tag, ManifestTag::none);
    EXPECT_EQ(applyManifestLineMatch(u"<atom>x", request).tag, ManifestTag::none);
    EXPECT_FALSE(request.oem);
    EXPECT_TRUE(request.dp.empty());
    EXPECT_TRUE(request.atoms.empty());
}

}  // namespace
}  // namespace launcher
