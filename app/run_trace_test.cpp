#include "app/run_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "app/trace_path.h"
#include "platform/testing/fake_trace_output.h"
#include "platform/testing/fake_windows.h"
#include "run/outcome_sentence.h"
#include "run/run_outcome.h"

namespace launcher {
namespace {

const std::string kManifest =
    "<?xml version=\"1.0\"?>\n<Package>\n"
    "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
    "  <DPCodeName>X</DPCodeName>\n"
    "  <atom>a.xml</atom>\n</Package>\n";
const std::string kServiceKey =
    "RegOpenKeyExW HKEY_CLASSES_ROOT\\CLSID\\{3540DE9F-C4F7-4A44-B371-369C08D0A5B0}"
    "\\LocalServer32: ";

TraceHeader sampleHeader() {
    TraceHeader header;
    header.utcTime = "2026-12-18T20:40:01.123Z";
    header.processId = 4242;
    header.ownPath = u"C:\\Packages\\prefix-17-acme-de.exe";
    header.commandLine = u"\"C:\\Packages\\prefix-17-acme-de.exe\" /dp Y";
    header.currentDirectory = u"C:\\Users\\me";
    return header;
}

int tracedRun(FakeWindows& windows, FakeTraceOutput& output,
              const std::vector<std::u16string>& arguments = {},
              const std::u16string& commandLine = {}) {
    std::vector<const char16_t*> argv{u"prefix-17-acme-de.exe"};
    for (const std::u16string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    TraceHeader header = sampleHeader();
    if (!commandLine.empty()) header.commandLine = windows.rawCommandLine = commandLine;
    return runTracedLauncher(static_cast<int>(argv.size() - 1), argv.data(), windows, output,
                             header);
}

// The run's last line gives its outcome's code and, for 1, the outcome's
// sentence as the list of outcomes words it.
void expectOutcomeLine(std::string last) {
    if (!last.empty() && last.back() == '\n') last.pop_back();
    static const std::regex kEnd(
        " exit status [0-9]+ \\(0x[0-9A-F]{8}\\)(?:, the installer's exit code, (KVL0001)|: "
        "(KVL[0-9]{4}): (.*))$");
    std::smatch end;
    ASSERT_TRUE(std::regex_search(last, end, kEnd)) << last;
    if (end[1].matched) return;
    const auto info = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                   [&end](const OutcomeInfo& o) { return o.code == end[2].str(); });
    ASSERT_NE(info, std::end(kOutcomes)) << last;
    EXPECT_TRUE(std::regex_match(end[3].str(), std::regex(outcomeSentencePattern(info->sentence))))
        << info->code << " is worded \"" << info->sentence << "\" in the list:\n"
        << last;
}

struct TraceCase {
    const char* name;
    std::function<void(FakeWindows&)> script;
    std::vector<std::u16string> arguments;
    int status;
    std::vector<std::string> said;     // parts of lines the trace must hold
    std::vector<std::string> notSaid;  // and must not
    std::u16string commandLine = {};   // the header's and the seam's; default: the sample's
};

void standardPackage(FakeWindows& windows) {
    windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", kManifest);
    windows.addPackageFile(u"setup\\a.xml", "<RequiresCurrentUserCredentials>false<\n");
    windows.exitCode = 3010;
}

const TraceCase kCases[] = {
    {"service route",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService(58);
     },
     {},
     3010,
     {"stage 1 own directory: \"C:\\Packages\"",
      "stage 4 file-name parameters: \"prefix-17-acme-de.exe\" gives oid \"17\", brand "
      "\"acme\", locale \"de\"",
      "stage 5 manifest location: try 1 \"korvalen-17-acme-de\\kvatoms.xml\": opened",
      "stage 6 manifest reading: line 3 <InstallerEXE> \"setup\\setup.exe\": installer",
      "stage 7 required fields: installer and dp present",
      "stage 8 credential scan: atom 1 \"a.xml\" (manifest line 5): opened",
      "stage 8 credential scan: line 1 <RequiresCurrentUserCredentials> \"false\"",
      "stage 9 launch: trying the service route",
      "CoInitialize: 0x00000000 S_OK",
      "StringFromCLSID: 0x00000000 S_OK {3540DE9F-C4F7-4A44-B371-369C08D0A5B0}",
      kServiceKey + "0 ERROR_SUCCESS",
      "RegQueryValueExW (default value, 1040 bytes offered): 0 ERROR_SUCCESS, 58 bytes",
      "stage 9 launch: the process-launch service is registered",
      "CoCreateInstance: 0x00000000 S_OK",
      "LaunchProcess: 0x00000000 S_OK, process handle 0x",
      "stage 9 launch: the service started the installer",
      "GetProcessId 0x",
      "waiting for process 777, without a time limit, dispatching messages",
      "CoWaitForMultipleHandles: 0x00000000 S_OK",
      "GetExitCodeProcess: exit code 3010 (0x00000BC2)",
      "exit status 3010 (0x00000BC2), the installer's exit code, KVL0001"},
     {"ShellExecuteExW", "trying the shell route"}},
    {"service not registered",
     standardPackage,
     {},
     3010,
     {kServiceKey + "2 ERROR_FILE_NOT_FOUND",
      "stage 9 launch: the process-launch service is not registered",
      "stage 9 launch: trying the shell route", "ShellExecuteExW: started, process handle 0x",
      "stage 9 launch: the shell started the installer", "waiting for process 777"},
     {"CoCreateInstance"}},
    {"service value too long",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService(1042);
     },
     {},
     3010,
     {"RegQueryValueExW (default value, 1040 bytes offered): 234 ERROR_MORE_DATA",
      "trying the shell route"},
     {}},
    {"service cannot be created: fallback to the shell",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService();
         w.createResult = static_cast<HResult>(0x80040154u);
     },
     {},
     3010,
     {"CoCreateInstance: 0x80040154 REGDB_E_CLASSNOTREG", "trying the shell route",
      "the shell started the installer"},
     {"LaunchProcess"}},
    {"service refuses the call: fallback to the shell",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService();
         w.launchResult = static_cast<HResult>(0x80080005u);
     },
     {},
     3010,
     {"LaunchProcess: 0x80080005 CO_E_SERVER_EXEC_FAILURE", "trying the shell route"},
     {"the service started"}},
    {"credentials required",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService();
         w.addPackageFile(u"setup\\a.xml", "\n<RequiresCurrentUserCredentials>true<\n");
     },
     {u"/dp", u"Y", u"/args", u"-q"},
     3010,
     {"stage 2 option scan: argument 1 \"/dp\": dp = \"Y\"",
      "stage 2 option scan: ended at \"/args\" (argument 3)",
      "stage 6 manifest reading: line 4 <DPCodeName> \"X\": ignored, dp is already set",
      "stage 8 credential scan: line 2 <RequiresCurrentUserCredentials> \"true\": "
      "credentials required",
      "stage 8 credential scan: credentials required: yes", "trying the shell route"},
     {"CoInitialize", "trying the service route"}},
    {"shell refuses",
     [](FakeWindows& w) {
         standardPackage(w);
         w.shellResult = false;
         w.shellError = 2;
     },
     {},
     1,
     {"ShellExecuteExW: failed, error 2 ERROR_FILE_NOT_FOUND",
      "exit status 1 (0x00000001): KVL0011: The shell refused to start the installer "
      "\"C:\\Packages\\setup\\setup.exe\" (error 2 ERROR_FILE_NOT_FOUND)."},
     {"waiting for process"}},
    {"exit code unreadable",
     [](FakeWindows& w) {
         standardPackage(w);
         w.exitCodeReadable = false;
     },
     {},
     1,
     {"GetExitCodeProcess: failed, exit code unknown",
      "exit status 1 (0x00000001): KVL0013: The installer was started and has ended, but its exit "
      "code "
      "could not be read: exit code unknown."},
     {}},
    {"service handle that may not ask for its id or its exit code",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService();
         w.installerIdDenied = true;
         w.exitCodeReadable = false;
     },
     {},
     1,
     {"GetProcessId 0x", ": failed, error 5 ERROR_ACCESS_DENIED",
      "GetExitCodeProcess: failed, exit code unknown",
      "exit status 1 (0x00000001): KVL0013: The installer was started and has ended, but its exit "
      "code "
      "could not be read: exit code unknown."},
     {}},
    {"shell gives no process",
     [](FakeWindows& w) {
         standardPackage(w);
         w.shellGivesProcess = false;
     },
     {},
     1,
     {"exit status 1 (0x00000001): KVL0012: The installer was started, but there was no process to "
      "wait on or its exit code could not be read."},
     {"waiting for", "exit code unknown"}},
    {"what each route hands the installer, said before the start",
     [](FakeWindows& w) {
         standardPackage(w);
         w.registerLaunchService();
         w.launchResult = kEFail;
     },
     {},
     3010,
     {"LaunchProcess asked to start \"C:\\Packages\\setup\\setup.exe\" with arguments \" /dp X "
      "/locale de ..\\korvalen-17-acme-de\\kvatoms.xml\" in \"C:\\Packages\" (path and directory "
      "given in double quotes), for process 4242",
      "ShellExecuteExW asked to open \"C:\\Packages\\setup\\setup.exe\" with parameters \" /dp X "
      "/locale de ..\\korvalen-17-acme-de\\kvatoms.xml\" in \"C:\\Packages\""},
     {}},
    {"failed opens carry the system's error",
     [](FakeWindows& w) {
         standardPackage(w);
         const WideString manifest = u"C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml";
         w.addPackageFile(u"korvalen-17-acme-mui\\kvatoms.xml", kManifest);
         w.files.erase(manifest);
         w.openErrors[manifest] = {32, false};
         w.openErrors[u"C:\\Packages\\setup\\a.xml"] = {0, true};
     },
     {},
     3010,
     {"CreateFileW \"C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml\": failed, error 32 "
      "ERROR_SHARING_VIOLATION",
      "stage 5 manifest location: try 2 \"korvalen-17-acme-mui\\kvatoms.xml\": opened",
      "CreateFileW \"C:\\Packages\\setup\\a.xml\": opened a device, not a file on disk",
      "stage 8 credential scan: atom 1 \"a.xml\" (manifest line 5): does not open"},
     {}},
    {"no manifest: each open's error",
     [](FakeWindows& w) { w.exitCode = 3010; },
     {},
     1,
     {"CreateFileW \"C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml\": failed, error 2 "
      "ERROR_FILE_NOT_FOUND",
      "CreateFileW \"C:\\Packages\\korvalen-17-acme-mui\\kvatoms.xml\": failed, error 2 "
      "ERROR_FILE_NOT_FOUND"},
     {}},
    {"installer ends with 1",
     [](FakeWindows& w) {
         standardPackage(w);
         w.exitCode = 1;
     },
     {},
     1,
     {"exit status 1 (0x00000001), the installer's exit code, KVL0001"},
     {}},
    {"COM refused",
     [](FakeWindows& w) {
         standardPackage(w);
         w.coInitializeResult = kEFail;
     },
     {},
     1,
     {"CoInitialize: 0x80004005 E_FAIL", "stage 9 launch: failed: CoInitialize failed",
      "exit status 1 (0x00000001): KVL0008: The launch stage failed before starting anything: "
      "CoInitialize failed."},
     {"ShellExecuteExW"}},
    {"option without value",
     standardPackage,
     {u"/oid"},
     1,
     {"stage 2 option scan: \"/oid\" (argument 1) has no usable value",
      "exit status 1 (0x00000001): KVL0003: The option \"/oid\" (argument 1) has no usable value: "
      "it "
      "is the last argument."},
     {"stage 3", "manifest location"}},
    {"no manifest",
     [](FakeWindows& w) { w.exitCode = 3010; },
     {u"/oid", u"5"},
     1,
     {"stage 4 file-name parameters: not consulted, the option scan set oid",
      "stage 5 manifest location: try 2 \"korvalen-5--mui\\kvatoms.xml\": does not open",
      "exit status 1 (0x00000001): KVL0005: Neither manifest location opens beside the launcher: "
      "\"korvalen-5--\\kvatoms.xml\" nor \"korvalen-5--mui\\kvatoms.xml\"."},
     {}},
    {"no code name",
     [](FakeWindows& w) {
         w.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", "<InstallerEXE>s.exe<\n");
     },
     {},
     1,
     {"stage 7 required fields: no dp",
      "exit status 1 (0x00000001): KVL0007: No \"/dp\" value was given and the manifest "
      "\"korvalen-17-acme-de\\kvatoms.xml\" has no <DPCodeName> line with a value."},
     {"stage 8"}},
    {"manifest path longer than Windows opens",
     [](FakeWindows& w) {
         w.ownPath = u"C:\\" + std::u16string(230, u'p') + u"\\prefix-17-acme-de.exe";
         standardPackage(w);
     },
     {},
     1,
     {"stage 5 manifest location: try 1 \"korvalen-17-acme-de\\kvatoms.xml\": does not open "
      "\"C:\\" +
          std::string(230, 'p') +
          "\\korvalen-17-acme-de\\kvatoms.xml\": 265 characters, longer than Windows opens (259 "
          "at most)",
      "exit status 1 (0x00000001): KVL0005: Neither manifest location opens beside the launcher: "
      "\"korvalen-17-acme-de\\kvatoms.xml\" (265 characters, longer than Windows opens (259 at "
      "most)) nor \"korvalen-17-acme-mui\\kvatoms.xml\" (266 characters, longer than Windows "
      "opens (259 at most))."},
     {"CreateFileW"}},
    {"installer path longer than Windows opens, on the shell route",
     [](FakeWindows& w) {
         w.ownPath = u"C:\\Packages\\Media\\prefix-17-acme-de.exe";
         w.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml",
                          "<InstallerEXE>" + std::string(240, 'i') + ".exe<\n<DPCodeName>X<\n");
     },
     {},
     1,
     {"stage 9 launch: the shell is not asked: the installer path \"C:\\Packages\\Media\\" +
          std::string(240, 'i') +
          ".exe\" is 262 characters, longer than Windows opens (259 at most)",
      "exit status 1 (0x00000001): KVL0009: The shell cannot start the installer "
      "\"C:\\Packages\\Media\\" +
          std::string(240, 'i') + ".exe\": its path is 262 characters"},
     {"ShellExecuteExW"}},
    {"installer path that is a folder",
     [](FakeWindows& w) {
         w.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml",
                          "<InstallerEXE>setup<\n<DPCodeName>X<\n");
         w.folders.insert(u"C:\\Packages\\setup");
     },
     {},
     1,
     {"stage 9 launch: the shell is not asked: the installer path \"C:\\Packages\\setup\" is a "
      "folder",
      "exit status 1 (0x00000001): KVL0010: The installer \"C:\\Packages\\setup\" is a folder, not "
      "a "
      "program"},
     {"ShellExecuteExW"}},
    {"a launcher copied without being renamed",
     [](FakeWindows& w) {
         w.ownPath = u"C:\\Packages\\kvlaunch.exe";
         standardPackage(w);
     },
     {},
     1,
     {"stage 4 file-name parameters: \"kvlaunch.exe\" does not follow "
      "prefix-oid-brand-locale.extension; nothing taken",
      "stage 4 file-name parameters: The file name \"kvlaunch.exe\" does not follow "
      "prefix-oid-brand-locale.exe and no \"/oid\" was given, so the launcher gets no package "
      "from it; rename it after the package folder it stands for",
      ": a folder korvalen-oid-brand-locale beside it calls for prefix-oid-brand-locale.exe "
      "(kvinspect --media"},
     {}},
    // Only "/args " in lower case gives pass-through text: a hint under
    // stage 3 names what the installer does not get, in kvinspect's words.
    {"pass-through marker in upper case",
     standardPackage,
     {u"/ARGS", u"/quiet"},
     3010,
     {"stage 2 option scan: ended at \"/ARGS\" (argument 1)", "stage 3 pass-through text: none\n",
      "stage 3 pass-through text: The command line holds \"/ARGS \", but the launcher takes "
      "pass-through text only after \"/args \" in lower case: \"/ARGS\" ends the option scan "
      "all the same, so the installer does not get \"/quiet\"; write \"/args \" in lower case.\n"},
     {},
     u"\"C:\\Packages\\prefix-17-acme-de.exe\" /ARGS /quiet"},
    {"pass-through marker in lower case",
     standardPackage,
     {u"/args", u"/quiet"},
     3010,
     {"stage 3 pass-through text: \"/quiet\"\n"},
     {"The command line holds"},
     u"\"C:\\Packages\\prefix-17-acme-de.exe\" /args /quiet"},
    {"own path unavailable",
     [](FakeWindows& w) { w.ownPathAvailable = false; },
     {},
     1,
     {"GetModuleFileNameW: the full path cannot be read",
      "exit status 1 (0x00000001): KVL0002: The launcher cannot read its own full path."},
     {"stage 1"}},
};

