#include "platform/forwarding_windows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

std::string number(std::uint64_t value) { return std::to_string(value); }
template <typename Token>
std::string token(Token value) {
    return number(static_cast<std::uint64_t>(value));
}

// Makes every call of the seam once, with arguments that reach the fake's
// interesting answers, and writes down what each answered.
std::vector<std::string> everyCall(WindowsInterface& windows, const WideString& directory) {
    std::vector<std::string> answers;
    WideString text;
    answers.push_back(number(windows.moduleFilePath(text)) + " " + toUtf8(text));
    WideString longPath;
    answers.push_back(number(windows.longPathName(text, longPath)) + " " + toUtf8(longPath));
    answers.push_back(toUtf8(windows.commandLine()));
    FileOpenError error;
    const FileHandle file = windows.openFileForReading(directory + u"\\a.txt", error);
    unsigned char buffer[8] = {};
    answers.push_back(token(file) + " " + number(windows.readFile(file, buffer, sizeof buffer)));
    windows.closeFile(file);
    const ClsidTextResult clsid =
        windows.stringFromClsid(Guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    answers.push_back(number(static_cast<std::uint32_t>(clsid.result)) + " " + toUtf8(clsid.text));
    windows.coTaskMemFree(clsid.memory);
    RegistryKey key = RegistryKey::none;
    answers.push_back(number(windows.regOpenKey(RegistryRoot::classesRoot, u"Key", kKeyRead, key)));
    std::uint32_t size = sizeof buffer;
    answers.push_back(number(windows.regQueryDefaultValue(key, buffer, &size)) + " " +
                      number(size));
    answers.push_back(number(windows.regCloseKey(key)));
    answers.push_back(number(static_cast<std::uint32_t>(windows.coInitialize())));
    ServiceObject object = ServiceObject::none;
    answers.push_back(number(static_cast<std::uint32_t>(
        windows.coCreateInstance(Guid{1, 0, 0, {}}, kClsCtxAll, Guid{2, 0, 0, {}}, object))));
    const SystemString string = windows.sysAllocString(u"setup.exe");
    const LaunchProcessResult launched =
        windows.launchProcess(object, windows.currentProcessId(), string, string, string, 0, 0);
    answers.push_back(number(static_cast<std::uint32_t>(launched.result)) + " " +
                      token(launched.process) + " " + token(launched.secondHandle));
    windows.sysFreeString(string);
    answers.push_back(number(windows.releaseObject(object)));
    windows.coUninitialize();
    ShellExecuteRequest request;
    request.file = u"C:\\setup.exe";
    const ShellExecuteResult shell = windows.shellExecute(request);
    answers.push_back(number(shell.launched) + " " + token(shell.process) + " " +
                      number(shell.error));
    answers.push_back(number(windows.waitForSingleObject(shell.process, 5)));
    answers.push_back(number(
        static_cast<std::uint32_t>(windows.coWaitForMultipleHandles(launched.process, kInfinite))));
    std::uint32_t idError = 0;
    answers.push_back(number(windows.getProcessId(shell.process, idError)) + " " + number(idError));
    answers.push_back(number(windows.getProcessIdOfThread(launched.secondHandle, idError)) + " " +
                      number(idError));
    std::uint32_t exitCode = 0;
    answers.push_back(number(windows.getExitCodeProcess(shell.process, exitCode)) + " " +
                      number(exitCode));
    answers.push_back(number(windows.closeHandle(shell.process)));
    return answers;
}

void script(FakeWindows& windows) {
    windows.addPackageFile(u"a.txt", "bytes");
    windows.registryDefaultValueBytes[u"Key"] = 4;
    windows.exitCode = 3010;
}

class PassingOn final : public ForwardingWindows {
public:
    using ForwardingWindows::ForwardingWindows;
};

// A decorator that overrides nothing makes exactly the calls, with the same
// arguments, and gets exactly the answers that the seam below it gives.
TEST(ForwardingWindows, PassesEveryCallOnUnchanged) {
    FakeWindows direct;
    script(direct);
    const std::vector<std::string> expected = everyCall(direct, direct.launcherDirectory());

    FakeWindows inner;
    script(inner);
    PassingOn forwarding(inner);
    EXPECT_EQ(everyCall(forwarding, inner.launcherDirectory()), expected);
    ASSERT_EQ(inner.calls.size(), direct.calls.size());
    for (std::size_t i = 0; i < direct.calls.size(); ++i) {
        EXPECT_EQ(inner.calls[i].name, direct.calls[i].name) << i;
        EXPECT_EQ(inner.calls[i].args, direct.calls[i].args) << direct.calls[i].name;
    }
}

// Hears, before each call that may block, how many calls the seam below had
// seen by then.
class BlockingWatch final : public ForwardingWindows {
public:
    explicit BlockingWatch(FakeWindows& inner) : ForwardingWindows(inner), fake_(inner) {}
    std::vector<std::size_t> heardAt;

protected:
    void beforeCallThatMayBlock() override { heardAt.push_back(fake_.calls.size()); }

private:
    FakeWindows& fake_;
};

// The hook comes just before each call the list marks as one that may block,
// and before no other.
TEST(ForwardingWindows, HearsOfEachCallThatMayBlockJustBeforeIt) {
    const std::set<std::string> mayBlock{
#define FILE_READER_CALL(Return, name, parameters, arguments, nullAnswer, wait) \
    wait == SeamCallWait::mayBlock ? #name : "",
#define SEAM_CALL FILE_READER_CALL
#include "platform/seam_calls.inc"
    };
    FakeWindows inner;
    script(inner);
    BlockingWatch watch(inner);
    everyCall(watch, inner.launcherDirectory());
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < inner.calls.size(); ++i)
        if (mayBlock.count(inner.calls[i].name) != 0) expected.push_back(i);
    EXPECT_EQ(watch.heardAt, expected);
    // The files, the start of a server and the calls into it, the launches
    // and the waits.
    for (const char* call : {"openFileForReading", "readFile", "longPathName", "coCreateInstance",
                             "launchProcess", "releaseObject", "coUninitialize", "shellExecute",
                             "waitForSingleObject", "coWaitForMultipleHandles"})
        EXPECT_EQ(mayBlock.count(call), 1u) << call;
    EXPECT_EQ(mayBlock.count("regOpenKey"), 0u);
}

}  // namespace
}  // namespace launcher
