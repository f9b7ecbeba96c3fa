#include "app/run_launcher.h"

#include <gtest/gtest.h>

#include "platform/fake_windows.h"

namespace launcher {
namespace {

TEST(RunLauncher, SamplePackageFromFileNameRunsThroughShell) {
    FakeWindows windows;
    windows.addPackageFile(
        u"korvalen-17-acme-de\\kvatoms.xml",
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>X</DPCodeName>\n");
    windows.exitCode = 3010;
    const char16_t* argv[] = {u"prefix-17-acme-de.exe"};
    EXPECT_EQ(runLauncher(1, argv, windows), 3010);
    ASSERT_EQ(windows.shellRequests.size(), 1u);
    EXPECT_EQ(toUtf8(windows.shellRequests[0].parameters),
              " /dp X /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    EXPECT_EQ(windows.badReleases, 0);
}

}  // namespace
}  // namespace launcher
