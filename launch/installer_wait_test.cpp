#include "launch/installer_wait.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

TEST(InstallerWait, WaitForExitCodeLeavesTheHandleOpen) {
    FakeWindows windows;
    windows.exitCode = 42;
    const ShellExecuteResult started = windows.shellExecute(ShellExecuteRequest{});
    ASSERT_TRUE(started.launched);
    const Handle process = started.process;
    EXPECT_EQ(waitForExitCode(windows, process), 42u);
    EXPECT_EQ(windows.countCalls("closeHandle"), 0u);
    EXPECT_EQ(windows.outstanding(ResourceKind::handle), 1u);
    windows.closeHandle(process);
}

}  // namespace
}  // namespace launcher
