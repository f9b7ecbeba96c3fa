#include "app/run_trace.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/run_wording.h"
#include "manifest/file_look.h"
#include "manifest/package_manifest.h"
#include "platform/forwarding_windows.h"
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "resources/launcher_version.h"
#include "run/path_limit.h"

namespace launcher {
namespace {

// Lines wait in memory until the run is about to make a call that may block
// or take long, or until this many bytes are waiting.
constexpr std::size_t kLongestPending = 64 * 1024;
// How much of a manifest's start a trace shows in hex.
constexpr std::size_t kBytesShown = 16;

struct CodeName {
    std::uint32_t code;
    const char* name;
};

// The codes the calls on the run's way commonly answer with.
constexpr CodeName kHResults[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x80080005, "CO_E_SERVER_EXEC_FAILURE"},
    {0x800706BA, "RPC_S_SERVER_UNAVAILABLE"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
};

constexpr CodeName kWin32Errors[] = {
    {0, "ERROR_SUCCESS"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {15, "ERROR_INVALID_DRIVE"},
    {21, "ERROR_NOT_READY"},
    {31, "ERROR_GEN_FAILURE"},
    {32, "ERROR_SHARING_VIOLATION"},
    {33, "ERROR_LOCK_VIOLATION"},
    {53, "ERROR_BAD_NETPATH"},
    {59, "ERROR_UNEXP_NET_ERR"},
    {64, "ERROR_NETNAME_DELETED"},
    {67, "ERROR_BAD_NET_NAME"},
    {87, "ERROR_INVALID_PARAMETER"},
    {120, "ERROR_CALL_NOT_IMPLEMENTED"},
    {123, "ERROR_INVALID_NAME"},
    {161, "ERROR_BAD_PATHNAME"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {206, "ERROR_FILENAME_EXCED_RANGE"},
    {216, "ERROR_EXE_MACHINE_TYPE_MISMATCH"},
    {234, "ERROR_MORE_DATA"},
    {1920, "ERROR_CANT_ACCESS_FILE"},
    {1921, "ERROR_CANT_RESOLVE_FILENAME"},
    {740, "ERROR_ELEVATION_REQUIRED"},
    {1155, "ERROR_NO_ASSOCIATION"},
    {1223, "ERROR_CANCELLED"},
};

constexpr CodeName kWaitResults[] = {
    {0x00000000, "WAIT_OBJECT_0"},
    {0x00000080, "WAIT_ABANDONED"},
    {0x00000102, "WAIT_TIMEOUT"},
    {0xFFFFFFFF, "WAIT_FAILED"},
};

template <std::size_t N>
std::string withName(std::string text, std::uint32_t code, const CodeName (&names)[N]) {
    for (const CodeName& known : names)
        if (known.code == code) return text + " " + known.name;
    return text;
}

std::string hresultText(HResult result) {
    const auto code = static_cast<std::uint32_t>(result);
    return withName(hexForReport(code), code, kHResults);
}

std::string win32Text(std::uint32_t error) {
    return withName(std::to_string(error), error, kWin32Errors);
}

std::string handleText(Handle handle) {
    return hexForReport(static_cast<std::uint32_t>(static_cast<std::uintptr_t>(handle)));
}

std::string waitResultText(std::uint32_t result) {
    return withName(hexForReport(result), result, kWaitResults);
}

std::string exitCodeText(std::uint32_t code) {
    return std::to_string(code) + " (" + hexForReport(code) + ")";
}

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

std::string machineText(const MachineFacts& machine) {
    std::string text = "machine: ";
    if (machine.majorVersion == 0) {
        text += "Windows version unknown";
    } else {
        text += joined({"Windows ", std::to_string(machine.majorVersion), ".",
                        std::to_string(machine.minorVersion), " build ",
                        std::to_string(machine.build)});
        if (!machine.servicePack.empty()) {
            text += ' ';
            text += machine.servicePack;
        }
    }
    if (!machine.wow64) {
        text += ", 32-bit or 64-bit unknown";
    } else if (*machine.wow64) {
        text += ", 64-bit Windows (WOW64";
        if (!machine.nativeMachine.empty()) {
            text += ", native ";
            text += machine.nativeMachine;
        }
        text += ')';
    } else {
        text += ", 32-bit Windows";
    }
    text += !machine.elevated   ? ", elevation unknown"
            : *machine.elevated ? ", elevated"
                                : ", not elevated";
    if (!machine.wineVersion.empty()) {
        text += ", running under Wine ";
        text += machine.wineVersion;
    }
    return text;
}

// The first bytes of the file the run opened last, and how many it read.
struct FileSample {
    FileHandle file = FileHandle::none;
    std::string firstBytes;  // up to kFileLookBytes
    std::uint64_t bytesRead = 0;
};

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
    // The launch stage ran: the record has the command it built.
    const WideString& installerPath = run.command.installerPath;
    text += ": ";
    text += run.installerTooLong  ? reasons::installerPathTooLong(installerPath)
            : run.installerFolder ? reasons::installerIsFolder(installerPath)
            : !run.startedBy ? reasons::shellRefused(installerPath, win32Text(run.refusalError))
            : run.waited     ? reasons::exitCodeUnknown()
                             : reasons::exitCodeNotRead();
    return text;
}

std::string stagePrefix(RunStage stage) {
    return joined({"stage ", std::to_string(stageNumber(stage)), " ", stageName(stage), ": "});
}

// A call of some words-making function, without its type: the trace's one
// writing routine takes any of them.
class Wording {
public:
    template <typename Words>
    explicit Wording(Words& words)
        : words_(&words), call_([](void* w) { return (*static_cast<Words*>(w))(); }) {}
    std::string operator()() const { return call_(words_); }

private:
    void* words_;
    std::string (*call_)(void*);
};

// The observer half of the trace: a line for everything a stage reports,
// worded as kvinspect words it.
class RunTrace final : public RunObserver {
public:
    RunTrace(const RunRecord& record, TraceOutput& output, std::uint32_t processId)
        : record_(record), output_(output), processId_(std::to_string(processId)) {}

    // Writes the line that `words` makes, unless an earlier write failed;
    // nothing that goes wrong here reaches the run.
    template <typename Words>
    void say(Words words) noexcept {
        write(Wording(words), nullptr);
    }

    template <typename Words>
    void sayAt(RunStage stage, Words words) noexcept {
        write(Wording(words), &stage);
    }

    void header(const TraceHeader& header) noexcept {
        say([&] {
            return joined({"korvalen launcher " LAUNCHER_VERSION_TEXT ", started ", header.utcTime,
                           " (UTC)"});
        });
        // Values that end their line are written as they are: the end of the
        // line is their only delimiter.
        say([&] { return "own path: " + plainForReport(header.ownPath); });
        say([&] { return "command line: " + plainForReport(header.commandLine); });
        say([&] { return "current directory: " + plainForReport(header.currentDirectory); });
        say([&] { return machineText(header.machine); });
    }

    // The header's "own path" line and GetModuleFileNameW's line tell it.
    void ownPathKnown(const WideString& /*path*/) override {}

    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) override {
        sayAt(RunStage::optionScan,
              [&] { return wording::optionTaken(index, written, parameter, value); });
        ++optionsTaken_;
    }

    void optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                         const char16_t* /*following*/) override {
        sayAt(RunStage::optionScan,
              [&] { return wording::optionScanEnded(result, index, written, optionsTaken_ != 0); });
    }

    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened) override {
        if (opened) manifestPath_ = path;
        sayAt(RunStage::manifestLocation,
              [&] { return wording::manifestTry(tryNumber, relativePath, path, opened); });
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
    }

