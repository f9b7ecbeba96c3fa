#include "app/run_trace.h"

#include <string>
#include <vector>

#include "app/file_sample.h"
#include "app/run_record.h"
#include "app/run_wording.h"
#include "app/trace_lines.h"
#include "app/tracing_windows.h"
#include "manifest/file_look.h"
#include "manifest/package_manifest.h"
#include "params/file_name_parameters.h"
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

// The last sentence of a run that ended with `status`: the status, the
// code of the outcome the run told and, when it is 1, why, from what the
// record holds and the manifest lines that do not count (`hidden`), in
// kvinspect's words.
std::string endOfRun(const RunRecord& run, const PreparedLaunch& prepared, int status,
                     const std::vector<HiddenTag>& hidden) {
    std::string text = "exit status " + exitCodeText(static_cast<std::uint32_t>(status));
    if (!run.outcome) return text;
    const std::string_view code = outcomeCode(*run.outcome);
    if (!endsWithOne(*run.outcome)) return joined({text, ", the installer's exit code, ", code});
    std::optional<std::string> reason =
        reasons::requiredFieldHidden(*run.outcome, prepared.request, run.installerLine, hidden);
    // The launch stage ran where the outcome names the installer: the
    // record has the command it built.
    if (!reason) reason = run.reason(prepared, run.command.installerPath);
    return joined({text, ": ", code, ": ", reason.value_or(std::string())});
}

// The observer half of the trace: a line for everything a stage reports,
// worded as kvinspect words it. Like the record, it hears every event through
// the fan-out, which calls each by name: a new event fails to build until the
// trace says what it writes of it.
class RunTrace final {
public:
    RunTrace(const RunRecord& record, TraceLines& lines, const FileSample& sample,
             const WideString& commandLine)
        : record_(record), lines_(lines), sample_(sample), commandLine_(commandLine) {}

    // The header's "own path" line and GetModuleFileNameW's line tell it.
    void ownPathKnown(const WideString& /*path*/) {}

    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) {
        sayAt(RunStage::optionScan,
              [&] { return wording::optionTaken(index, written, parameter, value); });
        ++optionsTaken_;
    }

    void optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                         const char16_t* /*following*/) {
        sayAt(RunStage::optionScan,
              [&] { return wording::optionScanEnded(result, index, written, optionsTaken_ != 0); });
    }

    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened) {
        if (opened) manifestPath_ = path;
        sayAt(RunStage::manifestLocation,
              [&] { return wording::manifestTry(tryNumber, relativePath, path, opened); });
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) {
        sayAt(RunStage::manifestReading, [&] { return wording::manifestLine(line, match); });
    }

    // The manifest's lines that hold a tag but do not count for it, found as
    // kvinspect finds them: a byte-order mark before a first-line tag, a
    // misspelt tag. They explain a required field that is missing.
    void pieceRead(const WideString& path, std::size_t line, std::size_t index,
                   std::u16string_view text) {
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

    void atomFileTried(std::size_t index, const WideString& path, bool opened) {
        sayAt(RunStage::credentialScan, [&] {
            const RunRecord::Atom& atom = record_.atoms.at(index);
            return wording::atomTried(index + 1, atom.atom, atom.manifestLine, path, opened);
        });
    }

    void credentialLineRead(std::size_t /*index*/, std::size_t line, const WideString& value,
                            bool required) {
        sayAt(RunStage::credentialScan,
              [&] { return wording::credentialLine(line, value, required); });
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) {
        sayAt(stage, [&] {
            return wording::stageSummary(stage, request, moduleFileName(record_.ownPath),
                                         record_.installerLine)
                .value_or(std::string());
        });
        if (stage == RunStage::passThroughText)
            sayAt(stage, [&] {
                return wording::miscasedMarker(commandLine_, record_.optionEndWritten).value_or("");
            });
        if (stage == RunStage::fileNameParameters)
            sayAt(stage, [&] {
                const WideString name = moduleFileName(record_.ownPath);
                if (!parseFileNameParameters(name)) return wording::unnamedLauncher(name, nullptr);
                return wording::renamedCopy(name).value_or("");
            });
        if (stage == RunStage::manifestReading &&
            (request.installerExe.empty() || request.dp.empty())) {
            sayAt(stage, [&] { return manifestBytesText(); });
            utf16Hidden();
        }
    }

    void stageSkipped(RunStage stage) {
        sayAt(stage, [] { return wording::fileNameNotConsulted(); });
    }

    // No line of its own: the calls that hand it on (LaunchProcess,
    // ShellExecuteExW) show it as they pass it; the record keeps it.
    void installerCommandBuilt(const InstallerCommand& /*command*/) {}

    void launchRouteTried(LaunchRoute route) {
        sayAt(RunStage::launch, [&] { return wording::routeTried(route); });
    }

    void serviceRegistrationChecked(bool isRegistered) {
        sayAt(RunStage::launch, [&] { return wording::serviceRegistration(isRegistered); });
    }

    void installerStarted(LaunchRoute route) {
        sayAt(RunStage::launch, [&] { return wording::installerStarted(route); });
    }

    void installerPathTooLong(const WideString& installerPath) {
        sayAt(RunStage::launch, [&] { return wording::shellNotAsked(installerPath); });
    }

    void installerIsFolder(const WideString& installerPath) {
        sayAt(RunStage::launch, [&] { return wording::shellNotAskedForFolder(installerPath); });
    }

    // ShellExecuteExW's line tells the error, and the run's last line why
    // the run ends with 1.
    void installerRefused(std::uint32_t /*systemError*/) {}

    // GetExitCodeProcess's line tells the exit code, and the run's last line
    // how the run ended.
    void installerEnded(std::optional<std::uint32_t> /*exitCode*/, bool /*waited*/) {}

    void launchStageFailed(const std::exception& launchFailure) {
        sayAt(RunStage::launch, [&] { return wording::launchFailed(launchFailure.what()); });
    }

    // The last line tells it.
    void runEnded(Outcome /*outcome*/) {}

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
    const WideString& commandLine_;  // the raw command line, as the header gives it
    int optionsTaken_ = 0;
    WideString manifestPath_;        // the manifest location that opened
    std::vector<HiddenTag> hidden_;  // manifest lines that do not count
};

}  // namespace

int runTracedLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows,
                      TraceOutput& output, const TraceHeader& header) {
    RunRecord record;
    TraceLines lines(output, header.processId);
    lines.header(header);
    // The seam the run is given: the trace's, the file sample stacked on it;
    // it words the command that the record keeps once the launch stage has
    // announced it.
    FileSampling<TracingWindows> traced(windows, lines, record.command);
    RunTrace trace(record, lines, traced.sample(), header.commandLine);
    RunObserverFanOut<RunRecord, RunTrace> observer(&record, &trace);
    const PreparedLaunch prepared = prepareLaunch(argc, argv, traced, &observer);
    const int status = prepared.failure ? 1 : runLaunchStage(traced, prepared.request, &observer);
    trace.ended(prepared, status);
    return status;
}

}  // namespace launcher
