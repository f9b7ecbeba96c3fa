/*
 * Runs the launcher against a scripted fake of Windows and checks what its observers hear and that
 * listening changes nothing. A layout describes the package files, registration and arguments; one
 * helper loads it into a fresh fake, and another runs the launcher with or without an observer.
 * The observers turn events into plain strings, so a whole run is compared as one ordered list.
 * The fake must be scripted before each run and is not reused afterwards, because it also gathers
 * the calls and installer starts that the checks read.
 */
#include "run/run_observer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "manifest/package_manifest.h"
#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

// Keeps a line for each of the events a test looks at.
class RecordingObserver final : public NullRunObserver {
public:
    // One entry for each event, in the order of arrival. The tests compare the whole list, so a
    // missing, extra or misplaced event fails them.
    std::vector<std::string> heard;

    void stageFinished(RunStage stage, const LaunchRequest&) override {
        heard.push_back("stage " + std::string(stageKey(stage)));
    }
    // Keeps the option as it was typed, not in a normalised spelling: the argument "/DP" is logged
    // as "/DP". The index is the option's place in argv, where 0 is the program name.
    void optionValueTaken(int index, const char16_t* written, Parameter,
                          const WideString& value) override {
        heard.push_back("option " + std::to_string(index) + " " + toUtf8(WideString(written)) +
                        " " + toUtf8(value));
    }
    // `written` is null when no option stopped the scan, and a string must not be built from null,
    // hence the test. With the arguments "/DP Y" the scan runs out at index 3, which is argc, and
    // the entry is "scan 0 3" with no " at" part.
    void optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                         const char16_t*) override {
        heard.push_back(
            "scan " + std::to_string(static_cast<int>(result)) + " " + std::to_string(index) +
            (written != nullptr ? " at " + toUtf8(WideString(written)) : std::string()));
    }
    // Tries are counted from 1. The full path is left out of the entry; the relative one is enough
    // to tell the tries apart.
    void manifestLocationTried(std::size_t number, const WideString& relative, const WideString&,
                               bool opened) override {
        heard.push_back("try " + std::to_string(number) + " " + toUtf8(relative) +
                        (opened ? " opened" : ""));
    }
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        heard.push_back("line " + std::to_string(line) + " " + toUtf8(match.value));
    }
    // Lines count from 1 but pieces within a line from 0, so the first piece of a file is logged
    // as "1.0".
    void pieceRead(const WideString& path, std::size_t line, std::size_t index,
                   std::u16string_view) override {
        heard.push_back("piece " + toUtf8(moduleFileName(path)) + " " + std::to_string(line) + "." +
                        std::to_string(index));
    }
    void atomFileTried(std::size_t index, const WideString&, bool opened) override {
        heard.push_back("atom " + std::to_string(index) + (opened ? " opened" : ""));
    }
    void credentialLineRead(std::size_t, std::size_t line, const WideString&,
                            bool required) override {
        heard.push_back("credential " + std::to_string(line) + (required ? " required" : ""));
    }
    // No separator is added between the two parts, because the arguments text already begins with
    // a blank: "setup.exe" and " /dp Y" join to "setup.exe /dp Y".
    void installerCommandBuilt(const InstallerCommand& command) override {
        heard.push_back("command " + toUtf8(moduleFileName(command.installerPath)) +
                        toUtf8(command.arguments));
    }
    void launchRouteTried(LaunchRoute route) override {
        heard.push_back(route == LaunchRoute::service ? "service" : "shell");
    }
    void serviceRegistrationChecked(bool registered) override {
        heard.push_back(registered ? "registered" : "not registered");
    }
    void installerStarted(LaunchRoute route) override {
        heard.push_back(route == LaunchRoute::service ? "started by service" : "started by shell");
    }
    void launchStageFailed(const std::exception& failure) override {
        heard.push_back(std::string("failed ") + failure.what());
    }
};

// What one run finds on the machine and on its command line. File paths are relative to the
// package folder, and `arguments` leaves out the program name, which run() puts in front.
struct Layout {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> files;
    bool registered;
    std::vector<std::u16string> arguments;
};

