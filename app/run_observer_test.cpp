#include "run/run_observer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "app/run_record.h"
#include "manifest/package_manifest.h"
#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

// Hears every report and keeps a line per report.
class RecordingObserver final : public RunObserver {
public:
    std::vector<std::string> heard;

    void stageFinished(RunStage stage, const LaunchRequest&) override {
        heard.push_back("stage " + std::string(stageKey(stage)));
    }
    void optionValueTaken(int index, Parameter, const WideString& value) override {
        heard.push_back("option " + std::to_string(index) + " " + toUtf8(value));
    }
    void optionScanEnded(OptionScanResult result, int index) override {
        heard.push_back("scan " + std::to_string(static_cast<int>(result)) + " " +
                        std::to_string(index));
    }
    void manifestLocationTried(const WideString& relative, const WideString&,
                               bool opened) override {
        heard.push_back("try " + toUtf8(relative) + (opened ? " opened" : ""));
    }
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        heard.push_back("line " + std::to_string(line) + " " + toUtf8(match.value));
    }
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

struct Layout {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> files;
    bool registered;
    std::vector<std::u16string> arguments;
};

void script(FakeWindows& windows, const Layout& layout, std::optional<std::size_t> failAt) {
    for (const auto& [path, bytes] : layout.files) windows.addPackageFile(path, bytes);
    if (layout.registered) windows.registerLaunchService();
    windows.exitCode = 7;
    windows.failCallAt = failAt;
}

int run(FakeWindows& windows, const Layout& layout, RunObserver* observer) {
    std::vector<const char16_t*> argv{u"prefix-17-acme-de.exe"};
    for (const std::u16string& argument : layout.arguments) argv.push_back(argument.c_str());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    if (observer == nullptr) return runLauncher(argc, argv.data(), windows);
    const PreparedLaunch prepared = prepareLaunch(argc, argv.data(), windows, observer);
    if (prepared.failedStage) return 1;
    return runLaunchStage(windows, prepared.request, observer);
}

const char kManifest[] =
    "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>X</DPCodeName>\n"
    "<atom>a.xml</atom>\n<atom>b.xml</atom>\n";

// Every layout, with every seam call failing in turn: the observed run makes
// the same calls in the same order, ends with the same status and releases
// the same resources as the launcher's own run.
TEST(RunObserver, ObservedRunBehavesExactlyLikeTheLaunchersRun) {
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
        FakeWindows plain;
        script(plain, layout, std::nullopt);
        run(plain, layout, nullptr);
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
                        {u"/dp", u"Y"}};
    FakeWindows windows;
    script(windows, layout, std::nullopt);
    RecordingObserver observer;
    EXPECT_EQ(run(windows, layout, &observer), 7);
    const std::vector<std::string> expected{
        "stage ownDirectory",
        "option 1 Y",
        "scan 0 3",
        "stage optionScan",
        "stage passThroughText",
        "stage fileNameParameters",
        "try korvalen-17-acme-de\\kvatoms.xml opened",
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
        "shell",
        "started by shell",
    };
    EXPECT_EQ(observer.heard, expected);
}

// Hears how the launch stage ended: the own path, then the refusal or the
// installer's end.
class EndingObserver final : public RunObserver {
public:
    std::vector<std::string> heard;

    void ownPathKnown(const WideString& path) override {
        heard.push_back("own path " + toUtf8(moduleFileName(path)));
    }
    void installerRefused(std::uint32_t error) override {
        heard.push_back("refused " + std::to_string(error));
    }
    void installerEnded(std::optional<std::uint32_t> exitCode, bool waited) override {
        heard.push_back(std::string("ended ") + (exitCode ? std::to_string(*exitCode) : "unread") +
                        (waited ? " after a wait" : " without a wait"));
    }
};

TEST(RunObserver, HearsHowTheInstallerEnded) {
    struct Case {
        const char* name;
        bool registered;
        void (*script)(FakeWindows&);
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"shell, exit code read",
         false,
         [](FakeWindows&) {},
         {"own path prefix-17-acme-de.exe", "ended 7 after a wait"}},
        {"service, exit code read",
         true,
         [](FakeWindows&) {},
         {"own path prefix-17-acme-de.exe", "ended 7 after a wait"}},
        {"shell refuses",
         false,
         [](FakeWindows& w) {
             w.shellResult = false;
             w.shellError = 1155;
         },
         {"own path prefix-17-acme-de.exe", "refused 1155"}},
        {"shell gives no process",
         false,
         [](FakeWindows& w) { w.shellGivesProcess = false; },
         {"own path prefix-17-acme-de.exe", "ended unread without a wait"}},
        {"the wait fails",
         false,
         [](FakeWindows& w) { w.waitResult = 0xFFFFFFFFu; },
         {"own path prefix-17-acme-de.exe", "ended unread after a wait"}},
        {"the exit code does not read",
         true,
         [](FakeWindows& w) { w.exitCodeReadable = false; },
         {"own path prefix-17-acme-de.exe", "ended unread after a wait"}},
    };
    for (const Case& c : cases) {
        const Layout layout{
            c.name, {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest}}, c.registered, {}};
        FakeWindows windows;
        script(windows, layout, std::nullopt);
        c.script(windows);
        EndingObserver observer;
        run(windows, layout, &observer);
        EXPECT_EQ(observer.heard, c.heard) << c.name;
    }
}

// A report that reads the record while it hears an event.
class RecordReader final : public RunObserver {
public:
    explicit RecordReader(const RunRecord& record) : record_(record) {}
    std::vector<std::string> seen;

    void manifestLineMatched(std::size_t, const ManifestLineMatch&) override {
        seen.push_back("atoms " + std::to_string(record_.atoms.size()));
    }
    void launchRouteTried(LaunchRoute) override {
        seen.push_back("routes " + std::to_string(record_.routesTried.size()));
    }
    void installerStarted(LaunchRoute) override {
        seen.push_back(std::string("started ") + (record_.startedBy ? "recorded" : "missing"));
    }

private:
    const RunRecord& record_;
};

// The record has every event before the report hears it.
TEST(RunObserver, TheRecordHearsEachEventBeforeTheReport) {
    const Layout layout{"service", {{u"korvalen-17-acme-de\\kvatoms.xml", kManifest}}, true, {}};
    FakeWindows windows;
    script(windows, layout, std::nullopt);
    RunRecord record({u"prefix-17-acme-de.exe"});
    RecordReader report(record);
    RecordedRun observer(record, report);
    EXPECT_EQ(run(windows, layout, &observer), 7);
    const std::vector<std::string> expected{"atoms 0", "atoms 0",  "atoms 1",
                                            "atoms 2", "routes 1", "started recorded"};
    EXPECT_EQ(report.seen, expected);
}

}  // namespace
}  // namespace launcher