    void stageSkipped(RunStage stage) override {
        sayAt(stage, [] { return wording::fileNameNotConsulted(); });
    }

    // No line of its own: the calls that hand it on (LaunchProcess,
    // ShellExecuteExW) show it as they pass it; the record keeps it.
    void installerCommandBuilt(const InstallerCommand& /*command*/) override {}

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

    // ShellExecuteExW's line tells the error, and the run's last line why
    // the run ends with 1.
    void installerRefused(std::uint32_t /*systemError*/) override {}

    // GetExitCodeProcess's line tells the exit code, and the run's last line
    // how the run ended.
    void installerEnded(std::optional<std::uint32_t> /*exitCode*/, bool /*waited*/) override {}

    void launchStageFailed(const std::exception& launchFailure) override {
        sayAt(RunStage::launch, [&] { return wording::launchFailed(launchFailure.what()); });
    }

    // The last line: the exit status and, when it is 1, why.
    void ended(const PreparedLaunch& prepared, int status) noexcept {
        say([&] { return endOfRun(record_, prepared, status, hidden_); });
        flush();
    }

    // Writes out every line kept, in one turn. Called before each call that
    // may block or take long, so that a run that hangs or is ended there
    // leaves every line up to it.
    void flush() noexcept {
        if (!active_ || pending_.empty()) return;
        const TraceWrite result = output_.append(pending_);
        active_ = result == TraceWrite::written;
        if (result == TraceWrite::noTurnInTime || result == TraceWrite::noTurnAtAll)
            stopForWantOfTurn(result);
        pending_.clear();
    }