// Prepares a fake for one run. `failAt` is the zero-based number of the call that is to fail, or
// nullopt when none is. The exit code 7 differs from the status 1 that run() gives for a failed
// preparation, so the two endings can't be confused.
void script(FakeWindows& windows, const Layout& layout, std::optional<std::size_t> failAt) {
    for (const auto& [path, bytes] : layout.files) windows.addPackageFile(path, bytes);
    if (layout.registered) windows.registerLaunchService();
    windows.exitCode = 7;
    windows.failCallAt = failAt;
}

// Without an observer this is the launcher's own entry point; with one, the same work is done in
// two steps, preparation and then the launch stage, which is entered only if preparation
// succeeded. argc is taken before the closing null is added, so it doesn't count it. argv only
// points into layout.arguments, so the layout must outlive the call.
int run(FakeWindows& windows, const Layout& layout, RunObserver* observer) {
    std::vector<const char16_t*> argv{u"prefix-17-acme-de.exe"};
    for (const std::u16string& argument : layout.arguments) argv.push_back(argument.c_str());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    if (observer == nullptr) return runLauncher(argc, argv.data(), windows);
    const PreparedLaunch prepared = prepareLaunch(argc, argv.data(), windows, observer);
    if (prepared.failure) return 1;
    return runLaunchStage(windows, prepared.request, observer);
}

// Names two atom files, which the layouts place under setup\, the installer's folder. The code
// name X gives way to a "/dp" on the command line.
const char kManifest[] =
    "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>X</DPCodeName>\n"
    "<atom>a.xml</atom>\n<atom>b.xml</atom>\n";

// Every layout, with every seam call failing in turn: the observed run makes
// the same calls in the same order, ends with the same status and releases
// the same resources as the launcher's own run.
TEST(RunObserver, ObservedRunBehavesExactlyLikeTheLaunchersRun) {
    // The layouts lead the run down different paths. In "credentials" the first atom file says
    // false, so the answer comes from the second. In "mui" the program name asks for de while only
    // a mui manifest exists. "missing value" ends its command line on an option that needs a
    // value.
    const Layout layouts[] = {
        {"service", {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest}}, true, {}},
        {"credentials",
         {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest},
          {u"setup\\a.xml", "<RequiresCurrentUserCredentials>false<\n"},
          {u"setup\\b.xml", "<RequiresCurrentUserCredentials>true<\n"}},
         true,
         {u"/dp", u"Y", u"/args", u"z"}},
        {"mui", {{u"korvalen-17-acme-mui\\kvatoms.xml", kManifest}}, false, {}},
        {"no manifest", {}, false, {}},
        {"missing value", {}, false, {u"/brand"}},
    };
    for (const Layout& layout : layouts) {
        // A first run with no failure shows how many calls there are to fail.
        FakeWindows plain;
        script(plain, layout, std::nullopt);
        run(plain, layout, nullptr);
        // The bound is inclusive to add one run without a failure. If the plain run made 40 calls,
        // 0 to 39 fail in turn and 40 becomes nullopt.
        for (std::size_t failAt = 0; failAt <= plain.calls.size(); ++failAt) {
            const std::optional<std::size_t> fail =
                failAt == plain.calls.size() ? std::nullopt : std::optional<std::size_t>(failAt);
            FakeWindows expected;
            script(expected, layout, fail);
            const int expectedStatus = run(expected, layout, nullptr);
            FakeWindows observed;
            script(observed, layout, fail);
            RecordingObserver observer;
            const int observedStatus = run(observed, layout, &observer);

            const std::string where = std::string(layout.name) + ", failing call " +
                                      (fail ? std::to_string(*fail) : std::string("none"));
            EXPECT_EQ(observedStatus, expectedStatus) << where;
            EXPECT_EQ(observed.callNames(), expected.callNames()) << where;
            // Compared with the unobserved run rather than with zero: what is checked here is that
            // both leave the same resources outstanding.
            EXPECT_EQ(observed.outstandingTotal(), expected.outstandingTotal()) << where;
            EXPECT_EQ(observed.installerStarts, expected.installerStarts) << where;
        }
    }
}

