#include "app/run_trace.h"

#include <string>
#include <vector>

#include "app/file_sample.h"
#include "app/run_record.h"
#include "app/run_wording.h"
#include "app/trace_lines.h"
#include "app/tracing_windows.h"
#include "launch/installer_command.h"
#include "manifest/file_look.h"
#include "manifest/package_manifest.h"
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "platform/windows_code_text.h"

namespace launcher {
namespace {

// How much of a manifest's start a trace shows in hex.
constexpr std::size_t kBytesShown = 16;

std::string hexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// The last sentence of a run that ended with `status`: the status and, when
// it is 1, why, from what the record holds and the manifest lines that do not
// count (`hidden`), in kvinspect's words.
std::string endOfRun(const RunRecord& run, const PreparedLaunch& prepared, int status,
                     const std::vector<HiddenTag>& hidden) {
    std::string text = "exit status " + exitCodeText(static_cast<std::uint32_t>(status));
    if (status != 1) return text;
    std::optional<std::string> reason;
    if (prepared.failedStage == RunStage::requiredFields)
        reason = reasons::requiredFieldHidden(prepared.request, run.installerLine, hidden);
    if (!reason) reason = run.stageFailureReason(prepared);
    if (reason) {
        text += ": ";
        text += *reason;
        return text;
    }
    if (!run.installerTooLong && !run.installerFolder && run.startedBy && run.exitCodeRead) {
        text += ", the installer's exit code";
        return text;
    }
    const WideString installerPath = buildInstallerArguments(prepared.request).installerPath;
    text += ": ";
    text += run.installerTooLong  ? reasons::installerPathTooLong(installerPath)
            : run.installerFolder ? reasons::installerIsFolder(installerPath)
            : !run.startedBy
                ? reasons::shellRefused(installerPath, win32ErrorText(run.refusalError))
            : run.waited ? reasons::exitCodeUnknown()
                         : reasons::exitCodeNotRead();
    return text;
}

// The observer half of the trace: a line for everything a stage reports,
// worded as kvinspect words it.
class RunTrace final : public RunObserver {
public:
    // `command`: where the installer command goes once the run has built it.
    RunTrace(const RunRecord& record, TraceLines& lines, const FileSample& sample,
             InstallerCommand& command)
        : record_(record), lines_(lines), sample_(sample), command_(command) {}

    void optionValueTaken(int index, Parameter parameter, const WideString& value) override {
        sayAt(RunStage::optionScan, [&] {
            return wording::optionTaken(index, *record_.argument(static_cast<std::size_t>(index)),
                                        parameter, value);
        });
        ++optionsTaken_;
    }

    void optionScanEnded(OptionScanResult result, int index) override {
        sayAt(RunStage::optionScan, [&] {
            return wording::optionScanEnded(result, index,
                                            record_.argument(static_cast<std::size_t>(index)),
                                            optionsTaken_ != 0);
        });
    }

    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override {
        if (opened) manifestPath_ = path;
        sayAt(RunStage::manifestLocation, [&] {
            return wording::manifestTry(record_.triedManifests.size(), relativePath, path, opened);
        });
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        sayAt(RunStage::manifestReading, [&] { return wording::manifestLine(line, match); });
    }

    // The manifest's lines that hold a tag but do not count for it, found as
    // kvinspect finds them: a byte-order mark before a first-line tag, a
    // misspelt tag. They explain a required field that is missing.
    void pieceRead(const WideString& path, std::size_t line, std::size_t index,
                   std::u16string_view text) override {
        if (path != manifestPath_ || index != 0) return;
        try {
            const std::vector<std::u16string_view> tags = manifestTags();
            if (line == 1) {
                if (const auto hidden = tagBehindByteOrderMark(text, tags)) {
                    hidden_.push_back({*hidden, 1, reasons::hiddenBehindByteOrderMark()});
                    return;
                }
                if (text.starts_with(u"\u00EF\u00BB\u00BF")) text.remove_prefix(3);
            }
            if (const auto misspelt = misspeltTag(text, tags); misspelt && !hides(misspelt->tag))
                hidden_.push_back(
                    {misspelt->tag, line,
                     reasons::hiddenByMisspelling(line, misspelt->written, misspelt->tag,
                                                  misspelt->caseOnly)});
        } catch (...) {
            hidden_.clear();
        }
    }

    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        sayAt(RunStage::credentialScan, [&] {
            const RunRecord::Atom& atom = record_.atoms.at(index);
            return wording::atomTried(index + 1, atom.atom, atom.manifestLine, path, opened);
        });
    }