TEST(RunTrace, SaysWhatEachRouteAndEachEarlyEndDid) {
    for (const TraceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        c.script(windows);
        FakeTraceOutput output;
        EXPECT_EQ(tracedRun(windows, output, c.arguments, c.commandLine), c.status);
        std::string all;
        for (const std::string& line : output.lines) all += line;
        for (const std::string& part : c.said)
            EXPECT_TRUE(output.said(part)) << part << "\n" << all;
        expectOutcomeLine(output.lines.back());
        for (const std::string& part : c.notSaid)
            EXPECT_FALSE(output.said(part)) << part << "\n" << all;
        EXPECT_TRUE(output.lines.back().find(" exit status ") != std::string::npos) << all;
    }
}

// The seam calls the trace writes a line for, one row each; every other call
// passes through unwritten. `failing`: the row's line is the one the call
// writes when it fails (the first such call of the run fails).
struct TracedCall {
    const char* call;  // the fake seam's name for it
    bool registered;   // the service is registered: the service route
    bool failing;
    const char* line;
};

const TracedCall kTracedCalls[] = {
    {"moduleFilePath", true, false, "GetModuleFileNameW: C:\\Packages\\prefix-17-acme-de.exe\n"},
    {"longPathName", true, false, "GetLongPathNameW: C:\\Packages\\prefix-17-acme-de.exe\n"},
    {"openFileForReading", true, true,
     "CreateFileW \"C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml\": failed, error 5 "
     "ERROR_ACCESS_DENIED"},
    {"readFile", true, true, "ReadFile: failed, reading stops"},
    {"stringFromClsid", true, false, "StringFromCLSID: 0x00000000 S_OK {3540DE9F-"},
    {"regOpenKey", true, false, "RegOpenKeyExW HKEY_CLASSES_ROOT\\CLSID\\{3540DE9F-"},
    {"regQueryDefaultValue", true, false, "RegQueryValueExW (default value, 1040 bytes offered)"},
    {"coInitialize", true, false, "CoInitialize: 0x00000000 S_OK"},
    {"coCreateInstance", true, false, "CoCreateInstance: 0x00000000 S_OK"},
    {"launchProcess", true, false, "LaunchProcess: 0x00000000 S_OK, process handle 0x"},
    {"sysAllocString", true, true, "SysAllocString: failed"},
    {"shellExecute", false, false, "ShellExecuteExW: started, process handle 0x"},
    {"waitForSingleObject", false, false, "WaitForSingleObject: 0x00000000 WAIT_OBJECT_0"},
    {"coWaitForMultipleHandles", true, false, "CoWaitForMultipleHandles: 0x00000000 S_OK"},
    {"getProcessId", true, false, "GetProcessId 0x"},
    {"getProcessIdOfThread", true, false, "GetProcessIdOfThread 0x"},
    {"getExitCodeProcess", true, false, "GetExitCodeProcess: exit code 3010 (0x00000BC2)"},
};

