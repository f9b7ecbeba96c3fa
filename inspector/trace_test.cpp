// kvinspect and the run trace tell a package's faults in the same words; and
// --trace-check tells whether the trace's variable would give a trace.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run_trace.h"
#include "app/trace_path.h"
#include "inspector/cli.h"
#include "inspector/report.h"
#include "inspector/run_explanation.h"
#include "inspector/test_utf16.h"
#include "inspector/trace_check.h"
#include "platform/testing/fake_trace_output.h"
#include "platform/testing/fake_windows.h"

namespace launcher::inspector {
namespace {

using testing::utf16Le;

// The trace's last line for a run of the launcher `name` in C:\Packages.
std::string tracedEnd(FakeWindows& windows, const char16_t* name, FakeTraceOutput& output) {
    windows.ownPath = WideString(u"C:\\Packages\\") + name;
    const char16_t* argv[] = {name, nullptr};
    TraceHeader header;
    header.processId = 1;
    runTracedLauncher(1, argv, windows, output, header);
    const std::string& last = output.lines.back();
    return last.substr(last.find("ms ") + 3);
}

RunExplanation explained(FakeWindows& windows, const char16_t* name) {
    ExplanationInput input;
    input.launcherDirectory = u"C:\\Packages";
    input.launcherFileName = name;
    return explainRun(input, windows, nullptr);
}

// A required field whose line does not count: the trace ends with the very
// sentence kvinspect gives as the reason.
TEST(TraceAndInspector, OneReasonForALineThatDoesNotCount) {
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-16 with its mark",
         utf16Le("<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n<DPCodeName>X<\r\n", true)},
        {"UTF-16 without a mark", utf16Le("<InstallerEXE>s.exe<\r\n<DPCodeName>X<\r\n", false)},
        {"a byte-order mark", "\xEF\xBB\xBF<InstallerEXE>s.exe<\n<DPCodeName>X<\n"},
        {"a misspelt tag", "<?xml?>\n<InstalerEXE>s.exe<\n<DPCodeName>X<\n"},
        {"a tag in other letter case", "  <InstallerExe>s.exe<\n<DPCodeName>X<\n"},
        {"the code name's tag misspelt", "<InstallerEXE>s.exe<\n<DPCodename>X<\n"},
        {"a mark, then a misspelt code name", "\xEF\xBB\xBF<DPCodename>X<\n<InstallerEXE>s.exe<\n"},
        {"no installer line at all", "<DPCodeName>X<\n"},
        {"an empty installer line", "<InstallerEXE><\n<DPCodeName>X<\n"},
    };
    for (const auto& [name, manifest] : cases) {
        SCOPED_TRACE(name);
        FakeWindows windows;
        windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", manifest);
        const RunExplanation explanation = explained(windows, u"prefix-17-acme-de.exe");
        ASSERT_FALSE(explanation.outcome.wouldLaunch);
        FakeWindows traced;
        traced.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", manifest);
        FakeTraceOutput output;
        EXPECT_EQ(tracedEnd(traced, u"prefix-17-acme-de.exe", output),
                  "exit status 1 (0x00000001): " + codedReason(explanation.outcome) + "\n");
    }
}

// A renamed copy: the trace says what kvinspect warns.
TEST(TraceAndInspector, ARenamedCopyGetsKvinspectsHint) {
    for (const char16_t* name : {u"prefix-17-acme-de (1).exe", u"prefix-17-acme-de - Copy.exe",
                                 u"prefix-17 (2)-acme-de.exe"}) {
        SCOPED_TRACE(toUtf8(name));
        FakeWindows windows;
        const RunExplanation explanation = explained(windows, name);
        const Warning* renamed = nullptr;
        for (const Warning* warning : explanation.warnings())
            if (warning->kind == WarningKind::renamedLauncher) renamed = warning;
        ASSERT_NE(renamed, nullptr);
        FakeWindows traced;
        FakeTraceOutput output;
        tracedEnd(traced, name, output);
        EXPECT_TRUE(output.said("stage 4 file-name parameters: " + renamed->message() + "\n"));
    }
    FakeWindows traced;
    FakeTraceOutput output;
    tracedEnd(traced, u"prefix-17-acme-de.exe", output);
    EXPECT_FALSE(output.said("copy"));
}