TEST(RunObserver, HearsTheStagesInTheLaunchersOrder) {
    const Layout layout{"credentials",
                        {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest},
                         {u"setup\\b.xml", "\n<RequiresCurrentUserCredentials>true<\n"}},
                        false,
                        {u"/DP", u"Y"}};
    FakeWindows windows;
    script(windows, layout, std::nullopt);
    RecordingObserver observer;
    EXPECT_EQ(run(windows, layout, &observer), 7);
    // The file name stage appears because no "/oid" was given. Required credentials lead straight
    // to the shell: no service route and no registration check come before it.
    const std::vector<std::string> expected{
        "stage ownDirectory",
        "option 1 /DP Y",
        "scan 0 3",
        "stage optionScan",
        "stage passThroughText",
        "stage fileNameParameters",
        "try 1 korvalen-17-acme-de\\kvatoms.xml opened",
        "stage manifestLocation",
        "piece kvatoms.xml 1.0",
        "line 1 setup\\setup.exe",
        "piece kvatoms.xml 2.0",
        "line 2 X",  // ignored: "/dp" was given
        "piece kvatoms.xml 3.0",
        "line 3 a.xml",
        "piece kvatoms.xml 4.0",
        "line 4 b.xml",
        "stage manifestReading",
        "stage requiredFields",
        "atom 0",
        "atom 1 opened",
        "piece b.xml 1.0",
        "piece b.xml 2.0",
        "credential 2 required",
        "stage credentialScan",
        "command setup.exe /dp Y /locale de ..\\korvalen-17-acme-de\\kvatoms.xml",
        "shell",
        "started by shell",
    };
    EXPECT_EQ(observer.heard, expected);
}

// Hears how the launch stage ended: the own path, then the refusal or the
// installer's end.
class EndingObserver final : public NullRunObserver {
public:
    std::vector<std::string> heard;

    void ownPathKnown(const WideString& path) override {
        heard.push_back("own path " + toUtf8(moduleFileName(path)));
    }
    void installerRefused(std::uint32_t error) override {
        heard.push_back("refused " + std::to_string(error));
    }
    // An empty exit code is logged as "unread". `waited` separates a process that was never there
    // to wait for from one whose wait or exit code failed.
    void installerEnded(std::optional<std::uint32_t> exitCode, bool waited) override {
        heard.push_back(std::string("ended ") + (exitCode ? std::to_string(*exitCode) : "unread") +
                        (waited ? " after a wait" : " without a wait"));
    }
    void runEnded(Outcome outcome) override {
        heard.push_back("outcome " + std::string(outcomeCode(outcome)));
    }
};

// Each case bends one thing in an otherwise working run. A refusal or an end is heard only if the
// start was attempted, so the cases that stop earlier go from the own path directly to the
// outcome.
TEST(RunObserver, HearsHowTheInstallerEnded) {
    struct Case {
        const char* name;
        bool registered;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*script)(FakeWindows&);
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"shell, exit code read",
         false,
         [](FakeWindows&) {},
         {"own path prefix-17-acme-de.exe", "ended 7 after a wait", "outcome KVL0001"}},
        {"service, exit code read",
         true,
         [](FakeWindows&) {},
         {"own path prefix-17-acme-de.exe", "ended 7 after a wait", "outcome KVL0001"}},
        {"shell refuses",
         false,
         [](FakeWindows& w) {
             w.shellResult = false;
             w.shellError = 1155;
         },
         {"own path prefix-17-acme-de.exe", "refused 1155", "outcome KVL0011"}},
        {"shell gives no process",
         false,
         [](FakeWindows& w) { w.shellGivesProcess = false; },
         {"own path prefix-17-acme-de.exe", "ended unread without a wait", "outcome KVL0012"}},
        {"the wait fails",
         false,
         [](FakeWindows& w) { w.waitResult = 0xFFFFFFFFu; },
         {"own path prefix-17-acme-de.exe", "ended unread after a wait", "outcome KVL0013"}},
        {"COM refuses",
         true,
         [](FakeWindows& w) { w.coInitializeResult = static_cast<HResult>(0x80004005u); },
         {"own path prefix-17-acme-de.exe", "outcome KVL0008"}},
        {"the installer is a folder",
         false,
         [](FakeWindows& w) { w.folders.insert(u"C:\\Packages\\setup\\setup.exe"); },
         {"own path prefix-17-acme-de.exe", "outcome KVL0010"}},
        {"no manifest opens",
         false,
         [](FakeWindows& w) { w.files.clear(); },
         {"own path prefix-17-acme-de.exe", "outcome KVL0005"}},
        {"the exit code does not read",
         true,
         [](FakeWindows& w) { w.exitCodeReadable = false; },
         {"own path prefix-17-acme-de.exe", "ended unread after a wait", "outcome KVL0013"}},
    };
    for (const Case& c : cases) {
        const Layout layout{
            c.name, {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest}}, c.registered, {}};
        FakeWindows windows;
        script(windows, layout, std::nullopt);
        // Must follow the common script, whose settings it changes: clearing the files any earlier
        // would have no effect, as the manifest would be added afterwards.
        c.script(windows);
        EndingObserver observer;
        run(windows, layout, &observer);
        EXPECT_EQ(observer.heard, c.heard) << c.name;
    }
}

