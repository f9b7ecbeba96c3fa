// The whole run against the scripted fake, on a few representative package
// setups, once for every seam call of the clean run failing in its own way and
// once for every call giving each odd output it has. Every run must end with
// exactly the outcome that the rules give for that fault (status 1, the "-mui"
// manifest, the shell route, a skipped atom file, a file that ends early, or
// the clean result when the call's result is not examined), start at most one
// installer, and release every resource it acquired exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/run_launcher.h"
#include "app/run_trace.h"
#include "platform/testing/fake_trace_output.h"
#include "platform/testing/fake_windows.h"

namespace launcher {

static void PrintTo(const FakeStart& start, std::ostream* out) {
    *out << start.route << " " << start.file << " [" << start.arguments << "] in "
         << start.directory;
}

namespace {

using Change = std::function<void(FakeWindows&)>;

struct Outcome {
    int status = 0;
    std::vector<FakeStart> starts;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "status " << outcome.status << ", starts {";
    for (const FakeStart& start : outcome.starts) {
        *out << " ";
        PrintTo(start, out);
    }
    *out << " }";
}

struct PackageSetup {
    const char* name;
    Change script;
    std::vector<WideString> arguments;  // argv after the program name
    Outcome clean;                      // what the clean run must give
    // What the run must give when one file (relative path) is missing or
    // cannot be opened; files not listed change nothing.
    std::map<std::string, Outcome> withoutFile;
};

constexpr char kManifestLines[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Package>\n"
    "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n";
constexpr char kAtomFalse[] =
    "<Atom>\n  <RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\n</Atom>\n";
constexpr char kAtomTrue[] =
    "<Atom>\n  <RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\n</Atom>\n";

std::string manifest(const std::string& dp, const std::string& extra) {
    return kManifestLines + ("  <DPCodeName>" + dp + "</DPCodeName>\n") + extra + "</Package>\n";
}

const char kTryOne[] = "korvalen-17-acme-de\\kvatoms.xml";
const char kMui[] = "korvalen-17-acme-mui\\kvatoms.xml";

FakeStart serviceStart(const std::string& arguments) {
    return {"service", "\"C:\\Packages\\setup\\setup.exe\"", arguments, "\"C:\\Packages\""};
}
FakeStart shellStart(const std::string& arguments) {
    return {"shell", "C:\\Packages\\setup\\setup.exe", arguments, "C:\\Packages"};
}

std::vector<PackageSetup> packageSetups() {
    const std::string twoAtoms = "  <atom>a1.xml</atom>\n  <atom>a2.xml</atom>\n";
    return {
        {"service registered and launching",
         [twoAtoms](FakeWindows& w) {
             w.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", manifest("Falcon", twoAtoms));
             w.addPackageFile(u"korvalen-17-acme-mui\\kvatoms.xml",
                              manifest("Heron", "  <OEM>true</OEM>\n" + twoAtoms));
             w.addPackageFile(u"setup\\a1.xml", kAtomFalse);
             w.addPackageFile(u"setup\\a2.xml", "<Atom/>\n");
             w.registerLaunchService();
             w.maxBytesPerRead = 16;
             w.exitCode = 7;
         },
         {},
         {7, {serviceStart(std::string(" /dp Falcon /locale de ..\\") + kTryOne)}},
         {{kTryOne, {7, {serviceStart(std::string("/oem /dp Heron /locale de ..\\") + kMui)}}}}},
        {"service not registered",
         [twoAtoms](FakeWindows& w) {
             w.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml", manifest("Falcon", twoAtoms));
             w.addPackageFile(u"setup\\a1.xml", kAtomFalse);
             w.addPackageFile(u"setup\\a2.xml", kAtomFalse);
             w.exitCode = 3010;
         },
         {},
         {3010, {shellStart(std::string(" /dp Falcon /locale de ..\\") + kTryOne)}},
         {{kTryOne, {1, {}}}}},
        {"credentials required",
         [twoAtoms](FakeWindows& w) {
             w.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml",
                              manifest("Falcon", twoAtoms + "  <atom>a3.xml</atom>\n"));
             w.addPackageFile(u"setup\\a1.xml", kAtomFalse);
             w.addPackageFile(u"setup\\a2.xml", kAtomTrue);
             w.addPackageFile(u"setup\\a3.xml", kAtomFalse);
             w.registerLaunchService();
             w.maxBytesPerRead = 16;
             w.exitCode = 5;
         },
         {},
         {5, {shellStart(std::string(" /dp Falcon /locale de ..\\") + kTryOne)}},
         {{kTryOne, {1, {}}},
          // The third atom file is read then, and it does not ask for them.
          {"setup\\a2.xml",
           {5, {serviceStart(std::string(" /dp Falcon /locale de ..\\") + kTryOne)}}}}},
        {"\"-mui\" fallback with options",
         [](FakeWindows& w) {
             std::string crlf;
             for (char c : manifest("", "  <OEM>true</OEM>\r\n  <atom>a1.xml</atom>\n")) {
                 if (c == '\n') crlf += '\r';
                 crlf += c;
             }
             w.addPackageFile(u"korvalen-17-acme-mui\\kvatoms.xml", crlf);
             w.addPackageFile(u"setup\\a1.xml", kAtomFalse);
             w.registerLaunchService();
             w.rawCommandLine = u"prefix-17-acme-de.exe /dp Cmd /args --quiet";
             w.exitCode = 0;
         },
         {u"/dp", u"Cmd", u"/args", u"--quiet"},
         {0, {serviceStart(std::string("/oem /dp Cmd /locale de --quiet ..\\") + kMui)}},
         {{kMui, {1, {}}}}},
    };
}

void PrintTo(const PackageSetup& setup, std::ostream* out) { *out << setup.name; }

std::unique_ptr<FakeWindows> prepared(const PackageSetup& setup, const Change& change = {}) {
    auto windows = std::make_unique<FakeWindows>();
    setup.script(*windows);
    if (change) change(*windows);
    return windows;
}

// The run, traced into `trace` when one is given.
int run(const PackageSetup& setup, FakeWindows& windows, FakeTraceOutput* trace = nullptr) {
    std::vector<const char16_t*> argv{u"prefix-17-acme-de.exe"};
    for (const WideString& argument : setup.arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);
    if (trace == nullptr) return runLauncher(argc, argv.data(), windows);
    return runTracedLauncher(argc, argv.data(), windows, *trace, TraceHeader{});
}

// Every run, faulty or not, must keep these.
void expectCleanLedger(const FakeWindows& windows) {
    EXPECT_LE(windows.installerStarts, 1);
    EXPECT_EQ(windows.startedInstallers.size(), static_cast<std::size_t>(windows.installerStarts));
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    for (ResourceKind kind : {ResourceKind::file, ResourceKind::registryKey,
                              ResourceKind::clsidText, ResourceKind::systemString,
                              ResourceKind::serviceObject, ResourceKind::handle, ResourceKind::com})
        EXPECT_EQ(windows.outstanding(kind), 0u) << "kind " << static_cast<int>(kind);
    EXPECT_EQ(windows.badReleases, 0);
}

// The outcome of a clean run of the setup after `change`.
Outcome outcomeWith(const PackageSetup& setup, const Change& change) {
    auto windows = prepared(setup, change);
    const int status = run(setup, *windows);
    expectCleanLedger(*windows);
    return {status, windows->startedInstallers};
}

// The service route unavailable: the same installer, arguments and status
// through the shell, which takes the path and directory unquoted.
Outcome throughShell(const Outcome& clean) {
    auto unquoted = [](std::string text) {
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        return text;
    };
    Outcome outcome = clean;
    for (FakeStart& start : outcome.starts) {
        if (start.route != "service") continue;
        start = {"shell", unquoted(start.file), start.arguments, unquoted(start.directory)};
    }
    return outcome;
}

Outcome withoutFile(const PackageSetup& setup, const std::string& fullPath) {
    const std::string directory = "C:\\Packages\\";
    const auto it = setup.withoutFile.find(fullPath.substr(directory.size()));
    return it == setup.withoutFile.end() ? setup.clean : it->second;
}

WideString fileKey(const FakeWindows& windows, const std::string& path) {
    for (const auto& [key, bytes] : windows.files)
        if (toUtf8(key) == path) return key;
    return WideString();
}

// A read that fails (or reads nothing) at `position` ends the file there: the
// run must go on exactly as with a file holding only the bytes served so far.
Outcome outcomeWithFileEndingAt(const PackageSetup& setup, const FakeWindows& clean,
                                std::size_t position) {
    std::size_t open = position;
    while (clean.calls[open].name != "openFileForReading") --open;
    const std::string path = clean.calls[open].args.at(0);
    const WideString key = fileKey(clean, path);
    const std::size_t size = clean.files.at(key).size();
    std::size_t served = 0;
    for (std::size_t i = open + 1; i < position; ++i) {
        if (clean.calls[i].name != "readFile") continue;
        const std::size_t capacity = std::stoul(clean.calls[i].args.at(1));
        served += std::min({capacity, clean.maxBytesPerRead, size - served});
    }
    return outcomeWith(setup, [&](FakeWindows& w) { w.files[key].resize(served); });
}

// The outcome the rules give when the call at `position` of the clean run
// fails the way it fails on Windows.
Outcome expectedForFailure(const PackageSetup& setup, const FakeWindows& clean,
                           std::size_t position) {
    if (position >= clean.calls.size()) return setup.clean;
    const FakeCall& call = clean.calls[position];
    const std::string& name = call.name;
    // Nothing can be done without the own path, COM, the system strings or
    // the shell.
    if (name == "moduleFilePath" || name == "coInitialize" || name == "sysAllocString" ||
        name == "shellExecute")
        return {1, {}};
    // The installer ran, but its end or its exit code could not be had.
    if (name == "waitForSingleObject" || name == "coWaitForMultipleHandles" ||
        name == "getExitCodeProcess")
        return {1, setup.clean.starts};
    // The service route is unavailable: the shell route runs instead.
    if (name == "stringFromClsid" || name == "regOpenKey" || name == "regQueryDefaultValue" ||
        name == "coCreateInstance" || name == "launchProcess")
        return throughShell(setup.clean);
    // A file that cannot be opened is as good as missing: manifest try 2, a
    // run ending with 1, or a skipped atom file.
    if (name == "openFileForReading") return withoutFile(setup, call.args.at(0));
    if (name == "readFile") return outcomeWithFileEndingAt(setup, clean, position);
    // Calls without a failure mode, or whose failure leaves the run as it is.
    static const std::set<std::string> cleanWhenFailing{
        // Releases: their result is not examined.
        "closeFile", "closeHandle", "coTaskMemFree", "coUninitialize", "regCloseKey",
        "releaseObject", "sysFreeString",
        // No failure mode.
        "commandLine", "currentProcessId",
        // The own path kept as it is; the installer taken for no folder.
        "longPathName", "isFolder",
        // A failure other than an invalid handle still names a handle to
        // wait on and close.
        "getProcessId", "getProcessIdOfThread"};
    if (cleanWhenFailing.count(name) == 0)
        ADD_FAILURE() << "no outcome listed for a failure of " << name;
    return setup.clean;
}

enum class OddExpectation { statusOne, installerRanStatusOne, exitCodeAllOnes, shellRoute, clean };

// What each odd output must lead to.
const std::map<std::pair<std::string, OddOutput>, OddExpectation>& oddExpectations() {
    static const std::map<std::pair<std::string, OddOutput>, OddExpectation> table{
        {{"moduleFilePath", OddOutput::emptyString}, OddExpectation::statusOne},
        {{"moduleFilePath", OddOutput::oversizedValue}, OddExpectation::statusOne},
        {{"longPathName", OddOutput::emptyString}, OddExpectation::clean},
        {{"stringFromClsid", OddOutput::nullHandle}, OddExpectation::clean},
        {{"stringFromClsid", OddOutput::emptyString}, OddExpectation::shellRoute},
        {{"stringFromClsid", OddOutput::oversizedValue}, OddExpectation::shellRoute},
        {{"regOpenKey", OddOutput::nullHandle}, OddExpectation::shellRoute},
        {{"regQueryDefaultValue", OddOutput::emptyString}, OddExpectation::clean},
        {{"regQueryDefaultValue", OddOutput::oversizedValue}, OddExpectation::shellRoute},
        {{"coCreateInstance", OddOutput::nullHandle}, OddExpectation::shellRoute},
        {{"launchProcess", OddOutput::nullHandle}, OddExpectation::shellRoute},
        {{"launchProcess", OddOutput::staleHandle}, OddExpectation::shellRoute},
        {{"currentProcessId", OddOutput::oversizedValue}, OddExpectation::clean},
        {{"shellExecute", OddOutput::nullHandle}, OddExpectation::installerRanStatusOne},
        {{"waitForSingleObject", OddOutput::timedOut}, OddExpectation::installerRanStatusOne},
        {{"coWaitForMultipleHandles", OddOutput::timedOut}, OddExpectation::installerRanStatusOne},
        {{"getExitCodeProcess", OddOutput::oversizedValue}, OddExpectation::exitCodeAllOnes},
    };
    return table;
}

Outcome expectedForOddOutput(const PackageSetup& setup, const FakeWindows& clean,
                             std::size_t position, OddOutput kind) {
    const std::string& name = clean.calls[position].name;
    // The two text outputs that feed the run: the same run on that text.
    if (name == "commandLine") {
        const WideString odd = kind == OddOutput::emptyString
                                   ? WideString()
                                   : clean.rawCommandLine + u" /args " +
                                         WideString(FakeWindows::kOversizedLength, u'x');
        return outcomeWith(setup, [odd](FakeWindows& w) { w.rawCommandLine = odd; });
    }
    if (name == "readFile" && kind == OddOutput::emptyString)
        return outcomeWithFileEndingAt(setup, clean, position);

    const auto it = oddExpectations().find({name, kind});
    if (it == oddExpectations().end()) {
        ADD_FAILURE() << "no expectation for an odd output of " << name;
        return {};
    }
    switch (it->second) {
        case OddExpectation::statusOne:
            return {1, {}};
        case OddExpectation::installerRanStatusOne:
            return {1, setup.clean.starts};
        case OddExpectation::exitCodeAllOnes:
            return {static_cast<int>(0xFFFFFFFFu), setup.clean.starts};
        case OddExpectation::shellRoute:
            return throughShell(setup.clean);
        case OddExpectation::clean:
            break;
    }
    return setup.clean;
}

const char* oddName(OddOutput kind) {
    switch (kind) {
        case OddOutput::nullHandle:
            return "null handle";
        case OddOutput::emptyString:
            return "empty string";
        case OddOutput::oversizedValue:
            return "oversized value";
        case OddOutput::timedOut:
            return "timed out";
        case OddOutput::staleHandle:
            return "stale handle";
    }
    return "?";
}

class FaultSweep : public ::testing::TestWithParam<PackageSetup> {};

TEST_P(FaultSweep, CleanRunGivesTheSetupsOutcome) {
    auto windows = prepared(GetParam());
    const int status = run(GetParam(), *windows);
    EXPECT_EQ((Outcome{status, windows->startedInstallers}), GetParam().clean);
    expectCleanLedger(*windows);
}

TEST_P(FaultSweep, EachMissingFileGivesItsOutcome) {
    const PackageSetup& setup = GetParam();
    const auto files = prepared(setup)->files;
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(toUtf8(path) + " missing");
        const WideString key = path;
        EXPECT_EQ(outcomeWith(setup, [key](FakeWindows& w) { w.files.erase(key); }),
                  withoutFile(setup, toUtf8(path)));
    }
}

TEST_P(FaultSweep, EveryFailingCallGivesItsRuledOutcome) {
    const PackageSetup& setup = GetParam();
    auto clean = prepared(setup);
    run(setup, *clean);
    for (std::size_t position = 0; position <= clean->calls.size(); ++position) {
        const std::string name =
            position < clean->calls.size() ? clean->calls[position].name : "(none)";
        SCOPED_TRACE("call " + std::to_string(position) + " " + name + " fails");
        const Outcome expected = expectedForFailure(setup, *clean, position);
        auto windows = prepared(setup);
        windows->failCallAt = position;
        const int status = run(setup, *windows);
        EXPECT_EQ((Outcome{status, windows->startedInstallers}), expected);
        expectCleanLedger(*windows);
        if (name == "moduleFilePath") {
            EXPECT_EQ(windows->calls.size(), 1u);
        }
        if (name == "coInitialize" || name == "sysAllocString") {
            EXPECT_EQ(windows->countCalls("shellExecute"), 0u);
        }
    }
}

TEST_P(FaultSweep, EveryOddOutputGivesItsRuledOutcome) {
    const PackageSetup& setup = GetParam();
    auto clean = prepared(setup);
    run(setup, *clean);
    for (OddOutput kind : kOddOutputs) {
        for (std::size_t position = 0; position < clean->calls.size(); ++position) {
            const std::string& name = clean->calls[position].name;
            SCOPED_TRACE("call " + std::to_string(position) + " " + name + " gives " +
                         oddName(kind));
            auto windows = prepared(setup);
            windows->oddCallAt = position;
            windows->oddOutput = kind;
            const int status = run(setup, *windows);
            expectCleanLedger(*windows);
            const Outcome outcome{status, windows->startedInstallers};
            if (windows->oddOutputsGiven == 0) {
                EXPECT_EQ(outcome, setup.clean);
                continue;
            }
            EXPECT_EQ(windows->oddOutputsGiven, 1);
            EXPECT_EQ(outcome, expectedForOddOutput(setup, *clean, position, kind));
        }
    }
}

// With the trace on, every faulty run makes the same calls, ends the same way
// and releases the same resources as without it, and its trace ends with the
// exit status and the outcome's code: the installer's exit code's, KVL0001,
// where the status is not 1.
TEST_P(FaultSweep, TheTraceChangesNoFaultyRun) {
    const PackageSetup& setup = GetParam();
    auto clean = prepared(setup);
    run(setup, *clean);
    const auto compare = [&setup](const Change& fault, const std::string& what) {
        SCOPED_TRACE(what);
        auto plain = prepared(setup, fault);
        const int plainStatus = run(setup, *plain);
        auto traced = prepared(setup, fault);
        FakeTraceOutput trace;
        const int tracedStatus = run(setup, *traced, &trace);
        EXPECT_EQ((Outcome{tracedStatus, traced->startedInstallers}),
                  (Outcome{plainStatus, plain->startedInstallers}));
        EXPECT_EQ(traced->callNames(), plain->callNames());
        expectCleanLedger(*traced);
        ASSERT_FALSE(trace.lines.empty());
        EXPECT_NE(
            trace.lines.back().find(
                " exit status " + std::to_string(static_cast<std::uint32_t>(tracedStatus)) + " ("),
            std::string::npos)
            << trace.lines.back();
        std::smatch code;
        ASSERT_TRUE(std::regex_search(trace.lines.back(), code, std::regex(" (KVL[0-9]{4})\\b")))
            << trace.lines.back();
        if (tracedStatus != 1) {
            EXPECT_EQ(code[1], "KVL0001") << trace.lines.back();
        }
    };
    for (std::size_t position = 0; position <= clean->calls.size(); ++position) {
        compare([position](FakeWindows& w) { w.failCallAt = position; },
                "call " + std::to_string(position) + " fails");
        for (OddOutput kind : kOddOutputs)
            compare(
                [position, kind](FakeWindows& w) {
                    w.oddCallAt = position;
                    w.oddOutput = kind;
                },
                "call " + std::to_string(position) + " gives " + oddName(kind));
    }
}

// Each trace write failing in turn: the run is the clean one, and no write
// after the failing one is tried.
TEST_P(FaultSweep, EveryTraceWriteFailingLeavesTheRunAsItIs) {
    const PackageSetup& setup = GetParam();
    auto clean = prepared(setup);
    FakeTraceOutput whole;
    run(setup, *clean, &whole);
    for (std::size_t failing = 0; failing < whole.writes.size(); ++failing) {
        SCOPED_TRACE("trace write " + std::to_string(failing) + " fails");
        auto windows = prepared(setup);
        FakeTraceOutput trace;
        trace.failWriteAt = failing;
        const int status = run(setup, *windows, &trace);
        EXPECT_EQ((Outcome{status, windows->startedInstallers}), setup.clean);
        EXPECT_EQ(windows->callNames(), clean->callNames());
        EXPECT_EQ(trace.writesTried, failing + 1);
        expectCleanLedger(*windows);
    }
}

INSTANTIATE_TEST_SUITE_P(PackageSetups, FaultSweep, ::testing::ValuesIn(packageSetups()),
                         [](const ::testing::TestParamInfo<PackageSetup>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// Together the setups' clean runs use every seam operation, so the sweeps
// above make each of them fail (and give each odd output it has) at least once.
TEST(FaultSweepCoverage, SetupsUseEverySeamOperation) {
    // Every call of the seam, from the one list of them.
    const std::set<std::string> seam{
#define FILE_READER_CALL(Return, name, parameters, arguments, nullAnswer, wait) #name,
#define SEAM_CALL(Return, name, parameters, arguments, nullAnswer, wait) #name,
#include "platform/seam_calls.inc"
    };
    std::set<std::string> used;
    std::set<std::pair<std::string, OddOutput>> oddGiven;
    for (const PackageSetup& setup : packageSetups()) {
        auto clean = prepared(setup);
        run(setup, *clean);
        for (const std::string& name : clean->callNames()) used.insert(name);
        for (OddOutput kind : kOddOutputs) {
            for (std::size_t position = 0; position < clean->calls.size(); ++position) {
                auto windows = prepared(setup);
                windows->oddCallAt = position;
                windows->oddOutput = kind;
                run(setup, *windows);
                if (windows->oddOutputsGiven > 0)
                    oddGiven.insert({clean->calls[position].name, kind});
            }
        }
    }
    EXPECT_EQ(used, seam);
    // Every odd output of the table was given somewhere in the sweep.
    for (const auto& [key, expectation] : oddExpectations())
        EXPECT_EQ(oddGiven.count(key), 1u) << key.first << " " << oddName(key.second);
    EXPECT_EQ(oddGiven.count({"commandLine", OddOutput::emptyString}), 1u);
    EXPECT_EQ(oddGiven.count({"commandLine", OddOutput::oversizedValue}), 1u);
    EXPECT_EQ(oddGiven.count({"readFile", OddOutput::emptyString}), 1u);
}

}  // namespace
}  // namespace launcher
