// kvmedia.exe: a console program over the Windows file system.
#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "kvmedia/cli.h"
#include "kvmedia/safe_files.h"
#include "platform/utf8.h"
#include "platform/windows/console_output.h"
#include "platform/windows/environment.h"
#include "platform/windows/real_windows_interface.h"
#include "platform/windows/resolve.h"
#include "platform/windows/wide_text.h"

namespace {

// The console's request to stop (Ctrl+C, Ctrl+Break, the console closed, the
// system shutting down); kNone while there is none.
constexpr DWORD kNone = 0xFFFFFFFF;
std::atomic<DWORD> stopRequest{kNone};
// Set once the build has cleaned up after a request to stop.
HANDLE cleanedUp = nullptr;

// Runs on a thread of its own. Ctrl+C and Ctrl+Break are taken (the build
// stops at its next step and removes what it made); on the closing of the
// console and the shutdown Windows ends the process when the handler
// returns, so it waits for that clean-up first, for a little less than the
// time Windows gives it. A log-off is no request to stop: it does not say
// which user logs off, and under a service (a build agent) it may be any
// user's; the default handler decides (a service's does not end the
// process).
BOOL WINAPI onConsoleControl(DWORD type) {
    if (type == CTRL_LOGOFF_EVENT) return FALSE;
    stopRequest = type;
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && cleanedUp != nullptr)
        WaitForSingleObject(cleanedUp, 4000);
    return TRUE;
}

class WindowsHost final : public launcher::kvmedia::CliHost {
public:
    bool setModificationTime(const std::filesystem::path& path, std::int64_t seconds) override {
        // Folders open only with backup semantics; a link is never followed.
        const HANDLE file = CreateFileW(
            launcher::kvmedia::systemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        // 100-nanosecond intervals since 1601-01-01.
        const ULONGLONG ticks = (static_cast<ULONGLONG>(seconds) + 11644473600ULL) * 10000000ULL;
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(ticks);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        const BOOL set = SetFileTime(file, nullptr, &time, &time);
        CloseHandle(file);
        return set != FALSE;
    }

    bool interrupted() override { return stopRequest != kNone; }

    bool errorIsTerminal() override { return launcher::isConsole(launcher::StandardStream::error); }

    void pause(std::chrono::milliseconds time) override { Sleep(static_cast<DWORD>(time.count())); }

    // The programs that hold a file of `folder` open, as the Restart Manager
    // (rstrtmgr.dll, from System32, Vista and later) lists them: every file
    // is registered with a session of its own (folders it refuses), in
    // batches, and the list asked for until it fits.
    std::string holdersOf(const std::filesystem::path& folder) override {
        const HMODULE library = launcher::systemLibrary(L"rstrtmgr.dll");
        decltype(&::RmStartSession) startSession = nullptr;
        decltype(&::RmRegisterResources) registerResources = nullptr;
        decltype(&::RmGetList) getList = nullptr;
        decltype(&::RmEndSession) endSession = nullptr;
        if (!launcher::resolve(library, "RmStartSession", startSession) ||
            !launcher::resolve(library, "RmRegisterResources", registerResources) ||
            !launcher::resolve(library, "RmGetList", getList) ||
            !launcher::resolve(library, "RmEndSession", endSession))
            return "";
        std::vector<std::wstring> files;
        std::error_code error;
        for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
             !error && entry != std::filesystem::recursive_directory_iterator();
             entry.increment(error)) {
            std::error_code kind;
            if (entry->is_regular_file(kind)) files.push_back(entry->path().wstring());
        }
        DWORD session = 0;
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        if (files.empty() || startSession(&session, 0, key) != ERROR_SUCCESS) return "";
        constexpr std::size_t kBatch = 256;
        DWORD status = ERROR_SUCCESS;
        for (std::size_t first = 0; status == ERROR_SUCCESS && first < files.size();
             first += kBatch) {
            std::vector<LPCWSTR> names;
            for (std::size_t i = first; i < files.size() && i < first + kBatch; ++i)
                names.push_back(files[i].c_str());
            status = registerResources(session, static_cast<UINT>(names.size()), names.data(), 0,
                                       nullptr, 0, nullptr);
        }
        std::vector<RM_PROCESS_INFO> processes;
        UINT needed = 0;
        UINT count = 0;
        DWORD reasons = 0;
        if (status == ERROR_SUCCESS) status = getList(session, &needed, &count, nullptr, &reasons);
        // The list may grow between two calls: asked again a few times.
        for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 3; ++attempt) {
            processes.resize(needed);
            count = needed;
            status = getList(session, &needed, &count, processes.data(), &reasons);
        }
        endSession(session);
        if (status != ERROR_SUCCESS) return "";
        std::string list;
        for (UINT i = 0; i < count && i < processes.size(); ++i) {
            const RM_PROCESS_INFO& process = processes[i];
            if (!list.empty()) list += ", ";
            list += launcher::utf8FromUtf16(
                        launcher::fromWide(process.strAppName, std::wcslen(process.strAppName))) +
                    " (process " + std::to_string(process.Process.dwProcessId) + ")";
        }
        return list;
    }

    void writeOut(const std::string& utf8) override {
        launcher::writeStandardStream(launcher::StandardStream::output, utf8);
    }
    void writeError(const std::string& utf8) override {
        launcher::writeStandardStream(launcher::StandardStream::error, utf8);
    }

    // An empty value counts as not set.
    std::optional<std::string> environment(const char* name) override {
        const launcher::WideString wideName(name, name + std::strlen(name));
        const std::optional<launcher::WideString> value =
            launcher::environmentValue(wideName.c_str());
        if (!value || value->empty()) return std::nullopt;
        return launcher::utf8FromUtf16(*value);
    }
};

// What ends an unforeseen failure: one sentence and the status that is no
// verdict (2), never an abort's. Nothing is allocated on the way.
[[noreturn]] void endFailed() {
    const char* sentence = "kvmedia: failed: an unexpected error ended the run.\r\n";
    try {
        if (const std::exception_ptr failure = std::current_exception())
            std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        sentence = "kvmedia: failed: the memory ran out.\r\n";
    } catch (...) {
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), sentence, static_cast<DWORD>(std::strlen(sentence)),
              &written, nullptr);
    ExitProcess(2);
}

int runEndingFailuresWithStatus(const std::vector<std::string>& arguments,
                                launcher::kvmedia::CliHost& host) {
    std::set_terminate(endFailed);
    try {
        return launcher::kvmedia::runKvmedia(arguments, host);
    } catch (...) {
        endFailed();
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    launcher::restrictDllSearchToSystem32();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(
            launcher::utf8FromUtf16(launcher::fromWide(argv[i], std::wcslen(argv[i]))));
    const bool building = !arguments.empty() && arguments.front() == "build";
    if (building) {
        cleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
    WindowsHost host;
    const int status = runEndingFailuresWithStatus(arguments, host);
    if (building && stopRequest != kNone) {
        if (cleanedUp != nullptr) SetEvent(cleanedUp);
        // The status a program ended by Ctrl+C has.
        return static_cast<int>(0xC000013AU);
    }
    return status;
}
