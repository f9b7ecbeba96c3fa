#include "app/run_trace.h"

#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/run_wording.h"
#include "launch/installer_command.h"
#include "manifest/package_manifest.h"
#include "platform/utf8.h"
#include "resources/launcher_version.h"
#include "run/failure_reasons.h"

namespace launcher {
namespace {

constexpr std::size_t kLongestPlainPath = 259;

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
    {32, "ERROR_SHARING_VIOLATION"},
    {53, "ERROR_BAD_NETPATH"},
    {87, "ERROR_INVALID_PARAMETER"},
    {120, "ERROR_CALL_NOT_IMPLEMENTED"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {216, "ERROR_EXE_MACHINE_TYPE_MISMATCH"},
    {234, "ERROR_MORE_DATA"},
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

std::string exitCodeText(std::uint32_t code) {
    return std::to_string(code) + " (" + hexForReport(code) + ")";
}

std::string stagePrefix(RunStage stage) {
    return "stage " + std::to_string(stageNumber(stage)) + " " + std::string(stageName(stage)) +
           ": ";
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
class RunTrace final : public RunRecord {
public:
    RunTrace(std::vector<WideString> argv, TraceOutput& output, std::uint32_t processId)
        : RunRecord(std::move(argv)), output_(output), processId_(std::to_string(processId)) {}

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
            return "korvalen launcher " LAUNCHER_VERSION_TEXT ", started " + header.utcTime +
                   " (UTC)";
        });
        say([&] { return "own path " + quotedForReport(header.ownPath); });
        say([&] { return "command line " + quotedForReport(header.commandLine); });
        say([&] { return "current directory " + quotedForReport(header.currentDirectory); });
    }

    void optionValueTaken(int index, Parameter parameter, const WideString& value) override {
        sayAt(RunStage::optionScan, [&] {
            return wording::optionTaken(index, *argument(static_cast<std::size_t>(index)),
                                        parameter, value);
        });
        ++optionsTaken_;
    }

    void optionScanEnded(OptionScanResult result, int index) override {
        RunRecord::optionScanEnded(result, index);
        sayAt(RunStage::optionScan, [&] {
            return wording::optionScanEnded(
                result, index, argument(static_cast<std::size_t>(index)), optionsTaken_ != 0);
        });
    }

    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override {
        RunRecord::manifestLocationTried(relativePath, path, opened);
        sayAt(RunStage::manifestLocation, [&] {
            return wording::manifestTry(triedManifests.size(), relativePath, path, opened);
        });
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        RunRecord::manifestLineMatched(line, match);
        sayAt(RunStage::manifestReading,
              [&] { return wording::manifestLine(line, match, atoms.size()); });
    }

    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        sayAt(RunStage::credentialScan, [&] {
            const Atom& atom = atoms.at(index);
            return wording::atomTried(index + 1, atom.atom, atom.manifestLine, path, opened);
        });
    }

    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override {
        RunRecord::credentialLineRead(index, line, value, required);
        sayAt(RunStage::credentialScan,
              [&] { return wording::credentialLine(line, value, required); });
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        switch (stage) {
            case RunStage::ownDirectory:
                sayAt(stage, [&] { return quotedForReport(request.exeDirectory); });
                break;
            case RunStage::passThroughText:
                sayAt(stage, [&] { return wording::passThroughText(request.args); });
                break;
            case RunStage::fileNameParameters:
                sayAt(stage, [&] {
                    const WideString name = moduleFileName(ownPath);
                    return wording::fileNameParameters(name, parseFileNameParameters(name));
                });
                break;
            case RunStage::manifestReading:
                sayAt(stage, [&] { return wording::manifestFields(request, installerLine); });
                break;
            case RunStage::requiredFields:
                sayAt(stage, [&] { return wording::requiredFields(request); });
                break;
            case RunStage::credentialScan:
                sayAt(stage, [&] { return wording::credentialsRequired(request); });
                break;
            case RunStage::optionScan:
            case RunStage::manifestLocation:
            case RunStage::launch:
                break;
        }
    }

    void stageSkipped(RunStage stage) override {
        sayAt(stage, [] { return wording::fileNameNotConsulted(); });
    }

    void launchRouteTried(LaunchRoute route) override {
        RunRecord::launchRouteTried(route);
        sayAt(RunStage::launch,
              [&] { return std::string("trying the ") + wording::routeName(route) + " route"; });
    }

    void serviceRegistrationChecked(bool isRegistered) override {
        RunRecord::serviceRegistrationChecked(isRegistered);
        sayAt(RunStage::launch, [&] {
            return std::string("the process-launch service is ") +
                   (isRegistered ? "registered" : "not registered");
        });
    }

    void installerStarted(LaunchRoute route) override {
        RunRecord::installerStarted(route);
        sayAt(RunStage::launch, [&] {
            return std::string("the ") + wording::routeName(route) + " started the installer";
        });
    }

