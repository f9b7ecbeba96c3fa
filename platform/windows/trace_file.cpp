#include "platform/windows/trace_file.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <cwchar>

namespace launcher {
namespace {

constexpr DWORD kPlainPathBuffer = 260;
constexpr DWORD kLongestPath = 32768;

// Launchers that share a log take turns at each write through a lock on one
// byte far past any data, so that no reader or other writer is held up.
// Appending alone would do on Windows, but Wine appends as "seek to the end,
// then write", which lets two writers land on the same end.
constexpr DWORD kTurnOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kTurnOffsetLow = 0;
// How long a write waits for its turn before the trace gives up, in
// milliseconds: a turn is held only for one write.
constexpr DWORD kLongestTurnWait = 2000;

const wchar_t* wide(const WideString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

WideString fromWide(const wchar_t* text, std::size_t length) {
    return WideString(reinterpret_cast<const char16_t*>(text), length);
}

std::uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Appends whole lines to the log file; times count from the process's start.
class TraceFile final : public TraceOutput {
public:
    explicit TraceFile(HANDLE file) : file_(file) {
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
            start_ = ticksOf(created);
        } else {
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            start_ = ticksOf(now);
        }
    }
    ~TraceFile() override { CloseHandle(file_); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    bool appendLine(std::string_view line) override {
        if (!takeTurn()) return false;
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(line.size());
        const bool whole =
            WriteFile(file_, line.data(), size, &written, nullptr) && written == size;
        OVERLAPPED turn = turnPosition();
        UnlockFileEx(file_, 0, 1, 0, &turn);
        return whole;
    }

    std::uint64_t elapsedMilliseconds() override {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const std::uint64_t ticks = ticksOf(now);
        return ticks > start_ ? (ticks - start_) / 10000 : 0;
    }

    std::uint32_t processIdOf(Handle process) override {
        return GetProcessId(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(process)));
    }

private:
    static OVERLAPPED turnPosition() {
        OVERLAPPED position{};
        position.Offset = kTurnOffsetLow;
        position.OffsetHigh = kTurnOffsetHigh;
        return position;
    }

    bool takeTurn() {
        for (DWORD waited = 0; waited < kLongestTurnWait; ++waited) {
            OVERLAPPED turn = turnPosition();
            if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &turn))
                return true;
            Sleep(1);
        }
        return false;
    }

    HANDLE file_;
    std::uint64_t start_ = 0;
};

}  // namespace

WideString environmentVariable(const char16_t* name) {
    wchar_t value[kPlainPathBuffer];
    const DWORD length =
        GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name), value, kPlainPathBuffer);
    if (length == 0 || length >= kPlainPathBuffer) return {};
    return fromWide(value, length);
}

std::unique_ptr<TraceOutput> openTraceFile(const WideString& path) {
    // Appending only: every write lands at the end, whole, whoever else
    // writes to the file. Without FILE_FLAG_BACKUP_SEMANTICS a directory
    // does not open.
    const HANDLE file = CreateFileW(wide(path), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // Only a file on disk that may be written: not a device, and not a file
    // marked read-only (which Windows itself refuses to write; Wine running
    // as root would not).
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<TraceFile>(file);
}

TraceHeader traceHeader() {
    TraceHeader header;
    SYSTEMTIME now;
    GetSystemTime(&now);
    // 2026-12-18T20:40:01.123Z
    const auto digits = [&header](unsigned value, int count, char after) {
        char text[4];
        for (int i = count - 1; i >= 0; --i, value /= 10)
            text[i] = static_cast<char>('0' + value % 10);
        header.utcTime.append(text, static_cast<std::size_t>(count));
        if (after != '\0') header.utcTime += after;
    };
    digits(now.wYear, 4, '-');
    digits(now.wMonth, 2, '-');
    digits(now.wDay, 2, 'T');
    digits(now.wHour, 2, ':');
    digits(now.wMinute, 2, ':');
    digits(now.wSecond, 2, '.');
    digits(now.wMilliseconds, 3, 'Z');
    header.processId = GetCurrentProcessId();

    WideString buffer(kLongestPath, u'\0');
    wchar_t* text = reinterpret_cast<wchar_t*>(buffer.data());
    DWORD length = GetModuleFileNameW(nullptr, text, kLongestPath);
    if (length < kLongestPath) header.ownPath = buffer.substr(0, length);
    length = GetCurrentDirectoryW(kLongestPath, text);
    if (length < kLongestPath) header.currentDirectory = buffer.substr(0, length);
    if (const wchar_t* commandLine = GetCommandLineW())
        header.commandLine = fromWide(commandLine, std::wcslen(commandLine));
    return header;
}

}  // namespace launcher
