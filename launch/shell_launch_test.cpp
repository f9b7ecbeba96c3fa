#include "launch/shell_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"
#include "run/run_observer.h"

namespace launcher {
namespace {

InstallerCommand sampleCommand() {
    return {u"C:\\Program Files\\Pack\\setup\\setup.exe",
            u" /dp X /locale de \"a b\" ..\\korvalen-17-acme-de\\kvatoms.xml",
            u"C:\\Program Files\\Pack"};
}

class ShellLaunch : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(windows.outstandingTotal(), 0u);
        EXPECT_EQ(windows.badReleases, 0);
        // The shell route never touches COM.
        EXPECT_EQ(windows.countCalls("coInitialize"), 0u);
        EXPECT_EQ(windows.countCalls("coUninitialize"), 0u);
    }

    using Calls = std::vector<std::string>;
    FakeWindows windows;
};

TEST_F(ShellLaunch, RequestFieldByField) {
    const ShellExecuteRequest request = shellRequestFor(sampleCommand());
    EXPECT_EQ(request.mask, 0x540u);
    EXPECT_EQ(toUtf8(request.verb), "open");
    EXPECT_EQ(toUtf8(request.file), "C:\\Program Files\\Pack\\setup\\setup.exe");
    EXPECT_EQ(toUtf8(request.parameters),
              " /dp X /locale de \"a b\" ..\\korvalen-17-acme-de\\kvatoms.xml");
    EXPECT_EQ(toUtf8(request.directory), "C:\\Program Files\\Pack");
    EXPECT_EQ(request.show, 1);
}

TEST_F(ShellLaunch, WaitsAndReturnsTheExitCodeUnchanged) {
    for (std::uint32_t code : {0u, 1u, 255u, 256u, 259u, 3010u, 0xC0000005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        windows.calls.clear();
        windows.shellRequests.clear();
        windows.exitCode = code;
        EXPECT_EQ(launchThroughShell(windows, sampleCommand()), std::optional<std::uint32_t>(code));
        EXPECT_EQ(windows.callNames(), (Calls{"isFolder", "shellExecute", "waitForSingleObject",
                                              "getExitCodeProcess", "closeHandle"}));
        ASSERT_EQ(windows.shellRequests.size(), 1u);
        EXPECT_EQ(windows.shellRequests[0].file, sampleCommand().installerPath);
        // Waited on the handle the shell gave, without a time limit.
        const FakeCall* wait = windows.findCall("waitForSingleObject");
        EXPECT_EQ(wait->args.at(0), windows.findCall("closeHandle")->args.at(0));
        EXPECT_EQ(wait->args.at(1), "0xffffffff");
        EXPECT_EQ(windows.findCall("getExitCodeProcess")->args.at(0), wait->args.at(0));
    }
}

TEST_F(ShellLaunch, RefusedLaunch) {
    windows.shellResult = false;
    EXPECT_EQ(launchThroughShell(windows, sampleCommand()), std::nullopt);
    EXPECT_EQ(windows.callNames(), (Calls{"isFolder", "shellExecute"}));
}

TEST_F(ShellLaunch, SuccessWithoutAProcessHandleIsOne) {
    windows.shellGivesProcess = false;
    windows.exitCode = 0;
    EXPECT_EQ(launchThroughShell(windows, sampleCommand()), std::optional<std::uint32_t>(1));
    EXPECT_EQ(windows.callNames(), (Calls{"isFolder", "shellExecute"}));
}

TEST_F(ShellLaunch, UnreadableExitCodeIsOne) {
    windows.exitCodeReadable = false;
    windows.exitCode = 0;
    EXPECT_EQ(launchThroughShell(windows, sampleCommand()), std::optional<std::uint32_t>(1));
    EXPECT_EQ(windows.callNames(), (Calls{"isFolder", "shellExecute", "waitForSingleObject",
                                          "getExitCodeProcess", "closeHandle"}));
}

// Opening a folder starts no installer (the shell may show a file window
// and hand back a process that never ends): the shell is not asked.
TEST_F(ShellLaunch, InstallerPathThatIsAFolderIsRefusedUnasked) {
    struct FolderSeen final : NullRunObserver {
        void installerIsFolder(const WideString& path) override { seen.push_back(path); }
        std::vector<WideString> seen;
    } observer;
    windows.folders.insert(sampleCommand().installerPath);
    EXPECT_EQ(launchThroughShell(windows, sampleCommand(), &observer), std::nullopt);
    EXPECT_EQ(windows.callNames(), Calls{"isFolder"});
    EXPECT_EQ(observer.seen, std::vector<WideString>{sampleCommand().installerPath});

    // A folder check that fails leaves the launch to the shell, as before.
    windows.calls.clear();
    windows.failCallAt = 0;
    windows.shellResult = false;
    EXPECT_EQ(launchThroughShell(windows, sampleCommand(), &observer), std::nullopt);
    EXPECT_EQ(windows.callNames(), (Calls{"isFolder", "shellExecute"}));
}

TEST_F(ShellLaunch, WaitThatDoesNotReportTheEndIsOne) {
    // WAIT_ABANDONED, WAIT_TIMEOUT, WAIT_FAILED.
    for (std::uint32_t waitResult : {0x80u, 0x102u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(waitResult);
        windows.calls.clear();
        windows.waitResult = waitResult;
        windows.exitCode = 259;  // what a process still running reports
        EXPECT_EQ(launchThroughShell(windows, sampleCommand()), std::optional<std::uint32_t>(1));
        EXPECT_EQ(windows.countCalls("closeHandle"), 1u);
        EXPECT_EQ(windows.countCalls("getExitCodeProcess"), 0u);
    }
}

}  // namespace
}  // namespace launcher