    void launchStageFailed(const std::exception& launchFailure) override {
        RunRecord::launchStageFailed(launchFailure);
        sayAt(RunStage::launch, [&] { return std::string("failed: ") + launchFailure.what(); });
    }

    // The last line: the exit status and, when it is 1, why.
    void ended(const PreparedLaunch& prepared, int status) noexcept {
        say([&] {
            const std::string text =
                "exit status " + exitCodeText(static_cast<std::uint32_t>(status));
            if (status != 1) return text;
            if (const auto reason = stageFailureReason(prepared)) return text + ": " + *reason;
            if (!startedBy)
                return text + ": " +
                       reasons::shellRefused(
                           buildInstallerArguments(prepared.request).installerPath,
                           win32Text(shellError));
            if (!exitCodeRead) return text + ": " + reasons::exitCodeNotRead();
            return text + ", the installer's exit code";
        });
    }

    TraceOutput& output() { return output_; }

    // Kept by the seam half.
    WideString ownPath;
    std::uint32_t shellError = 0;
    bool exitCodeRead = false;

private:
    // One line: the process, the time, the stage when there is one, the words.
    void write(const Wording& words, const RunStage* stage) noexcept {
        if (!active_) return;
        try {
            std::string line = "pid " + processId_ + " +";
            line += std::to_string(output_.elapsedMilliseconds());
            line += "ms ";
            if (stage != nullptr) line += stagePrefix(*stage);
            line += words();
            line += '\n';
            active_ = output_.appendLine(line);
        } catch (...) {
            active_ = false;
        }
    }

    TraceOutput& output_;
    std::string processId_;
    bool active_ = true;
    int optionsTaken_ = 0;
};

// The seam half of the trace: every call goes to the real seam unchanged, and
// what the calls that can fail answered is written after them.
class TracingWindows final : public WindowsInterface {
public:
    TracingWindows(WindowsInterface& inner, RunTrace& trace) : inner_(inner), trace_(trace) {}

    bool moduleFilePath(WideString& path) override {
        const bool read = inner_.moduleFilePath(path);
        if (read) trace_.ownPath = path;
        trace_.say([&] {
            return "GetModuleFileNameW: " +
                   (read ? quotedForReport(path) : std::string("the full path cannot be read"));
        });
        return read;
    }

    bool longPathName(const WideString& path, WideString& longPath) override {
        const bool found = inner_.longPathName(path, longPath);
        if (found && !longPath.empty()) trace_.ownPath = longPath;
        trace_.say([&] {
            return "GetLongPathNameW: " + (found ? quotedForReport(longPath)
                                                 : std::string("none, the path is used as it is"));
        });
        return found;
    }

    WideString commandLine() override { return inner_.commandLine(); }

    FileHandle openFileForReading(const WideString& path) override {
        return inner_.openFileForReading(path);
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        const std::ptrdiff_t count = inner_.readFile(file, buffer, capacity);
        if (count < 0) trace_.say([] { return std::string("ReadFile: failed, reading stops"); });
        return count;
    }

    void closeFile(FileHandle file) override { inner_.closeFile(file); }

    ClsidTextResult stringFromClsid(const Guid& clsid) override {
        ClsidTextResult result = inner_.stringFromClsid(clsid);
        trace_.say([&] {
            return "StringFromCLSID: " + hresultText(result.result) +
                   (succeeded(result.result) ? " " + plainForReport(result.text) : "");
        });
        return result;
    }

    void coTaskMemFree(ClsidText memory) override { inner_.coTaskMemFree(memory); }

    RegStatus regOpenKey(RegistryRoot root, const WideString& subKey, std::uint32_t access,
                         RegistryKey& key) override {
        const RegStatus status = inner_.regOpenKey(root, subKey, access, key);
        trace_.say([&] {
            return "RegOpenKeyExW HKEY_CLASSES_ROOT\\" + plainForReport(subKey) + ": " +
                   win32Text(static_cast<std::uint32_t>(status));
        });
        return status;
    }