// A launcher copied without being renamed: the trace says what kvinspect
// warns, and, listing no folder, how a package folder's name gives the
// launcher's where kvinspect names each folder's.
TEST(TraceAndInspector, AnUnnamedLauncherGetsKvinspectsHint) {
    FakeWindows windows;
    const RunExplanation explanation = explained(windows, u"kvlaunch.exe");
    const Warning* unnamed = nullptr;
    for (const Warning* warning : explanation.warnings())
        if (warning->kind == WarningKind::unnamedLauncher) unnamed = warning;
    ASSERT_NE(unnamed, nullptr);
    const std::string& message = unnamed->message();
    const std::size_t folders = message.find(": there is no ");
    ASSERT_NE(folders, std::string::npos) << message;
    FakeWindows traced;
    FakeTraceOutput output;
    tracedEnd(traced, u"kvlaunch.exe", output);
    EXPECT_TRUE(output.said("stage 4 file-name parameters: " + message.substr(0, folders) +
                            ": a folder korvalen-oid-brand-locale beside it calls for "
                            "prefix-oid-brand-locale.exe"));
}

// The pass-through marker in another letter case: the trace's hint under
// stage 3 is kvinspect's warning, whether or not the option scan ends there.
TEST(TraceAndInspector, AMarkerInAnotherLetterCaseGetsKvinspectsWarning) {
    const std::vector<WideString> cases[] = {
        {u"/ARGS", u"/quiet"},
        {u"/dp", u"x /Args /quiet"},
        {u"/Args", u"/quiet", u"/args", u"/norestart"},
    };
    for (const std::vector<WideString>& arguments : cases) {
        WideString commandLine = u"\"C:\\Packages\\prefix-17-acme-de.exe\"";
        for (const WideString& argument : arguments) commandLine += u" " + argument;
        SCOPED_TRACE(toUtf8(commandLine));
        FakeWindows windows;
        ExplanationInput input;
        input.launcherDirectory = u"C:\\Packages";
        input.launcherFileName = u"prefix-17-acme-de.exe";
        input.arguments = arguments;
        input.commandLine = commandLine;
        const RunExplanation explanation = explainRun(input, windows, nullptr);
        const Warning* lost = nullptr;
        for (const Warning* warning : explanation.warnings())
            if (warning->kind == WarningKind::argsLetterCase) lost = warning;
        ASSERT_NE(lost, nullptr);

        FakeWindows traced;
        traced.ownPath = u"C:\\Packages\\prefix-17-acme-de.exe";
        traced.rawCommandLine = commandLine;
        std::vector<const char16_t*> argv{u"prefix-17-acme-de.exe"};
        for (const WideString& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        FakeTraceOutput output;
        TraceHeader header;
        header.commandLine = commandLine;
        runTracedLauncher(static_cast<int>(argv.size() - 1), argv.data(), traced, output, header);
        EXPECT_TRUE(output.said("stage 3 pass-through text: " + lost->message() + "\n"))
            << lost->message();
    }
}

// Only what --trace-check asks of a host.
class TraceCheckHost final : public InspectorHost {
public:
    std::optional<WideString> variable;
    std::optional<TraceLogProbe> probe;  // nothing: a system that cannot open it
    std::vector<WideString> probed;
    std::string out;

    WideString ownPath() override { return u"C:\\kvinspect.exe"; }
    bool isSeparator(char16_t c) const override { return c == u'\\'; }
    std::optional<WideString> absoluteDirectory(const WideString&) override { return {}; }
    std::optional<std::vector<WideString>> fileNames(const WideString&) override { return {}; }
    std::optional<std::vector<WideString>> folderNames(const WideString&) override { return {}; }
    FileReader& files() override { return windows_; }
    WindowsInterface* system() override { return nullptr; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { out += utf8; }
    std::optional<WideString> environmentValue(const char16_t* name) override {
        EXPECT_EQ(WideString(name), WideString(kTraceVariable));
        return variable;
    }
    std::optional<TraceLogProbe> probeTraceLog(const WideString& path) override {
        probed.push_back(path);
        return probe;
    }

private:
    FakeWindows windows_;
};

// A reason exactly for the values the launcher does not take.
TEST(TraceCheck, AReasonForEveryValueTheLauncherRefuses) {
    const std::u16string values[] = {u"C:\\logs\\run.log",
                                     u"c:/run.log",
                                     u"\\\\server\\share\\run.log",
                                     u"\"C:\\Program Files\\l.log\"",
                                     u"//server/share/l.log",
                                     u"",
                                     u"\"\"",
                                     u"run.log",
                                     u"\"run.log\"",
                                     u"logs\\run.log",
                                     u"\\logs\\run.log",
                                     u"C:run.log",
                                     u"C:\\",
                                     u"C:/Temp/",
                                     u"\\\\server\\share",
                                     u"\\\\server\\share\\",
                                     u"\\\\server",
                                     u"\\\\?\\C:\\run.log",
                                     u"\\\\.\\COM1",
                                     u"1:\\run.log",
                                     u"\"C:\\Temp\\l.log",
                                     u"C:\\" + std::u16string(256, u'x'),
                                     u"C:\\" + std::u16string(257, u'x'),
                                     u"\"C:\\" + std::u16string(257, u'x') + u"\""};
    for (const std::u16string& value : values)
        EXPECT_EQ(tracePathProblem(value).has_value(), !tracePathFrom(value)) << toUtf8(value);
}

TEST(TraceCheck, SaysWhetherTheVariableGivesATraceAndWhyNot) {
    using Result = TraceLogProbe::Result;
    struct Case {
        std::optional<std::u16string> variable;
        std::optional<TraceLogProbe> probe;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1,
         "KORVALEN_LAUNCHER_LOG is not set, so the launcher writes "
         "no trace"},
        {u"", std::nullopt, 1, "KORVALEN_LAUNCHER_LOG is set to: \nNo trace: it is empty.\n"},
        {u"run.log", std::nullopt, 1, "No trace: it is relative (a full path starts with a drive"},
        {u"C:run.log", std::nullopt, 1,
         "No trace: it is relative to the current folder of drive C: (a full path goes on with "
         "\"\\\").\n"},
        {u"C:\\logs\\", std::nullopt, 1, "it ends in \"\\\", so it names a folder, not a file"},
        {u"\"C:\\logs\\run.log", std::nullopt, 1, "it holds a double quote that does not pair"},
        {u"\\\\server\\share", std::nullopt, 1, "it names no file in a share"},
        {u"\\\\?\\C:\\run.log", std::nullopt, 1, "which the trace does not take"},
        {u"C:\\" + std::u16string(257, u'x'), std::nullopt, 1,
         "its path has 260 characters, longer than Windows opens (259 at most)"},
        {u"\"C:/logs/run.log\"", std::nullopt, 0,
         "KORVALEN_LAUNCHER_LOG is set to: \"C:/logs/run.log\"\nThe launcher takes it as the log "
         "file C:\\logs\\run.log; whether that file opens only Windows can tell"},
        {u"C:\\logs\\run.log", TraceLogProbe{Result::opens, 0, true}, 0,
         "The launcher would append its trace to C:\\logs\\run.log (the check created it, empty, "
         "as the launcher would).\n"},
        {u"C:\\logs\\run.log", TraceLogProbe{Result::opens, 0, false}, 0,
         "The launcher would append its trace to C:\\logs\\run.log.\n"},
        {u"C:\\missing\\run.log", TraceLogProbe{Result::cannotOpen, 3, false}, 1,
         "No trace: C:\\missing\\run.log does not open: error 3 ERROR_PATH_NOT_FOUND (a folder on "
         "the way does not exist).\n"},
        {u"C:\\logs", TraceLogProbe{Result::cannotOpen, 5, false}, 1,
         "error 5 ERROR_ACCESS_DENIED (no right to write there, or it is a folder)"},
        {u"C:\\NUL", TraceLogProbe{Result::notADiskFile, 0, false}, 1,
         "No trace: C:\\NUL is a device, not a file on disk.\n"},
        {u"C:\\kept.log", TraceLogProbe{Result::readOnly, 0, false}, 1,
         "No trace: C:\\kept.log is marked read-only.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? toUtf8(*c.variable) : "unset");
        TraceCheckHost host;
        host.variable = c.variable;
        host.probe = c.probe;
        EXPECT_EQ(runInspector({u"--trace-check"}, host), c.status);
        EXPECT_NE(host.out.find(c.said), std::string::npos) << host.out;
        // The file is opened only for a value the launcher takes.
        EXPECT_EQ(host.probed.size(), c.variable && tracePathFrom(*c.variable) ? 1u : 0u);
    }
}

}  // namespace
}  // namespace launcher::inspector
