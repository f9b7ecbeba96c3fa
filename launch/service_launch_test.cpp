#include "launch/service_launch.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"
#include "platform/testing/fake_windows_assertions.h"

namespace launcher {
namespace {

using Calls = std::vector<std::string>;

const char* const kServiceKey = "CLSID\\{3540DE9F-C4F7-4A44-B371-369C08D0A5B0}\\LocalServer32";
const char* const kClassIdLogged =
    "0x3540de9f-0xc4f7-0x4a44-0xb3-0x71-0x36-0x9c-0x8-0xd0-0xa5-0xb0";
const char* const kInterfaceIdLogged =
    "0xf349007d-0x4d30-0x41f9-0x89-0xa3-0x60-0xec-0x4e-0xee-0x1f-0xcd";

InstallerCommand sampleCommand() {
    return {u"C:\\Program Files\\Pack\\setup\\setup.exe",
            u" /dp X /locale de \"a b\" ..\\korvalen-17-acme-de\\kvatoms.xml",
            u"C:\\Program Files\\Pack"};
}

// Index, over all calls, of the `occurrence`-th call named `name`.
std::size_t indexOfCall(const FakeWindows& windows, const std::string& name,
                        std::size_t occurrence = 0) {
    for (std::size_t i = 0; i < windows.calls.size(); ++i)
        if (windows.calls[i].name == name && occurrence-- == 0) return i;
    ADD_FAILURE() << name << " not called";
    return SIZE_MAX;
}

void expectAllReleased(const FakeWindows& windows) {
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    EXPECT_EQ(windows.badReleases, 0);
}

FakeWindows registeredService() {
    FakeWindows windows;
    windows.registerLaunchService();
    return windows;
}

class ServiceLaunch : public ::testing::Test {
protected:
    std::optional<std::uint32_t> launch() { return launchThroughService(windows, sampleCommand()); }
    void TearDown() override { expectAllReleased(windows); }

