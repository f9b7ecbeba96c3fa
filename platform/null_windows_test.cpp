#include "platform/null_windows.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// Every call fails the way its Windows call fails, clearing what it hands
// out, and only COM initialisation succeeds.
TEST(NullWindows, EveryCallFailsAsNotImplementedButComInitialises) {
    NullWindows windows;

    FileOpenError openError;
    EXPECT_EQ(windows.openFileForReading(u"C:\\a.txt", openError), FileHandle::none);
    EXPECT_EQ(openError.code, kErrorCallNotImplemented);
    unsigned char buffer[4] = {};
    EXPECT_LT(windows.readFile(static_cast<FileHandle>(1), buffer, sizeof buffer), 0);

    WideString path = u"kept";
    EXPECT_FALSE(windows.moduleFilePath(path));
    EXPECT_FALSE(windows.longPathName(u"C:\\PROGRA~1", path));
    EXPECT_EQ(windows.commandLine(), u"");

    const ClsidTextResult clsid = windows.stringFromClsid(Guid{1, 2, 3, {}});
    EXPECT_EQ(clsid.result, kENotImpl);
    EXPECT_EQ(clsid.memory, ClsidText::none);

    RegistryKey key = static_cast<RegistryKey>(7);
    EXPECT_EQ(windows.regOpenKey(RegistryRoot::classesRoot, u"Key", kKeyRead, key),
              static_cast<RegStatus>(kErrorCallNotImplemented));
    EXPECT_EQ(key, RegistryKey::none);
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(windows.regQueryDefaultValue(key, buffer, &size),
              static_cast<RegStatus>(kErrorCallNotImplemented));
    EXPECT_EQ(windows.regCloseKey(key), static_cast<RegStatus>(kErrorCallNotImplemented));

    EXPECT_EQ(windows.coInitialize(), kSOk);
    ServiceObject object = static_cast<ServiceObject>(7);
    EXPECT_EQ(windows.coCreateInstance(Guid{1, 0, 0, {}}, kClsCtxAll, Guid{2, 0, 0, {}}, object),
              kENotImpl);
    EXPECT_EQ(object, ServiceObject::none);
    const LaunchProcessResult launched = windows.launchProcess(
        object, 1, SystemString::none, SystemString::none, SystemString::none, 0, 0);
    EXPECT_EQ(launched.result, kENotImpl);
    EXPECT_EQ(launched.process, Handle::none);
    EXPECT_EQ(launched.secondHandle, Handle::none);
    EXPECT_EQ(windows.sysAllocString(u"setup.exe"), SystemString::none);

    ShellExecuteRequest request;
    request.file = u"C:\\setup.exe";
    const ShellExecuteResult shell = windows.shellExecute(request);
    EXPECT_FALSE(shell.launched);
    EXPECT_EQ(shell.process, Handle::none);
    EXPECT_EQ(shell.error, kErrorCallNotImplemented);

    const Handle handle = static_cast<Handle>(8);
    EXPECT_EQ(windows.waitForSingleObject(handle, kInfinite), kWaitFailed);
    EXPECT_EQ(windows.coWaitForMultipleHandles(handle, kInfinite), kENotImpl);
    for (auto processId :
         {&WindowsInterface::getProcessId, &WindowsInterface::getProcessIdOfThread}) {
        std::uint32_t error = 0;
        EXPECT_EQ((windows.*processId)(handle, error), 0u);
        EXPECT_EQ(error, kErrorCallNotImplemented);
    }
    std::uint32_t exitCode = 0;
    EXPECT_FALSE(windows.getExitCodeProcess(handle, exitCode));
    EXPECT_FALSE(windows.closeHandle(handle));
}

}  // namespace
}  // namespace launcher