    // The bytes of the file being read, for the manifest's description.
    void fileOpened(FileHandle file) {
        sample_.file = file;
        sample_.firstBytes.clear();
        sample_.bytesRead = 0;
    }
    void fileRead(FileHandle file, const unsigned char* bytes, std::size_t count) {
        if (file != sample_.file) return;
        sample_.bytesRead += count;
        const std::size_t room = kFileLookBytes - sample_.firstBytes.size();
        sample_.firstBytes.append(reinterpret_cast<const char*>(bytes), std::min(room, count));
    }

    const InstallerCommand& command() const { return record_.command; }

    TraceOutput& output() { return output_; }

private:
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

    // The last line, written without the turn where the log still takes it:
    // the trace stops, why, and what it leaves unwritten.
    void stopForWantOfTurn(TraceWrite result) noexcept {
        try {
            const auto lost = std::count(pending_.begin(), pending_.end(), '\n');
            pending_.clear();
            const std::string text =
                joined({"the trace stops here: ",
                        result == TraceWrite::noTurnInTime
                            ? "another process held the log's turn longer than the " +
                                  std::to_string(kTraceTurnBudgetMilliseconds) +
                                  " ms this run waits for turns in all"
                            : std::string("the log's turn cannot be taken (LockFileEx failed)"),
                        "; ", std::to_string(lost), lost == 1 ? " line" : " lines",
                        " not written; the run goes on untraced"});
            output_.appendLast(lineOf(text, nullptr));
        } catch (...) {
        }
    }

    // One line: the process, the time, the stage when there is one, the
    // words.
    std::string lineOf(const std::string& text, const RunStage* stage) {
        const std::string time = std::to_string(output_.elapsedMilliseconds());
        return joined({"pid ", processId_, " +", time, "ms ",
                       stage != nullptr ? stagePrefix(*stage) : std::string(), text, "\n"});
    }

    // Makes the line that `words` makes; it waits with the others for the
    // next flush.
    void write(const Wording& words, const RunStage* stage) noexcept {
        if (!active_) return;
        try {
            // A stage with nothing to sum up writes no line.
            const std::string text = words();
            if (text.empty()) return;
            pending_ += lineOf(text, stage);
        } catch (...) {
            active_ = false;
            return;
        }
        if (pending_.size() >= kLongestPending) flush();
    }

    const RunRecord& record_;
    TraceOutput& output_;
    std::string processId_;
    std::string pending_;  // whole lines not yet written
    bool active_ = true;
    int optionsTaken_ = 0;
    WideString manifestPath_;        // the manifest location that opened
    std::vector<HiddenTag> hidden_;  // manifest lines that do not count
    FileSample sample_;
};

// The seam half of the trace: every call goes to the real seam unchanged, and
// what the calls that can fail answered is written after them. The calls that
// are not traced pass on through the forwarding base.
class TracingWindows final : public ForwardingWindows {
public:
    TracingWindows(WindowsInterface& inner, RunTrace& trace)
        : ForwardingWindows(inner), trace_(trace) {}

    bool moduleFilePath(WideString& path) override {
        const bool read = ForwardingWindows::moduleFilePath(path);
        trace_.say([&] {
            return "GetModuleFileNameW: " +
                   (read ? plainForReport(path) : std::string("the full path cannot be read"));
        });
        return read;
    }