    FakeWindows windows = registeredService();
};

TEST_F(ServiceLaunch, SuccessPath) {
    windows.exitCode = 3010;
    EXPECT_EQ(launch(), std::optional<std::uint32_t>(3010));

    EXPECT_TRUE(callsInOrder(
        windows, {"coInitialize", "stringFromClsid", "regOpenKey", "regQueryDefaultValue",
                  "coCreateInstance", "sysAllocString", "sysAllocString", "sysAllocString",
                  "launchProcess", "sysFreeString", "sysFreeString", "sysFreeString",
                  "getProcessId", "coWaitForMultipleHandles", "getExitCodeProcess", "closeHandle",
                  "closeHandle", "releaseObject", "coUninitialize"}));
    // The registry check is over before the object is created.
    EXPECT_TRUE(callsInOrder(windows, {"regCloseKey", "coCreateInstance"}));
    EXPECT_TRUE(callsInOrder(windows, {"coTaskMemFree", "coCreateInstance"}));
    EXPECT_TRUE(callsInOrder(windows, {"currentProcessId", "launchProcess"}));
    EXPECT_EQ(windows.calls.front().name, "coInitialize");
    EXPECT_EQ(windows.calls.back().name, "coUninitialize");
    for (const char* once :
         {"coInitialize", "stringFromClsid", "regOpenKey", "regQueryDefaultValue", "regCloseKey",
          "coTaskMemFree", "coCreateInstance", "launchProcess", "coWaitForMultipleHandles",
          "releaseObject", "coUninitialize"})
        EXPECT_EQ(windows.countCalls(once), 1u) << once;
    EXPECT_EQ(windows.installerStarts, 1);
    EXPECT_EQ(windows.countCalls("shellExecute"), 0u);

    EXPECT_EQ(windows.findCall("stringFromClsid")->args, Calls{kClassIdLogged});
    EXPECT_EQ(windows.findCall("regOpenKey")->args, (Calls{"0", kServiceKey, "0x20019"}));
    const FakeCall* query = windows.findCall("regQueryDefaultValue");
    EXPECT_EQ(query->args.at(0), windows.findCall("regCloseKey")->args.at(0));
    EXPECT_EQ(query->args.at(1), "1040");
    EXPECT_EQ(query->args.at(2), "zero-filled");
    EXPECT_EQ(windows.findCall("coCreateInstance")->args,
              (Calls{kClassIdLogged, "0x17", kInterfaceIdLogged}));

    const FakeCall* call = windows.findCall("launchProcess");
    ASSERT_EQ(call->args.size(), 7u);
    EXPECT_EQ(call->args[0], windows.findCall("releaseObject")->args.at(0));
    EXPECT_EQ(call->args[1], "4242");
    EXPECT_EQ(call->args[2], "\"C:\\Program Files\\Pack\\setup\\setup.exe\"");
    EXPECT_EQ(call->args[3], " /dp X /locale de \"a b\" ..\\korvalen-17-acme-de\\kvatoms.xml");
    EXPECT_EQ(call->args[4], "\"C:\\Program Files\\Pack\"");
    EXPECT_EQ(call->args[5], "0");
    EXPECT_EQ(call->args[6], "0");

    // Waited on the process handle without a time limit, then closed it and
    // then the second handle.
    const FakeCall* wait = windows.findCall("coWaitForMultipleHandles");
    EXPECT_EQ(wait->args.at(1), "0xffffffff");
    EXPECT_EQ(windows.findCall("getExitCodeProcess")->args.at(0), wait->args.at(0));
    const std::size_t firstClose = indexOfCall(windows, "closeHandle", 0);
    const std::size_t secondClose = indexOfCall(windows, "closeHandle", 1);
    EXPECT_EQ(windows.calls[firstClose].args.at(0), wait->args.at(0));
    EXPECT_NE(windows.calls[secondClose].args.at(0), wait->args.at(0));
}

TEST_F(ServiceLaunch, ExitCodePassesThroughUnchanged) {
    for (std::uint32_t code : {0u, 1u, 255u, 256u, 259u, 3010u, 0xC0000005u, 0xFFFFFFFFu}) {
        FakeWindows local = registeredService();
        local.exitCode = code;
        EXPECT_EQ(launchThroughService(local, sampleCommand()), std::optional<std::uint32_t>(code));
        expectAllReleased(local);
    }
}

TEST_F(ServiceLaunch, AcceptedCoInitializeResults) {
    struct Case {
        HResult result;
        std::size_t uninitializations;
    };
    const Case cases[] = {{kSOk, 1}, {kSFalse, 1}, {kRpcEChangedMode, 0}};
    for (const Case& c : cases) {
        for (bool registered : {true, false}) {
            SCOPED_TRACE(std::to_string(c.result) + (registered ? " registered" : " not"));
            FakeWindows local;
            if (registered) local.registerLaunchService();
            local.coInitializeResult = c.result;
            local.exitCode = 7;
            const auto exitCode = launchThroughService(local, sampleCommand());
            EXPECT_EQ(exitCode, registered ? std::optional<std::uint32_t>(7) : std::nullopt);
            EXPECT_EQ(local.countCalls("coInitialize"), 1u);
            EXPECT_EQ(local.countCalls("coUninitialize"), c.uninitializations);
            if (c.uninitializations == 1) {
                EXPECT_EQ(local.calls.back().name, "coUninitialize");
            }
            expectAllReleased(local);
        }
    }
}

TEST_F(ServiceLaunch, RefusedCoInitializeRaises) {
    // Only the three fixed values are accepted: a positive result other than
    // S_FALSE is refused too.
    for (std::uint32_t result : {0x80004005u, 0x8007000Eu, 0x80010001u, 0x800401F0u, 2u}) {
        SCOPED_TRACE(result);
        FakeWindows local = registeredService();
        local.coInitializeResult = static_cast<HResult>(result);
        try {
            launchThroughService(local, sampleCommand());
            ADD_FAILURE() << "no failure raised";
        } catch (const ComInitializationFailed& failure) {
            EXPECT_STREQ(failure.what(), "CoInitialize failed");
        }
        EXPECT_EQ(local.callNames(), Calls{"coInitialize"});
        expectAllReleased(local);
    }
}

TEST_F(ServiceLaunch, NotRegisteredCreatesNothing) {
    FakeWindows local;
    EXPECT_EQ(launchThroughService(local, sampleCommand()), std::nullopt);
    EXPECT_EQ(local.callNames(), (Calls{"coInitialize", "stringFromClsid", "regOpenKey",
                                        "coTaskMemFree", "coUninitialize"}));
    expectAllReleased(local);
}

TEST_F(ServiceLaunch, DefaultValueMustFitTheBuffer) {
    struct Case {
        std::uint32_t valueBytes;
        bool registered;
    };
    for (const Case& c : {Case{0, true}, Case{2, true}, Case{1040, true}, Case{1041, false},
                          Case{1042, false}, Case{65536, false}}) {
        SCOPED_TRACE(c.valueBytes);
        FakeWindows local;
        local.registerLaunchService(c.valueBytes);
        EXPECT_EQ(isLaunchServiceRegistered(local), c.registered);
        EXPECT_EQ(local.callNames(), (Calls{"stringFromClsid", "regOpenKey", "regQueryDefaultValue",
                                            "regCloseKey", "coTaskMemFree"}));
        expectAllReleased(local);
    }
    windows.registerLaunchService(1041);
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_EQ(windows.countCalls("coCreateInstance"), 0u);
}

TEST_F(ServiceLaunch, RegistrationCheckFailures) {
    // The identifier text cannot be produced: the registry is not consulted.
    windows.clsidResult = kEOutOfMemory;
    EXPECT_FALSE(isLaunchServiceRegistered(windows));
    EXPECT_EQ(windows.callNames(), Calls{"stringFromClsid"});

    // The key does not open: nothing to close, the text is still freed.
    FakeWindows openFails = registeredService();
    openFails.failCallAt = 1;
    EXPECT_FALSE(isLaunchServiceRegistered(openFails));
    EXPECT_EQ(openFails.callNames(), (Calls{"stringFromClsid", "regOpenKey", "coTaskMemFree"}));
    expectAllReleased(openFails);

    // The value cannot be read: the key is still closed.
    FakeWindows queryFails = registeredService();
    queryFails.failCallAt = 2;
    EXPECT_FALSE(isLaunchServiceRegistered(queryFails));
    EXPECT_EQ(queryFails.callNames(),
              (Calls{"stringFromClsid", "regOpenKey", "regQueryDefaultValue", "regCloseKey",
                     "coTaskMemFree"}));
    expectAllReleased(queryFails);
}

TEST_F(ServiceLaunch, ObjectNotCreated) {
    struct Case {
        HResult result;
        bool givesObject;
    };
    for (const Case& c :
         {Case{kEFail, false}, Case{static_cast<HResult>(0x80040154u), false}, Case{kSOk, false}}) {
        SCOPED_TRACE(c.result);
        FakeWindows local = registeredService();
        local.createResult = c.result;
        local.createGivesObject = c.givesObject;
        EXPECT_EQ(launchThroughService(local, sampleCommand()), std::nullopt);
        EXPECT_EQ(local.countCalls("coCreateInstance"), 1u);
        EXPECT_EQ(local.countCalls("sysAllocString"), 0u);
        EXPECT_EQ(local.countCalls("launchProcess"), 0u);
        EXPECT_EQ(local.countCalls("releaseObject"), 0u);
        EXPECT_EQ(local.calls.back().name, "coUninitialize");
        expectAllReleased(local);
    }
}

TEST_F(ServiceLaunch, ResultsAreTestedBySign) {
    windows.createResult = kSFalse;
    windows.launchResult = kSFalse;
    windows.exitCode = 5;
    EXPECT_EQ(launch(), std::optional<std::uint32_t>(5));
}

TEST_F(ServiceLaunch, FailedCallOutValuesAreNotRead) {
    // The call fails but fills both out handles with values never handed out.
    FakeWindows dryRun = registeredService();
    launchThroughService(dryRun, sampleCommand());
    windows.oddCallAt = indexOfCall(dryRun, "launchProcess");
    windows.oddOutput = OddOutput::staleHandle;
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_EQ(windows.oddOutputsGiven, 1);
    EXPECT_EQ(windows.countCalls("coWaitForMultipleHandles"), 0u);
    EXPECT_EQ(windows.countCalls("getExitCodeProcess"), 0u);
    EXPECT_EQ(windows.countCalls("closeHandle"), 0u);
    EXPECT_TRUE(callsInOrder(windows, {"launchProcess", "sysFreeString", "sysFreeString",
                                       "sysFreeString", "releaseObject", "coUninitialize"}));
    EXPECT_EQ(windows.calls.back().name, "coUninitialize");
}

TEST_F(ServiceLaunch, NoProcessHandle) {
    // The second handle, when given, is closed; nothing is waited on.
    for (bool second : {true, false}) {
        SCOPED_TRACE(second);
        FakeWindows local = registeredService();
        local.launchGivesProcess = false;
        local.launchGivesSecond = second;
        EXPECT_EQ(launchThroughService(local, sampleCommand()), std::nullopt);
        EXPECT_EQ(local.countCalls("coWaitForMultipleHandles"), 0u);
        EXPECT_EQ(local.countCalls("closeHandle"), second ? 1u : 0u);
        if (second) {
            EXPECT_TRUE(callsInOrder(
                local, {"launchProcess", "closeHandle", "releaseObject", "coUninitialize"}));
        }
        EXPECT_EQ(local.calls.back().name, "coUninitialize");
        expectAllReleased(local);
    }
}

// Odd answers of a call that succeeds: a process handle that does not name
// another process (the launcher's own process or thread, or no process at
// all) counts as none, as a null one does. Each handle handed over is closed
// once at most, never a pseudo-handle nor a value that is no process or
// thread handle at all, and nothing is waited on.
TEST(ServiceLaunchOddAnswers, HandlesThatNameNoOtherProcessCountAsNone) {
    struct Case {
        const char* name;
        ServiceAnswer answer;
        std::size_t closes;
        std::size_t leftAlone;
    };
    const Case cases[] = {
        {"current-process pseudo-handle for both", ServiceAnswer::currentProcess, 0, 0},
        {"current-thread pseudo-handle", ServiceAnswer::currentThread, 1, 0},
        {"a handle of the launcher itself", ServiceAnswer::launcherItself, 2, 0},
        {"a handle that names no process", ServiceAnswer::notAProcess, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows local = registeredService();
        local.launchAnswer = c.answer;
        EXPECT_EQ(launchThroughService(local, sampleCommand()), std::nullopt);
        EXPECT_EQ(local.countCalls("getProcessId"), 1u);
        for (const char* never :
             {"coWaitForMultipleHandles", "waitForSingleObject", "getExitCodeProcess"})
            EXPECT_EQ(local.countCalls(never), 0u) << never;
        EXPECT_EQ(local.countCalls("closeHandle"), c.closes);
        EXPECT_TRUE(callsInOrder(
            local, {"launchProcess", "getProcessId", "releaseObject", "coUninitialize"}));
        EXPECT_EQ(local.calls.back().name, "coUninitialize");
        EXPECT_EQ(local.outstanding(ResourceKind::handle), c.leftAlone);
        EXPECT_EQ(local.badReleases, 0);
    }
}

// A value handed back that equals another handle the launcher holds open (a
// file it is still reading, standing in for the trace file) is not the
// service's to give: it is never closed, whether it comes as the process
// handle or as the second one. The installer's own handle is still waited on
// and closed.
TEST(ServiceLaunchOddAnswers, StrayValueEqualToAnOpenHandleOfTheLauncherIsNeverClosed) {
    struct Case {
        const char* name;
        ServiceAnswer answer;
        std::optional<std::uint32_t> result;
        std::size_t closes;
    };
    const Case cases[] = {
        {"as the process handle", ServiceAnswer::strayProcess, std::nullopt, 0},
        {"as the second handle", ServiceAnswer::straySecond, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows local = registeredService();
        local.addPackageFile(u"trace.log", "held open");
        FileOpenError error;
        const FileHandle held =
            local.openFileForReading(local.launcherDirectory() + u"\\trace.log", error);
        ASSERT_NE(held, FileHandle::none);
        local.strayHandle = static_cast<std::uintptr_t>(held);
        local.launchAnswer = c.answer;
        local.exitCode = 7;
        EXPECT_EQ(launchThroughService(local, sampleCommand()), c.result);
        // Closing the file's value as a handle would count as a bad release.
        EXPECT_EQ(local.countCalls("closeHandle"), c.closes);
        EXPECT_EQ(local.badReleases, 0);
        // The file is still open, and the only thing still open.
        EXPECT_EQ(local.outstanding(ResourceKind::file), 1u);
        EXPECT_EQ(local.outstandingTotal(), 1u);
        local.closeFile(held);
    }
}

// A process handle without the right to ask which process it names is the
// installer's as far as the launcher can tell: waited on, not started again.
TEST(ServiceLaunchOddAnswers, ProcessThatMayNotBeAskedAboutIsWaitedOn) {
    FakeWindows local = registeredService();
    local.installerIdDenied = true;
    local.exitCode = 12;
    EXPECT_EQ(launchThroughService(local, sampleCommand()), std::optional<std::uint32_t>(12));
    EXPECT_TRUE(callsInOrder(local, {"getProcessId", "coWaitForMultipleHandles",
                                     "getExitCodeProcess", "closeHandle", "closeHandle"}));
    EXPECT_EQ(local.installerStarts, 1);
    expectAllReleased(local);
}

TEST(ServiceLaunchOddAnswers, SameHandleForBothIsWaitedOnAndClosedOnce) {
    FakeWindows local = registeredService();
    local.launchAnswer = ServiceAnswer::sameHandleTwice;
    local.exitCode = 0x5A3E;
    EXPECT_EQ(launchThroughService(local, sampleCommand()), std::optional<std::uint32_t>(0x5A3E));
    EXPECT_EQ(local.countCalls("coWaitForMultipleHandles"), 1u);
    EXPECT_EQ(local.countCalls("closeHandle"), 1u);
    expectAllReleased(local);
}

// The service route waits the way a thread in a COM apartment must, with
// everything else as before: no time limit, COM and the interface held until
// the handles are closed. The shell route keeps the plain wait (its own
// tests).
TEST_F(ServiceLaunch, WaitDispatchesMessagesInsideTheApartment) {
    windows.exitCode = 9;
    EXPECT_EQ(launch(), std::optional<std::uint32_t>(9));
    EXPECT_EQ(windows.countCalls("waitForSingleObject"), 0u);
    const FakeCall* wait = windows.findCall("coWaitForMultipleHandles");
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->args.at(1), "0xffffffff");
    EXPECT_EQ(windows.findCall("getProcessId")->args, Calls{wait->args.at(0)});
    EXPECT_TRUE(callsInOrder(
        windows,
        {"coInitialize", "launchProcess", "getProcessId", "coWaitForMultipleHandles",
         "getExitCodeProcess", "closeHandle", "closeHandle", "releaseObject", "coUninitialize"}));
}

TEST_F(ServiceLaunch, DirectoryEndingInBackslashIsQuotedWithoutEscapingTheQuote) {
    windows.exitCode = 0;
    EXPECT_EQ(launchThroughService(windows, {u"E:\\setup\\setup.exe", u" /dp X", u"E:\\"}),
              std::optional<std::uint32_t>(0));
    const FakeCall* call = windows.findCall("launchProcess");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args.at(2), "\"E:\\setup\\setup.exe\"");
    EXPECT_EQ(call->args.at(4), "\"E:\\.\"");
}

TEST_F(ServiceLaunch, UnreadableExitCodeIsOne) {
    windows.exitCodeReadable = false;
    windows.exitCode = 0;
    EXPECT_EQ(launch(), std::optional<std::uint32_t>(1));
    EXPECT_TRUE(
        callsInOrder(windows, {"coWaitForMultipleHandles", "getExitCodeProcess", "closeHandle",
                               "closeHandle", "releaseObject", "coUninitialize"}));
}

TEST_F(ServiceLaunch, WaitThatDoesNotReportTheEndIsOne) {
    windows.waitResult = 0xFFFFFFFFu;  // WAIT_FAILED
    windows.exitCode = 259;
    EXPECT_EQ(launch(), std::optional<std::uint32_t>(1));
    EXPECT_EQ(windows.countCalls("closeHandle"), 2u);
    EXPECT_EQ(windows.calls.back().name, "coUninitialize");
}

TEST_F(ServiceLaunch, SystemStringThatCannotBeAllocated) {
    FakeWindows dryRun = registeredService();
    launchThroughService(dryRun, sampleCommand());
    for (std::size_t failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        FakeWindows local = registeredService();
        local.failCallAt = indexOfCall(dryRun, "sysAllocString", failing);
        EXPECT_THROW(launchThroughService(local, sampleCommand()), SystemStringAllocationFailed);
        EXPECT_EQ(local.countCalls("launchProcess"), 0u);
        EXPECT_EQ(local.countCalls("sysFreeString"), failing);
        EXPECT_EQ(local.installerStarts, 0);
        EXPECT_TRUE(callsInOrder(local, {"releaseObject", "coUninitialize"}));
        EXPECT_EQ(local.calls.back().name, "coUninitialize");
        expectAllReleased(local);
    }
}

TEST_F(ServiceLaunch, StandardFailureInsideTheRouteReleasesEverything) {
    FakeWindows dryRun = registeredService();
    launchThroughService(dryRun, sampleCommand());
    for (const char* at :
         {"coCreateInstance", "launchProcess", "coWaitForMultipleHandles", "getExitCodeProcess"}) {
        SCOPED_TRACE(at);
        FakeWindows local = registeredService();
        local.throwBadAllocAtCall = indexOfCall(dryRun, at);
        EXPECT_THROW(launchThroughService(local, sampleCommand()), std::bad_alloc);
        EXPECT_EQ(local.calls.back().name, "coUninitialize");
        expectAllReleased(local);
    }
}

}  // namespace
}  // namespace launcher