    void credentialLineRead(std::size_t /*index*/, std::size_t line, const WideString& value,
                            bool required) override {
        sayAt(RunStage::credentialScan,
              [&] { return wording::credentialLine(line, value, required); });
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        sayAt(stage, [&] {
            return wording::stageSummary(stage, request, moduleFileName(record_.ownPath),
                                         record_.installerLine)
                .value_or(std::string());
        });
        if (stage == RunStage::fileNameParameters)
            sayAt(stage, [&] {
                return wording::renamedCopy(moduleFileName(record_.ownPath)).value_or("");
            });
        if (stage == RunStage::manifestReading &&
            (request.installerExe.empty() || request.dp.empty())) {
            sayAt(stage, [&] { return manifestBytesText(); });
            utf16Hidden();
        }
        if (stage == RunStage::credentialScan) command_ = buildInstallerArguments(request);
    }

    void stageSkipped(RunStage stage) override {
        sayAt(stage, [] { return wording::fileNameNotConsulted(); });
    }

    void launchRouteTried(LaunchRoute route) override {
        sayAt(RunStage::launch, [&] { return wording::routeTried(route); });
    }

    void serviceRegistrationChecked(bool isRegistered) override {
        sayAt(RunStage::launch, [&] { return wording::serviceRegistration(isRegistered); });
    }

    void installerStarted(LaunchRoute route) override {
        sayAt(RunStage::launch, [&] { return wording::installerStarted(route); });
    }

    void installerPathTooLong(const WideString& installerPath) override {
        sayAt(RunStage::launch, [&] { return wording::shellNotAsked(installerPath); });
    }

    void installerIsFolder(const WideString& installerPath) override {
        sayAt(RunStage::launch, [&] { return wording::shellNotAskedForFolder(installerPath); });
    }

    void launchStageFailed(const std::exception& launchFailure) override {
        sayAt(RunStage::launch, [&] { return wording::launchFailed(launchFailure.what()); });
    }

    // The last line: the exit status and, when it is 1, why.
    void ended(const PreparedLaunch& prepared, int status) noexcept {
        say([&] { return endOfRun(record_, prepared, status, hidden_); });
        lines_.flush();
    }

private:
    template <typename Words>
    void say(Words words) noexcept {
        lines_.say(words);
    }

    template <typename Words>
    void sayAt(RunStage stage, Words words) noexcept {
        lines_.sayAt(stage, words);
    }

    static std::vector<std::u16string_view> manifestTags() {
        std::vector<std::u16string_view> tags;
        for (const ManifestTagInfo& info : kManifestTags) tags.push_back(info.text);
        return tags;
    }

    // The manifest's size and first bytes, and why it yields nothing when
    // that can be told.
    std::string manifestBytesText() const {
        const std::string_view first = sample_.firstBytes;
        std::string text = joined({"the manifest read has ", std::to_string(sample_.bytesRead),
                                   sample_.bytesRead == 1 ? " byte" : " bytes"});
        if (!first.empty()) {
            text += ", beginning ";
            text += hexBytes(first.substr(0, kBytesShown));
            if (first.size() > kBytesShown) text += " …";
        }
        return text;
    }

    // Only the first line that hides a tag counts for the reason: a
    // manifest of many such lines keeps one each.
    bool hides(std::u16string_view tag) const {
        for (const HiddenTag& line : hidden_)
            if (line.tag == tag) return true;
        return false;
    }

    // A UTF-16 manifest hides every tag in it. Only its first bytes are
    // looked at: the trace reads nothing the run does not.
    void utf16Hidden() noexcept {
        try {
            if (!looksLikeUtf16(sample_.firstBytes)) return;
            const std::u16string text = narrowedUtf16(sample_.firstBytes);
            for (const std::u16string_view tag : manifestTags())
                if (text.find(tag) != std::u16string::npos)
                    hidden_.push_back({tag, 0, reasons::hiddenByUtf16()});
        } catch (...) {
            hidden_.clear();
        }
    }

    const RunRecord& record_;
    TraceLines& lines_;
    const FileSample& sample_;
    int optionsTaken_ = 0;
    WideString manifestPath_;        // the manifest location that opened
    std::vector<HiddenTag> hidden_;  // manifest lines that do not count
    InstallerCommand& command_;
};

}  // namespace

int runTracedLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows,
                      TraceOutput& output, const TraceHeader& header) {
    RunRecord record(std::vector<WideString>(argv, argv + argc));
    TraceLines lines(output, header.processId);
    lines.header(header);
    InstallerCommand launched;  // filled in by the observer, read by the seam
    // The seam the run is given: the trace's, the file sample stacked on it.
    FileSampling<TracingWindows> traced(windows, lines, launched);
    RunTrace trace(record, lines, traced.sample(), launched);
    RecordedRun observer(record, trace);
    const PreparedLaunch prepared = prepareLaunch(argc, argv, traced, &observer);
    const int status =
        prepared.failedStage ? 1 : runLaunchStage(traced, prepared.request, &observer);
    trace.ended(prepared, status);
    return status;
}

}  // namespace launcher