    bool longPathName(const WideString& path, WideString& longPath) override {
        const bool found = ForwardingWindows::longPathName(path, longPath);
        trace_.say([&] {
            return "GetLongPathNameW: " + (found ? plainForReport(longPath)
                                                 : std::string("none, the path is used as it is"));
        });
        return found;
    }

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        const FileHandle file = ForwardingWindows::openFileForReading(path, error);
        if (file != FileHandle::none) {
            trace_.fileOpened(file);
        } else {
            trace_.say([&] {
                if (error.notADiskFile)
                    return joined({"CreateFileW ", quotedForReport(path),
                                   ": opened a device, not a file on disk"});
                return joined({"CreateFileW ", quotedForReport(path), ": failed, error ",
                               win32Text(error.code)});
            });
        }
        return file;
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        const std::ptrdiff_t count = ForwardingWindows::readFile(file, buffer, capacity);
        if (count < 0) trace_.say([] { return std::string("ReadFile: failed, reading stops"); });
        if (count > 0) trace_.fileRead(file, buffer, static_cast<std::size_t>(count));
        return count;
    }

    ClsidTextResult stringFromClsid(const Guid& clsid) override {
        ClsidTextResult result = ForwardingWindows::stringFromClsid(clsid);
        trace_.say([&] {
            return "StringFromCLSID: " + hresultText(result.result) +
                   (succeeded(result.result) ? " " + plainForReport(result.text) : "");
        });
        return result;
    }

    RegStatus regOpenKey(RegistryRoot root, const WideString& subKey, std::uint32_t access,
                         RegistryKey& key) override {
        const RegStatus status = ForwardingWindows::regOpenKey(root, subKey, access, key);
        trace_.say([&] {
            return joined({"RegOpenKeyExW HKEY_CLASSES_ROOT\\", plainForReport(subKey), ": ",
                           win32Text(static_cast<std::uint32_t>(status))});
        });
        return status;
    }

    RegStatus regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                   std::uint32_t* size) override {
        const std::uint32_t offered = *size;
        const RegStatus status = ForwardingWindows::regQueryDefaultValue(key, data, size);
        trace_.say([&] {
            std::string text =
                joined({"RegQueryValueExW (default value, ", std::to_string(offered),
                        " bytes offered): ", win32Text(static_cast<std::uint32_t>(status)), ", ",
                        std::to_string(*size), " bytes"});
            if (status == kErrorSuccess && *size <= offered)
                text += ", server: " + plainForReport(registeredText(data, *size));
            return text;
        });
        return status;
    }

    HResult coInitialize() override {
        const HResult result = ForwardingWindows::coInitialize();
        trace_.say([&] { return "CoInitialize: " + hresultText(result); });
        return result;
    }

    HResult coCreateInstance(const Guid& clsid, std::uint32_t classContext, const Guid& iid,
                             ServiceObject& object) override {
        const HResult result =
            ForwardingWindows::coCreateInstance(clsid, classContext, iid, object);
        trace_.say([&] {
            return "CoCreateInstance: " + hresultText(result) +
                   (succeeded(result) && object == ServiceObject::none ? ", no object" : "");
        });
        return result;
    }

    LaunchProcessResult launchProcess(ServiceObject object, std::uint32_t callerProcessId,
                                      SystemString file, SystemString arguments,
                                      SystemString directory, std::uint32_t reserved1,
                                      std::uint32_t reserved2) override {
        // The strings are the command's, the path and the directory in quotes.
        trace_.say([&] {
            const InstallerCommand& command = trace_.command();
            return joined({"LaunchProcess asked to start ", quotedForReport(command.installerPath),
                           " with arguments ", quotedForReport(command.arguments), " in ",
                           quotedForReport(command.workingDirectory),
                           " (path and directory given in double quotes), for process ",
                           std::to_string(callerProcessId)});
        });
        const LaunchProcessResult result = ForwardingWindows::launchProcess(
            object, callerProcessId, file, arguments, directory, reserved1, reserved2);
        trace_.say([&] {
            if (!succeeded(result.result)) return "LaunchProcess: " + hresultText(result.result);
            return joined({"LaunchProcess: ", hresultText(result.result), ", process handle ",
                           handleText(result.process), ", second handle ",
                           handleText(result.secondHandle)});
        });
        return result;
    }

    SystemString sysAllocString(const WideString& text) override {
        const SystemString allocated = ForwardingWindows::sysAllocString(text);
        if (allocated == SystemString::none)
            trace_.say([] { return std::string("SysAllocString: failed"); });
        return allocated;
    }

    ShellExecuteResult shellExecute(const ShellExecuteRequest& request) override {
        trace_.say([&] {
            return joined({"ShellExecuteExW asked to ", plainForReport(request.verb), " ",
                           quotedForReport(request.file), " with parameters ",
                           quotedForReport(request.parameters), " in ",
                           quotedForReport(request.directory)});
        });
        const ShellExecuteResult result = ForwardingWindows::shellExecute(request);
        trace_.say([&] {
            if (!result.launched)
                return "ShellExecuteExW: failed, error " + win32Text(result.error);
            return "ShellExecuteExW: started, process handle " + handleText(result.process);
        });
        return result;
    }

    std::uint32_t waitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
        trace_.say([&] {
            return joined(
                {waitingFor(handle), milliseconds == kInfinite ? ", without a time limit" : ""});
        });
        const std::uint32_t result = ForwardingWindows::waitForSingleObject(handle, milliseconds);
        trace_.say([&] { return "WaitForSingleObject: " + waitResultText(result); });
        return result;
    }

    HResult coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) override {
        trace_.say([&] {
            return joined({waitingFor(handle),
                           milliseconds == kInfinite ? ", without a time limit" : "",
                           ", dispatching messages"});
        });
        const HResult result = ForwardingWindows::coWaitForMultipleHandles(handle, milliseconds);
        trace_.say([&] { return "CoWaitForMultipleHandles: " + hresultText(result); });
        return result;
    }

    std::uint32_t getProcessId(Handle handle, std::uint32_t& error) override {
        const std::uint32_t id = ForwardingWindows::getProcessId(handle, error);
        trace_.say([&] { return processIdText("GetProcessId ", handle, id, error); });
        return id;
    }

    std::uint32_t getProcessIdOfThread(Handle handle, std::uint32_t& error) override {
        const std::uint32_t id = ForwardingWindows::getProcessIdOfThread(handle, error);
        trace_.say([&] { return processIdText("GetProcessIdOfThread ", handle, id, error); });
        return id;
    }

    bool getExitCodeProcess(Handle process, std::uint32_t& exitCode) override {
        const bool read = ForwardingWindows::getExitCodeProcess(process, exitCode);
        trace_.say([&] {
            return "GetExitCodeProcess: " + (read ? "exit code " + exitCodeText(exitCode)
                                                  : std::string("failed, exit code unknown"));
        });
        return read;
    }