    RegStatus regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                   std::uint32_t* size) override {
        const std::uint32_t offered = *size;
        const RegStatus status = inner_.regQueryDefaultValue(key, data, size);
        trace_.say([&] {
            return "RegQueryValueExW (default value, " + std::to_string(offered) +
                   " bytes offered): " + win32Text(static_cast<std::uint32_t>(status)) + ", " +
                   std::to_string(*size) + " bytes";
        });
        return status;
    }

    RegStatus regCloseKey(RegistryKey key) override { return inner_.regCloseKey(key); }

    HResult coInitialize() override {
        const HResult result = inner_.coInitialize();
        trace_.say([&] { return "CoInitialize: " + hresultText(result); });
        return result;
    }

    void coUninitialize() override { inner_.coUninitialize(); }

    HResult coCreateInstance(const Guid& clsid, std::uint32_t classContext, const Guid& iid,
                             ServiceObject& object) override {
        const HResult result = inner_.coCreateInstance(clsid, classContext, iid, object);
        trace_.say([&] {
            return "CoCreateInstance: " + hresultText(result) +
                   (succeeded(result) && object == ServiceObject::none ? ", no object" : "");
        });
        return result;
    }

    std::uint32_t releaseObject(ServiceObject object) override {
        return inner_.releaseObject(object);
    }

    LaunchProcessResult launchProcess(ServiceObject object, std::uint32_t callerProcessId,
                                      SystemString file, SystemString arguments,
                                      SystemString directory, std::uint32_t reserved1,
                                      std::uint32_t reserved2) override {
        const LaunchProcessResult result = inner_.launchProcess(
            object, callerProcessId, file, arguments, directory, reserved1, reserved2);
        trace_.say([&] {
            std::string text = "LaunchProcess: " + hresultText(result.result);
            if (succeeded(result.result))
                text += ", process handle " + handleText(result.process) + ", second handle " +
                        handleText(result.secondHandle);
            return text;
        });
        return result;
    }

    SystemString sysAllocString(const WideString& text) override {
        const SystemString allocated = inner_.sysAllocString(text);
        if (allocated == SystemString::none)
            trace_.say([] { return std::string("SysAllocString: failed"); });
        return allocated;
    }

    void sysFreeString(SystemString text) override { inner_.sysFreeString(text); }

    std::uint32_t currentProcessId() override { return inner_.currentProcessId(); }

    ShellExecuteResult shellExecute(const ShellExecuteRequest& request) override {
        const ShellExecuteResult result = inner_.shellExecute(request);
        trace_.shellError = result.error;
        trace_.say([&] {
            if (!result.launched)
                return "ShellExecuteExW: failed, error " + win32Text(result.error);
            return "ShellExecuteExW: started, process handle " + handleText(result.process);
        });
        return result;
    }

    std::uint32_t waitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
        trace_.say([&] {
            return "waiting for process " + std::to_string(trace_.output().processIdOf(handle)) +
                   (milliseconds == kInfinite ? ", without a time limit" : "");
        });
        const std::uint32_t result = inner_.waitForSingleObject(handle, milliseconds);
        trace_.say([&] {
            return "WaitForSingleObject: " + withName(hexForReport(result), result, kWaitResults);
        });
        return result;
    }

    HResult coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) override {
        trace_.say([&] {
            return "waiting for process " + std::to_string(trace_.output().processIdOf(handle)) +
                   (milliseconds == kInfinite ? ", without a time limit" : "") +
                   ", dispatching messages";
        });
        const HResult result = inner_.coWaitForMultipleHandles(handle, milliseconds);
        trace_.say([&] { return "CoWaitForMultipleHandles: " + hresultText(result); });
        return result;
    }

    std::uint32_t getProcessId(Handle handle, std::uint32_t& error) override {
        const std::uint32_t id = inner_.getProcessId(handle, error);
        trace_.say([&] {
            return "GetProcessId " + handleText(handle) + ": " +
                   (id != 0 ? "process " + std::to_string(id)
                            : "failed, error " + win32Text(error));
        });
        return id;
    }

    std::uint32_t getProcessIdOfThread(Handle handle, std::uint32_t& error) override {
        const std::uint32_t id = inner_.getProcessIdOfThread(handle, error);
        trace_.say([&] {
            return "GetProcessIdOfThread " + handleText(handle) + ": " +
                   (id != 0 ? "process " + std::to_string(id)
                            : "failed, error " + win32Text(error));
        });
        return id;
    }

    bool getExitCodeProcess(Handle process, std::uint32_t& exitCode) override {
        const bool read = inner_.getExitCodeProcess(process, exitCode);
        trace_.exitCodeRead = read;
        trace_.say([&] {
            return "GetExitCodeProcess: " +
                   (read ? "exit code " + exitCodeText(exitCode) : std::string("failed"));
        });
        return read;
    }

    bool closeHandle(Handle handle) override { return inner_.closeHandle(handle); }

private:
    WindowsInterface& inner_;
    RunTrace& trace_;
};

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

bool isUsableTracePath(std::u16string_view path) {
    if (path.empty() || path.size() > kLongestPlainPath) return false;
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

int runTracedLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows,
                      TraceOutput& output, const TraceHeader& header) {
    RunTrace trace(std::vector<WideString>(argv, argv + argc), output, header.processId);
    trace.header(header);
    TracingWindows traced(windows, trace);
    const PreparedLaunch prepared = prepareLaunch(argc, argv, traced, &trace);
    const int status = prepared.failedStage ? 1 : runLaunchStage(traced, prepared.request, &trace);
    trace.ended(prepared, status);
    return status;
}

}  // namespace launcher