TEST(RunTrace, EachTracedCallWritesItsLine) {
    for (const TracedCall& c : kTracedCalls) {
        SCOPED_TRACE(c.call);
        const auto script = [&c](FakeWindows& windows) {
            standardPackage(windows);
            if (c.registered) windows.registerLaunchService(58);
        };
        std::optional<std::size_t> failAt;
        if (c.failing) {
            FakeWindows plain;
            script(plain);
            FakeTraceOutput ignored;
            tracedRun(plain, ignored);
            for (std::size_t i = 0; i < plain.calls.size() && !failAt; ++i)
                if (plain.calls[i].name == c.call) failAt = i;
            ASSERT_TRUE(failAt.has_value());
        }
        FakeWindows windows;
        script(windows);
        windows.failCallAt = failAt;
        FakeTraceOutput output;
        tracedRun(windows, output);
        ASSERT_NE(windows.findCall(c.call), nullptr);
        std::string all;
        for (const std::string& line : output.lines) all += line;
        EXPECT_TRUE(output.said(c.line)) << all;
    }
}

TEST(RunTrace, EveryWriteIsOneWholeLineWithTimeAndProcess) {
    FakeWindows windows;
    standardPackage(windows);
    windows.registerLaunchService();
    FakeTraceOutput output;
    tracedRun(windows, output);
    ASSERT_GT(output.lines.size(), 20u);
    const std::regex line(R"(pid 4242 \+[0-9]+ms [^\n]+\n)");
    for (const std::string& written : output.lines)
        EXPECT_TRUE(std::regex_match(written, line)) << written;
    EXPECT_TRUE(output.lines[0].find("korvalen launcher 1.1.1.68, started "
                                     "2026-12-18T20:40:01.123Z (UTC)") != std::string::npos);
    // Values that end their line are written as they are.
    EXPECT_TRUE(output.said(" own path: C:\\Packages\\prefix-17-acme-de.exe\n"));
    EXPECT_TRUE(output.said(" command line: \"C:\\Packages\\prefix-17-acme-de.exe\" /dp Y\n"));
    EXPECT_TRUE(output.said(" current directory: C:\\Users\\me\n"));
    // The wait comes last but for its result, so a run that hangs there
    // leaves a trace that ends with it.
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < output.lines.size(); ++i)
        if (output.lines[i].find("waiting for process") != std::string::npos) waiting = i;
    EXPECT_EQ(waiting + 4, output.lines.size());
}