private:
    // Every line waiting is written before a call that may block: a run
    // that hangs or is ended in it leaves every line up to it.
    void beforeCallThatMayBlock() override { trace_.flush(); }

    // The registered value as text: UTF-16 code units, up to the first NUL.
    static WideString registeredText(const unsigned char* data, std::uint32_t size) {
        WideString text;
        for (std::uint32_t i = 0; i + 1 < size; i += 2) {
            const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (unit == u'\0') break;
            text += unit;
        }
        return text;
    }

    // What a call that asks which process a handle belongs to answered.
    static std::string processIdText(std::string_view call, Handle handle, std::uint32_t id,
                                     std::uint32_t error) {
        if (id != 0) return joined({call, handleText(handle), ": process ", std::to_string(id)});
        return joined({call, handleText(handle), ": failed, error ", win32Text(error)});
    }

    std::string waitingFor(Handle handle) {
        const std::uint32_t id = trace_.output().processIdOf(handle);
        return id != 0 ? "waiting for process " + std::to_string(id)
                       : "waiting for the installer's process (its id cannot be read)";
    }

    RunTrace& trace_;
};

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

bool isUsableTracePath(std::u16string_view path) {
    if (path.empty() || isLongerThanWindowsOpens(path)) return false;
    const bool drive =
        path.size() > 3 && isDriveLetter(path[0]) && path[1] == u':' && path[2] == u'\\';
    // \\server\share\name: a server, a share, then a file name.
    bool share = false;
    if (path.starts_with(u"\\\\") && path.size() > 2 && path[2] != u'\\' && path[2] != u'?' &&
        path[2] != u'.') {
        const std::size_t server = path.find(u'\\', 2);
        const std::size_t shareEnd =
            server == std::u16string_view::npos ? server : path.find(u'\\', server + 1);
        share = server != std::u16string_view::npos && server > 2 &&
                shareEnd != std::u16string_view::npos && shareEnd > server + 1 &&
                shareEnd + 1 < path.size();
    }
    return (drive || share) && path.back() != u'\\';
}

std::optional<WideString> tracePathFrom(std::u16string_view value) {
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        value = value.substr(1, value.size() - 2);
    WideString path(value);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    if (!isUsableTracePath(path)) return std::nullopt;
    return path;
}

std::string win32ErrorText(std::uint32_t error) { return win32Text(error); }

int runTracedLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows,
                      TraceOutput& output, const TraceHeader& header) {
    RunRecord record;
    RunTrace trace(record, output, header.processId);
    RunObserverFanOut<RunRecord, RunTrace> observer(&record, &trace);
    trace.header(header);
    TracingWindows traced(windows, trace);
    const PreparedLaunch prepared = prepareLaunch(argc, argv, traced, &observer);
    const int status =
        prepared.failedStage ? 1 : runLaunchStage(traced, prepared.request, &observer);
    trace.ended(prepared, status);
    return status;
}

std::string describeMachine(const MachineFacts& machine) { return machineText(machine); }

}  // namespace launcher
