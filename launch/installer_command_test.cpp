#include "launch/installer_command.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

LaunchRequest typicalRequest() {
    LaunchRequest request;
    request.exeDirectory = u"C:\\Packages";
    request.oid = u"17";
    request.brand = u"acme";
    request.locale = u"de";
    request.dp = u"X";
    request.installerExe = u"setup\\setup.exe";
    request.manifestRelativePath = u"korvalen-17-acme-de\\kvatoms.xml";
    return request;
}

TEST(InstallerCommand, ArgumentStringTable) {
    struct Case {
        const char* name;
        bool oem;
        std::u16string dp, locale, args, manifest;
        std::string arguments;
    };
    const std::u16string localeManifest = u"korvalen-17-acme-de\\kvatoms.xml";
    const std::u16string muiManifest = u"korvalen-17-acme-mui\\kvatoms.xml";
    const Case cases[] = {
        {"typical", false, u"X", u"de", u"", localeManifest,
         " /dp X /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"},
        {"oem", true, u"X", u"de", u"", localeManifest,
         "/oem /dp X /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"},
        {"no locale", false, u"X", u"", u"", u"korvalen-17-acme-\\kvatoms.xml",
         " /dp X ..\\korvalen-17-acme-\\kvatoms.xml"},
        {"no locale, mui", false, u"X", u"", u"", muiManifest,
         " /dp X ..\\korvalen-17-acme-mui\\kvatoms.xml"},
        {"mui keeps the locale", false, u"X", u"de", u"", muiManifest,
         " /dp X /locale de ..\\korvalen-17-acme-mui\\kvatoms.xml"},
        {"code name with spaces", false, u"My Code", u"de", u"", localeManifest,
         " /dp My Code /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"},
        {"args verbatim", false, u"X", u"de", u" \"a b\" /q  ", localeManifest,
         " /dp X /locale de  \"a b\" /q   ..\\korvalen-17-acme-de\\kvatoms.xml"},
        {"everything", true, u"\"q\"", u"de-AT", u"/s", muiManifest,
         "/oem /dp \"q\" /locale de-AT /s ..\\korvalen-17-acme-mui\\kvatoms.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRequest request = typicalRequest();
        request.oem = c.oem;
        request.dp = c.dp;
        request.locale = c.locale;
        request.args = c.args;
        request.manifestRelativePath = c.manifest;
        const InstallerCommand command = buildInstallerArguments(request);
        EXPECT_EQ(toUtf8(command.arguments), c.arguments);
        EXPECT_EQ(toUtf8(command.installerPath), "C:\\Packages\\setup\\setup.exe");
        EXPECT_EQ(toUtf8(command.workingDirectory), "C:\\Packages");
    }
}

TEST(InstallerCommand, OidAndBrandAreNotPassed) {
    LaunchRequest request = typicalRequest();
    request.oid = u"OIDVALUE";
    request.brand = u"BRANDVALUE";
    request.manifestRelativePath = u"m.xml";
    EXPECT_EQ(toUtf8(buildInstallerArguments(request).arguments), " /dp X /locale de ..\\m.xml");
}

TEST(InstallerCommand, PathIsJoinedUnquoted) {
    LaunchRequest request = typicalRequest();
    request.exeDirectory = u"C:\\Program Files\\Pack \u00e9";
    request.installerExe = u"setup dir\\set up.exe";
    const InstallerCommand command = buildInstallerArguments(request);
    EXPECT_EQ(command.installerPath, u"C:\\Program Files\\Pack \u00e9\\setup dir\\set up.exe");
    EXPECT_EQ(command.workingDirectory, u"C:\\Program Files\\Pack \u00e9");
}

TEST(InstallerCommand, DriveRootsAndShares) {
    struct Case {
        std::u16string exeDirectory;
        std::string installerPath, workingDirectory;
    };
    const Case cases[] = {
        {u"E:", "E:\\setup\\setup.exe", "E:\\"},
        {u"\\\\server\\share\\pkg", "\\\\server\\share\\pkg\\setup\\setup.exe",
         "\\\\server\\share\\pkg"},
        {u"\\\\server\\share", "\\\\server\\share\\setup\\setup.exe", "\\\\server\\share"},
        {u"E:\\pkg", "E:\\pkg\\setup\\setup.exe", "E:\\pkg"},
    };
    for (const Case& c : cases) {
        LaunchRequest request = typicalRequest();
        request.exeDirectory = c.exeDirectory;
        const InstallerCommand command = buildInstallerArguments(request);
        EXPECT_EQ(toUtf8(command.installerPath), c.installerPath);
        // What the inspector looks at before the launch stage is the same path.
        EXPECT_EQ(installerPathFor(request), command.installerPath);
        EXPECT_EQ(toUtf8(command.workingDirectory), c.workingDirectory);
        EXPECT_EQ(toUtf8(command.arguments),
                  " /dp X /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
    }
}

}  // namespace
}  // namespace launcher