TEST(RunTrace, AWriteThatFailsEndsTheTraceAndNothingElse) {
    FakeWindows plain;
    standardPackage(plain);
    FakeTraceOutput whole;
    const int status = tracedRun(plain, whole);
    for (std::size_t failing = 0; failing < whole.writes.size(); ++failing) {
        SCOPED_TRACE("write " + std::to_string(failing) + " fails");
        FakeWindows windows;
        standardPackage(windows);
        FakeTraceOutput output;
        output.failWriteAt = failing;
        EXPECT_EQ(tracedRun(windows, output), status);
        EXPECT_EQ(output.writesTried, failing + 1);  // no later write is tried
        EXPECT_EQ(windows.callNames(), plain.callNames());
        EXPECT_EQ(windows.outstandingTotal(), 0u);
    }
}

TEST(RunTrace, UsableLogPaths) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"C:\\logs\\run.log", true},
        {u"c:\\run.log", true},
        {u"\\\\server\\share\\run.log", true},
        {u"\\\\server\\share\\dir\\run.log", true},
        {u"C:\\Program Files\\\u00dcbersetzung\\\u65e5\u672c.log", true},
        {u"", false},
        {u"run.log", false},
        {u"logs\\run.log", false},
        {u"\\logs\\run.log", false},
        {u"C:run.log", false},
        {u"C:\\", false},
        {u"C:\\logs\\", false},
        {u"\\\\server\\share", false},
        {u"\\\\server\\share\\", false},
        {u"\\\\server", false},
        {u"\\\\?\\C:\\run.log", false},
        {u"\\\\.\\COM1", false},
        {u"1:\\run.log", false},
        {u"C:\\" + std::u16string(256, u'x'), true},  // 259 characters
        {u"C:\\" + std::u16string(257, u'x'), false},
    };
    for (const auto& [path, usable] : cases) {
        EXPECT_EQ(isUsableTracePath(path), usable) << toUtf8(path);
    }
}