// Keeps the name of every event it hears, behind `who`, in a log it may share
// with others. Made from the list of events, as the fan-out is.
class EventNames final : public RunObserver {
public:
    // The log is held by reference and must outlive the observer.
    EventNames(std::string who, std::vector<std::string>& log) : who_(std::move(who)), log_(log) {}

// `parameters` and `arguments` arrive with their own parentheses, so they form the override's
// parameter list and the call to `ignored`. The event's name is turned into text, so a
// stageFinished heard by "first " is logged as "first stageFinished".
#define EVENT_NAMES_EVENT(name, parameters, arguments) \
    void name parameters override {                    \
        run_observer_detail::ignored arguments;        \
        log_.push_back(who_ + #name);                  \
    }
// RUN_EVENT only refers to the other macro, which is looked up at each use, so EVENT_NAMES_EVENT
// has to stay defined until the include is over.
#define RUN_EVENT EVENT_NAMES_EVENT
#include "run/run_events.def"
#undef EVENT_NAMES_EVENT

private:
    std::string who_;
    std::vector<std::string>& log_;
};

// Runs that tell most of the events: each observer given to a fan-out hears
// every event the run tells, in the order the observers were given.
TEST(RunObserver, TheFanOutTellsEveryEventToEachObserverInTurn) {
    const Layout layouts[] = {
        {"service",
         {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest}},
         true,
         {u"/oid", u"17", u"/brand", u"acme", u"/locale", u"de"}},
        {"credentials",
         {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest},
          {u"setup\\b.xml", "<RequiresCurrentUserCredentials>true<\n"}},
         false,
         {u"/dp", u"Y", u"/args", u"z"}},
        {"no manifest", {}, false, {}},
    };
    for (const Layout& layout : layouts) {
        // The events of a run with a single observer, under an empty prefix, serve as the measure
        // for the fan-out.
        std::vector<std::string> alone;
        {
            FakeWindows windows;
            script(windows, layout, std::nullopt);
            EventNames observer("", alone);
            run(windows, layout, &observer);
        }
        // Both observers write to this one log, so it shows the order between them as well as what
        // each heard.
        std::vector<std::string> shared;
        FakeWindows windows;
        script(windows, layout, std::nullopt);
        EventNames first("first ", shared);
        EventNames second("second ", shared);
        // A null observer is passed over.
        RunObserverFanOut<EventNames, RunObserver, EventNames> fanOut(&first, nullptr, &second);
        run(windows, layout, &fanOut);

        // Each event must reach both observers before the next one is told: a, b heard alone
        // becomes first a, second a, first b, second b.
        std::vector<std::string> expected;
        for (const std::string& event : alone) {
            expected.push_back("first " + event);
            expected.push_back("second " + event);
        }
        // Without this, a run that told nothing would pass, since two empty lists are equal.
        EXPECT_FALSE(alone.empty()) << layout.name;
        EXPECT_EQ(shared, expected) << layout.name;
    }
}

}  // namespace
}  // namespace launcher