// The seam calls that the call list marks as ones that may block.
const std::set<std::string>& callsThatMayBlock() {
    static const std::set<std::string> calls{
#define FILE_READER_CALL(Return, name, parameters, arguments, nullAnswer, wait) \
    wait == SeamCallWait::mayBlock ? #name : "",
#define SEAM_CALL FILE_READER_CALL
#include "platform/seam_calls.inc"
    };
    return calls;
}

// Lines wait in memory and go out in one write just before a call that may
// block, and at the end: a run killed in any such call (a drive spinning up,
// a share that does not answer, a server that never starts) leaves every line
// said before it, the header included, and the trace makes no other writes.
// Each line's time is the number of seam calls made when it was said.
TEST(RunTrace, EveryLineIsWrittenBeforeTheNextCallThatMayBlock) {
    struct Route {
        const char* name;
        std::function<void(FakeWindows&)> script;
    };
    const Route routes[] = {
        {"service", [](FakeWindows& w) { w.registerLaunchService(); }},
        {"shell, after the service refused",
         [](FakeWindows& w) {
             w.registerLaunchService();
             w.launchResult = kEFail;
         }},
        {"the fallback manifest, an atom that does not open",
         [](FakeWindows& w) {
             w.addPackageFile(u"korvalen-17-acme-mui\\kvatoms.xml", kManifest);
             w.files.erase(u"C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml");
             w.files.erase(u"C:\\Packages\\setup\\a.xml");
         }},
        {"read in small blocks", [](FakeWindows& w) { w.maxBytesPerRead = 7; }},
        {"no manifest", [](FakeWindows& w) { w.files.clear(); }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        FakeWindows windows;
        standardPackage(windows);
        route.script(windows);
        FakeTraceOutput output;
        output.clock = [&] { return windows.calls.size(); };
        std::vector<std::size_t> callsAtWrite;
        output.beforeWrite = [&] { callsAtWrite.push_back(windows.calls.size()); };
        tracedRun(windows, output);
        const std::size_t end = windows.calls.size();
        const auto mayBlock = [&](std::size_t call) {
            return call < end && callsThatMayBlock().count(windows.calls[call].name) != 0;
        };
        ASSERT_EQ(callsAtWrite.size(), output.writes.size());
        std::string all;
        for (const std::string& line : output.lines) all += line;
        for (std::size_t w = 0; w < output.writes.size(); ++w) {
            // Only just before a call that may block, or at the end.
            const std::size_t at = callsAtWrite[w];
            EXPECT_TRUE(at == end || mayBlock(at)) << "write " << w << " before call " << at;
            const std::string& written = output.writes[w];
            for (std::size_t start = 0; start < written.size();) {
                const std::size_t stop = written.find('\n', start) + 1;
                const std::string line = written.substr(start, stop - start);
                start = stop;
                const std::size_t time = std::stoul(line.substr(line.find('+') + 1));
                std::size_t next = time;
                while (next < end && !mayBlock(next)) ++next;
                EXPECT_LE(at, next) << line << "was written after call " << next << " ("
                                    << (next < end ? windows.calls[next].name : "end") << ")\n"
                                    << all;
            }
        }
        // The header and the first calls are out before the first call that
        // may block.
        ASSERT_FALSE(callsAtWrite.empty());
        EXPECT_NE(output.writes.front().find("korvalen launcher"), std::string::npos);
        EXPECT_TRUE(mayBlock(callsAtWrite.front()));
    }
}

TEST(RunTrace, TheMachineLine) {
    struct MachineCase {
        MachineFacts facts;
        const char* said;
    };
    MachineFacts windows7;
    windows7.majorVersion = 6;
    windows7.minorVersion = 1;
    windows7.build = 7601;
    windows7.servicePack = "Service Pack 1";
    windows7.wow64 = false;
    windows7.elevated = true;
    MachineFacts arm = windows7;
    arm.majorVersion = 10;
    arm.minorVersion = 0;
    arm.build = 22631;
    arm.servicePack.clear();
    arm.wow64 = true;
    arm.nativeMachine = "ARM64";
    arm.elevated = false;
    MachineFacts wine = arm;
    wine.build = 19045;
    wine.nativeMachine.clear();
    wine.wineVersion = "8.0";
    const MachineCase cases[] = {
        {windows7, "machine: Windows 6.1 build 7601 Service Pack 1, 32-bit Windows, elevated\n"},
        {arm,
         "machine: Windows 10.0 build 22631, 64-bit Windows (WOW64, native ARM64), not "
         "elevated\n"},
        {wine,
         "machine: Windows 10.0 build 19045, 64-bit Windows (WOW64), not elevated, running "
         "under Wine 8.0\n"},
        {MachineFacts{},
         "machine: Windows version unknown, 32-bit or 64-bit unknown, elevation unknown\n"},
    };
    for (const MachineCase& c : cases) {
        FakeWindows windows;
        FakeTraceOutput output;
        TraceHeader header = sampleHeader();
        header.machine = c.facts;
        const char16_t* argv[] = {u"prefix-17-acme-de.exe", nullptr};
        runTracedLauncher(1, argv, windows, output, header);
        ASSERT_GT(output.lines.size(), 4u);
        EXPECT_EQ(output.lines[4].substr(output.lines[4].find("machine: ")), c.said);
    }
}

// A manifest that yields neither installer nor code name: its size and its
// first bytes; and, where a line meant for the missing field does not count,
// the run's last line says which and why, in kvinspect's words.
TEST(RunTrace, AManifestThatYieldsNothingIsDescribed) {
    struct ManifestCase {
        const char* name;
        std::string bytes;
        std::string said;
    };
    const ManifestCase cases[] = {
        {"byte-order mark before a first-line tag",
         "\xEF\xBB\xBF<InstallerEXE>s.exe<\n<DPCodeName>X<\n",
         "stage 6 manifest reading: the manifest read has 39 bytes, beginning EF BB BF 3C 49 6E 73 "
         "74 61 6C 6C 65 72 45 58 45 …\n"},
        {"byte-order mark: the reason", "\xEF\xBB\xBF<InstallerEXE>s.exe<\n<DPCodeName>X<\n",
         "exit status 1 (0x00000001): KVL0006: The manifest \"korvalen-17-acme-de\\kvatoms.xml\" "
         "has no "
         "<InstallerEXE> line that counts: line 1 holds it behind a UTF-8 byte-order mark, which "
         "the launcher reads as three characters before the tag.\n"},
        {"UTF-16", std::string("\xFF\xFE<\0I\0n\0", 8),
         "the manifest read has 8 bytes, beginning FF FE 3C 00 49 00 6E 00\n"},
        {"UTF-16 holding the tag", std::string("<\0D\0P\0C\0o\0d\0e\0N\0a\0m\0e\0>\0", 24),
         "exit status 1 (0x00000001): KVL0006: The manifest \"korvalen-17-acme-de\\kvatoms.xml\" "
         "has no "
         "<InstallerEXE> line.\n"},
        {"a tag in other letter case", "<?xml?>\n  <InstallerExe>s.exe<\n<DPCodeName>X<\n",
         "has no <InstallerEXE> line that counts: line 2 has <InstallerExe>, which differs from "
         "<InstallerEXE> only in letter case, and tags are matched exactly, so it does not count."},
        {"a code name's tag one letter off", "<InstallerEXE>s.exe<\n<DPCodeNme>X<\n",
         "exit status 1 (0x00000001): KVL0007: No \"/dp\" value was given and the manifest "
         "\"korvalen-17-acme-de\\kvatoms.xml\" has no <DPCodeName> line that counts: line 2 has "
         "<DPCodeNme>, which differs from <DPCodeName> by one character, so it does not count."},
        {"nothing to tell", "<DPCodeName>X<\n",
         "stage 6 manifest reading: the manifest read has 15 bytes, beginning 3C 44 50 43 6F 64 65 "
         "4E 61 6D 65 3E 58 3C 0A\n"},
        {"empty", "", "stage 6 manifest reading: the manifest read has 0 bytes\n"},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", c.bytes);
        FakeTraceOutput output;
        EXPECT_EQ(tracedRun(windows, output), 1);
        std::string all;
        for (const std::string& line : output.lines) all += line;
        EXPECT_TRUE(output.said(c.said)) << all;
        expectOutcomeLine(output.lines.back());
    }
    // A manifest that gives what the run needs is not described.
    FakeWindows windows;
    standardPackage(windows);
    FakeTraceOutput output;
    tracedRun(windows, output);
    EXPECT_FALSE(output.said("the manifest read has"));
}

TEST(RunTrace, LogPathsFromTheEnvironment) {
    const std::pair<std::u16string, std::optional<std::u16string>> cases[] = {
        {u"C:\\Temp\\l.log", u"C:\\Temp\\l.log"},
        {u"C:/Temp/l.log", u"C:\\Temp\\l.log"},
        {u"\"C:\\Program Files\\l.log\"", u"C:\\Program Files\\l.log"},
        {u"\"C:/Temp/l.log\"", u"C:\\Temp\\l.log"},
        {u"//server/share/l.log", u"\\\\server\\share\\l.log"},
        {u"\"\"", std::nullopt},
        {u"\"C:\\Temp\\l.log", std::nullopt},
        {u"\"run.log\"", std::nullopt},
        {u"C:/Temp/", std::nullopt},
        {u"\"C:\\" + std::u16string(256, u'x') + u"\"", u"C:\\" + std::u16string(256, u'x')},
        {u"\"C:\\" + std::u16string(257, u'x') + u"\"", std::nullopt},
    };
    for (const auto& [value, path] : cases) {
        EXPECT_EQ(tracePathFrom(value), path) << toUtf8(value);
    }
}

// When the log's turn does not come, one last line says that the trace stops
// and why, written without the turn where the log still takes it; a write
// that fails leaves nothing more to try. Either way the run goes on as it was.
TEST(RunTrace, ALastLineWhenTheTurnDoesNotCome) {
    struct Case {
        TraceWrite failing;
        bool lastLineGoesOut;
        const char* said;  // the last line; nothing when none
    };
    const Case cases[] = {
        {TraceWrite::noTurnInTime, true,
         "the trace stops here: another process held the log's turn longer than the 2000 ms "
         "this run waits for turns in all; "},
        {TraceWrite::noTurnAtAll, true,
         "the trace stops here: the log's turn cannot be taken (LockFileEx failed); "},
        {TraceWrite::noTurnInTime, false, nullptr},
        {TraceWrite::failed, true, nullptr},
    };
    FakeWindows plain;
    standardPackage(plain);
    FakeTraceOutput whole;
    const int status = tracedRun(plain, whole);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said != nullptr ? c.said : "no last line");
        FakeWindows windows;
        standardPackage(windows);
        FakeTraceOutput output;
        output.failWriteAt = 2;
        output.failingWrite = c.failing;
        output.lastLineGoesOut = c.lastLineGoesOut;
        EXPECT_EQ(tracedRun(windows, output), status);
        EXPECT_EQ(windows.callNames(), plain.callNames());
        const bool lastTried = c.failing != TraceWrite::failed;
        EXPECT_EQ(output.writesTried, 3u + (lastTried ? 1 : 0));  // nothing after it
        if (c.said == nullptr) {
            EXPECT_EQ(output.writes.size(), 2u);
            continue;
        }
        ASSERT_EQ(output.writes.size(), 3u);
        const std::string& last = output.writes.back();
        EXPECT_NE(last.find(c.said), std::string::npos) << last;
        // It names how many lines of the failed write are lost.
        const std::size_t lost = std::count(whole.writes[2].begin(), whole.writes[2].end(), '\n');
        EXPECT_NE(last.find("; " + std::to_string(lost) + (lost == 1 ? " line" : " lines") +
                            " not written; the run goes on untraced\n"),
                  std::string::npos)
            << last;
    }
}

// The registration read names the server that is registered, as it is.
TEST(RunTrace, TheRegisteredServer) {
    FakeWindows windows;
    standardPackage(windows);
    windows.registerLaunchService();
    std::string value;
    for (const char c : std::string("\"C:\\Program Files\\Launch\\svc.exe\" -Embedding"))
        value += {c, '\0'};
    value += std::string("\0\0", 2);  // the terminating NUL, which Windows may leave out
    windows.registryDefaultValueData
        [u"CLSID\\{3540DE9F-C4F7-4A44-B371-369C08D0A5B0}"
         u"\\LocalServer32"] = value;
    FakeTraceOutput output;
    tracedRun(windows, output);
    std::string all;
    for (const std::string& line : output.lines) all += line;
    EXPECT_TRUE(
        output.said("RegQueryValueExW (default value, 1040 bytes offered): 0 "
                    "ERROR_SUCCESS, 90 bytes, server: \"C:\\Program Files\\Launch\\svc.exe\" "
                    "-Embedding\n"))
        << all;
}

}  // namespace
}  // namespace launcher
