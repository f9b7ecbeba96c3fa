// The seam over the real Windows calls. <windows.h> stays in this folder
// (with the trace file, the system's SHA-256 and the console writer beside
// it) and in the Windows mains: the logic above sees only the seam's types.
//
// Only KERNEL32 (and the C runtime's msvcrt) is imported. The loader resolves
// an import's DLLs before the entry point runs, and so before the DLL search
// is restricted, looking in the launcher's own directory first: every other
// system DLL (ADVAPI32, SHELL32, USER32, ole32, oleaut32) is therefore loaded
// from System32 on first use, after the restriction. A run that never reaches
// COM (the credentials route to the shell) also never pays for loading it. A
// library that cannot be loaded behaves like the call failing.
#include "platform/windows/real_windows_interface.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/process_start.h"
#include "platform/system_library.h"
#include "platform/windows/launch_service_interface.h"
#include "platform/windows/resolve.h"
#include "platform/windows/wide_text.h"

namespace launcher {

namespace {

#if defined(__i386__)
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "32-bit SHELLEXECUTEINFOW layout");
#endif

// Longest path Windows can hand out, terminator included.
constexpr DWORD kLongestPath = 32768;
constexpr DWORD kFirstPathBuffer = 260;

template <typename Token, typename Pointer>
Token tokenOf(Pointer* pointer) {
    return static_cast<Token>(reinterpret_cast<std::uintptr_t>(pointer));
}

template <typename Pointer, typename Token>
Pointer* pointerOf(Token token) {
    return reinterpret_cast<Pointer*>(static_cast<std::uintptr_t>(token));
}

HANDLE handleOf(Handle handle) { return pointerOf<void>(handle); }

HResult failureFromLastError() {
    const DWORD error = GetLastError();
    return error == 0 ? kEFail : static_cast<HResult>(HRESULT_FROM_WIN32(error));
}

// KERNEL32's SetDefaultDllDirectories, looked up rather than imported:
// systems without it must still start.
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFunction setDefaultDllDirectoriesFunction() {
    SetDefaultDllDirectoriesFunction function = nullptr;
    if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll"))
        resolve(kernel32, "SetDefaultDllDirectories", function);
    return function;
}

class RealLoaderCalls final : public LibraryLoaderCalls {
public:
    bool hasSetDefaultDllDirectories() override {
        return setDefaultDllDirectoriesFunction() != nullptr;
    }
    bool setDefaultDllDirectories(std::uint32_t flags) override {
        const SetDefaultDllDirectoriesFunction function = setDefaultDllDirectoriesFunction();
        return function != nullptr && function(flags) != FALSE;
    }
    bool setDllDirectory(const WideString& directory) override {
        return SetDllDirectoryW(wide(directory)) != FALSE;
    }
    bool systemDirectory(WideString& directory) override {
        wchar_t buffer[MAX_PATH];
        // The length without the terminator, or the size needed with it.
        const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return false;
        directory = fromWide(buffer, length);
        return true;
    }
    LibraryModule loadLibraryEx(const WideString& file, std::uint32_t flags) override {
        return tokenOf<LibraryModule>(LoadLibraryExW(wide(file), nullptr, flags));
    }
};

// The COM entry points, resolved together the first time COM is needed; the
// library stays loaded for the rest of the process.
struct Ole32 {
    decltype(&::CoInitialize) coInitialize = nullptr;
    decltype(&::CoUninitialize) coUninitialize = nullptr;
    decltype(&::CoCreateInstance) coCreateInstance = nullptr;
    decltype(&::StringFromCLSID) stringFromClsid = nullptr;
    decltype(&::CoTaskMemFree) coTaskMemFree = nullptr;
    decltype(&::CoWaitForMultipleHandles) coWaitForMultipleHandles = nullptr;
};

struct OleAut32 {
    decltype(&::SysAllocString) sysAllocString = nullptr;
    decltype(&::SysFreeString) sysFreeString = nullptr;
};

struct AdvApi32 {
    decltype(&::RegOpenKeyExW) regOpenKeyEx = nullptr;
    decltype(&::RegQueryValueExW) regQueryValueEx = nullptr;
    decltype(&::RegCloseKey) regCloseKey = nullptr;
};

struct Shell32 {
    decltype(&::ShellExecuteExW) shellExecuteEx = nullptr;
};

struct User32 {
    decltype(&::PeekMessageW) peekMessage = nullptr;
    decltype(&::PostThreadMessageW) postThreadMessage = nullptr;
    decltype(&::GetMessageW) getMessage = nullptr;
};

template <typename Table>
struct LazyLibrary {
    // untried, then loading (by the first thread to ask), then loaded or
    // missing.
    enum State : int { untried, loading, loaded, missing };
    std::atomic<int> state = untried;
    Table table;
};

// Loads `name` the first time and resolves its table with `resolveAll`; the
// library stays loaded for the rest of the process. Threads that ask while
// another loads it wait for that one (a library loads in moments).
template <typename Table, typename ResolveAll>
const Table* lazily(LazyLibrary<Table>& library, const wchar_t* name, ResolveAll resolveAll) {
    using State = typename LazyLibrary<Table>::State;
    int state = library.state.load();
    if (state == State::untried && library.state.compare_exchange_strong(state, State::loading)) {
        HMODULE module = systemLibrary(name);
        state =
            module != nullptr && resolveAll(module, library.table) ? State::loaded : State::missing;
        library.state.store(state);
    }
    while (state == State::untried || state == State::loading) {
        Sleep(0);
        state = library.state.load();
    }
    return state == State::loaded ? &library.table : nullptr;
}

LazyLibrary<Ole32> ole32Library;
LazyLibrary<OleAut32> oleAut32Library;
LazyLibrary<AdvApi32> advApi32Library;
LazyLibrary<Shell32> shell32Library;
LazyLibrary<User32> user32Library;

const Ole32* ole32() {
    return lazily(ole32Library, L"ole32.dll", [](HMODULE module, Ole32& t) {
        return resolve(module, "CoInitialize", t.coInitialize) &&
               resolve(module, "CoUninitialize", t.coUninitialize) &&
               resolve(module, "CoCreateInstance", t.coCreateInstance) &&
               resolve(module, "StringFromCLSID", t.stringFromClsid) &&
               resolve(module, "CoTaskMemFree", t.coTaskMemFree) &&
               resolve(module, "CoWaitForMultipleHandles", t.coWaitForMultipleHandles);
    });
}

const OleAut32* oleAut32() {
    return lazily(oleAut32Library, L"oleaut32.dll", [](HMODULE module, OleAut32& t) {
        return resolve(module, "SysAllocString", t.sysAllocString) &&
               resolve(module, "SysFreeString", t.sysFreeString);
    });
}

const AdvApi32* advApi32() {
    return lazily(advApi32Library, L"advapi32.dll", [](HMODULE module, AdvApi32& t) {
        return resolve(module, "RegOpenKeyExW", t.regOpenKeyEx) &&
               resolve(module, "RegQueryValueExW", t.regQueryValueEx) &&
               resolve(module, "RegCloseKey", t.regCloseKey);
    });
}

const Shell32* shell32() {
    return lazily(shell32Library, L"shell32.dll", [](HMODULE module, Shell32& t) {
        return resolve(module, "ShellExecuteExW", t.shellExecuteEx);
    });
}

const User32* user32() {
    return lazily(user32Library, L"user32.dll", [](HMODULE module, User32& t) {
        return resolve(module, "PeekMessageW", t.peekMessage) &&
               resolve(module, "PostThreadMessageW", t.postThreadMessage) &&
               resolve(module, "GetMessageW", t.getMessage);
    });
}

// What a call into a library that could not be loaded answers.
LONG libraryMissing() {
    const DWORD error = GetLastError();
    return error == 0 ? ERROR_MOD_NOT_FOUND : static_cast<LONG>(error);
}

class RealMessageQueueCalls final : public MessageQueueCalls {
public:
    bool available() override {
        user_ = user32();
        return user_ != nullptr;
    }
    void peekWithoutRemoving() override {
        MSG message;
        user_->peekMessage(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    }
    bool postNullToOwnThread() override {
        return user_->postThreadMessage(GetCurrentThreadId(), WM_NULL, 0, 0) != FALSE;
    }
    void getMessage() override {
        MSG message;
        user_->getMessage(&message, nullptr, 0, 0);
    }

private:
    const User32* user_ = nullptr;
};

}  // namespace

HMODULE systemLibrary(const wchar_t* name) {
    RealLoaderCalls calls;
    return pointerOf<HINSTANCE__>(loadSystemLibrary(calls, fromWide(name, std::wcslen(name))));
}

void restrictDllSearchToSystem32() {
    RealLoaderCalls calls;
    restrictDllSearch(calls);
}

void startLauncherProcess() {
    RealLoaderCalls loader;
    RealMessageQueueCalls queue;
    startLauncherProcess(loader, queue);
}

bool RealWindowsInterface::moduleFilePath(WideString& path) {
    WideString buffer;
    for (DWORD size = kFirstPathBuffer;; size = size * 2 < kLongestPath ? size * 2 : kLongestPath) {
        buffer.resize(size);
        const DWORD length = GetModuleFileNameW(nullptr, wide(buffer), size);
        if (length == 0) return false;
        // A result that fills the whole buffer was cut: never use it.
        if (length < size) {
            path = buffer.substr(0, length);
            return true;
        }
        if (size == kLongestPath) return false;
    }
}

bool RealWindowsInterface::longPathName(const WideString& path, WideString& longPath) {
    WideString buffer;
    DWORD size = kFirstPathBuffer;
    for (;;) {
        buffer.resize(size);
        const DWORD length = GetLongPathNameW(wide(path), wide(buffer), size);
        if (length == 0) return false;
        // A result that does not fit gives the size it needs, terminator included.
        if (length < size) {
            longPath = buffer.substr(0, length);
            return true;
        }
        if (length > kLongestPath || size == length) return false;
        size = length;
    }
}

WideString RealWindowsInterface::commandLine() {
    const wchar_t* text = GetCommandLineW();
    return text == nullptr ? WideString() : fromWide(text, std::wcslen(text));
}

FileHandle RealWindowsInterface::openFileForReading(const WideString& path, FileOpenError& error) {
    const HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    if (file == INVALID_HANDLE_VALUE) {
        error = {GetLastError(), false};
        return FileHandle::none;
    }
    // Devices do open ("NUL", for one, as an atom value): only disk files count.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = {0, true};
        return FileHandle::none;
    }
    return tokenOf<FileHandle>(file);
}

std::ptrdiff_t RealWindowsInterface::readFile(FileHandle file, unsigned char* buffer,
                                              std::size_t capacity) {
    constexpr std::size_t kLargestRead = 0x40000000;
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(capacity < kLargestRead ? capacity : kLargestRead);
    if (!ReadFile(pointerOf<void>(file), buffer, wanted, &count, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(count);
}

void RealWindowsInterface::closeFile(FileHandle file) { CloseHandle(pointerOf<void>(file)); }

bool RealWindowsInterface::isFolder(const WideString& path) {
    const DWORD attributes = GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ClsidTextResult RealWindowsInterface::stringFromClsid(const Guid& clsid) {
    ClsidTextResult result;
    const Ole32* com = ole32();
    if (com == nullptr) return result;
    LPOLESTR text = nullptr;
    result.result = com->stringFromClsid(windowsGuid(clsid), &text);
    result.memory = tokenOf<ClsidText>(text);
    if (succeeded(result.result) && text != nullptr)
        result.text = fromWide(text, std::wcslen(text));
    return result;
}

void RealWindowsInterface::coTaskMemFree(ClsidText memory) {
    if (const Ole32* com = ole32()) com->coTaskMemFree(pointerOf<void>(memory));
}

RegStatus RealWindowsInterface::regOpenKey(RegistryRoot root, const WideString& subKey,
                                           std::uint32_t access, RegistryKey& key) {
    HKEY rootKey = nullptr;
    switch (root) {
        case RegistryRoot::classesRoot:
            rootKey = HKEY_CLASSES_ROOT;
            break;
    }
    HKEY opened = nullptr;
    const AdvApi32* registry = advApi32();
    // No view flag: a 32-bit process reads the 32-bit view.
    const LONG status = registry == nullptr
                            ? libraryMissing()
                            : registry->regOpenKeyEx(rootKey, wide(subKey), 0, access, &opened);
    key = status == ERROR_SUCCESS ? tokenOf<RegistryKey>(opened) : RegistryKey::none;
    return static_cast<RegStatus>(status);
}

RegStatus RealWindowsInterface::regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                                     std::uint32_t* size) {
    const AdvApi32* registry = advApi32();
    if (registry == nullptr) return static_cast<RegStatus>(libraryMissing());
    // Sizes in bytes, both ways.
    DWORD bytes = *size;
    const LONG status =
        registry->regQueryValueEx(pointerOf<HKEY__>(key), nullptr, nullptr, nullptr, data, &bytes);
    *size = bytes;
    return static_cast<RegStatus>(status);
}

RegStatus RealWindowsInterface::regCloseKey(RegistryKey key) {
    const AdvApi32* registry = advApi32();
    if (registry == nullptr) return static_cast<RegStatus>(libraryMissing());
    return static_cast<RegStatus>(registry->regCloseKey(pointerOf<HKEY__>(key)));
}

HResult RealWindowsInterface::coInitialize() {
    const Ole32* com = ole32();
    if (com == nullptr) return failureFromLastError();
    return com->coInitialize(nullptr);
}

void RealWindowsInterface::coUninitialize() {
    if (const Ole32* com = ole32()) com->coUninitialize();
}

HResult RealWindowsInterface::coCreateInstance(const Guid& clsid, std::uint32_t classContext,
                                               const Guid& iid, ServiceObject& object) {
    object = ServiceObject::none;
    const Ole32* com = ole32();
    if (com == nullptr) return kEFail;
    const GUID classId = windowsGuid(clsid);
    const GUID interfaceId = windowsGuid(iid);
    void* created = nullptr;
    const HRESULT result =
        com->coCreateInstance(classId, nullptr, classContext, interfaceId, &created);
    if (SUCCEEDED(result)) object = tokenOf<ServiceObject>(created);
    return result;
}

std::uint32_t RealWindowsInterface::releaseObject(ServiceObject object) {
    return pointerOf<IProcessLaunchService>(object)->Release();
}

LaunchProcessResult RealWindowsInterface::launchProcess(
    ServiceObject object, std::uint32_t callerProcessId, SystemString file, SystemString arguments,
    SystemString directory, std::uint32_t reserved1, std::uint32_t reserved2) {
    ULONG_PTR process = 0;
    ULONG_PTR second = 0;
    LaunchProcessResult result;
    result.result = pointerOf<IProcessLaunchService>(object)->LaunchProcess(
        callerProcessId, pointerOf<OLECHAR>(file), pointerOf<OLECHAR>(arguments),
        pointerOf<OLECHAR>(directory), reserved1, reserved2, &process, &second);
    result.process = static_cast<Handle>(process);
    result.secondHandle = static_cast<Handle>(second);
    return result;
}

SystemString RealWindowsInterface::sysAllocString(const WideString& text) {
    const OleAut32* automation = oleAut32();
    if (automation == nullptr) return SystemString::none;
    return tokenOf<SystemString>(automation->sysAllocString(wide(text)));
}

void RealWindowsInterface::sysFreeString(SystemString text) {
    if (const OleAut32* automation = oleAut32())
        automation->sysFreeString(pointerOf<OLECHAR>(text));
}

std::uint32_t RealWindowsInterface::currentProcessId() { return GetCurrentProcessId(); }

ShellExecuteResult RealWindowsInterface::shellExecute(const ShellExecuteRequest& request) {
    // Every field the launcher does not set stays zero: no window, no item
    // list, no class, no hot key, no icon.
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    info.fMask = request.mask;
    info.lpVerb = wide(request.verb);
    info.lpFile = wide(request.file);
    info.lpParameters = wide(request.parameters);
    info.lpDirectory = wide(request.directory);
    info.nShow = request.show;

    ShellExecuteResult result;
    const Shell32* shell = shell32();
    if (shell == nullptr) {
        result.error = static_cast<std::uint32_t>(libraryMissing());
        return result;
    }
    result.launched = shell->shellExecuteEx(&info) != FALSE;
    if (!result.launched) result.error = GetLastError();
    // Whatever handle came back is handed on, so that it is always closed.
    result.process = tokenOf<Handle>(info.hProcess);
    return result;
}

std::uint32_t RealWindowsInterface::waitForSingleObject(Handle handle, std::uint32_t milliseconds) {
    return WaitForSingleObject(handleOf(handle), milliseconds);
}

HResult RealWindowsInterface::coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) {
    const Ole32* com = ole32();
    if (com == nullptr) return failureFromLastError();
    HANDLE handles[1] = {handleOf(handle)};
    DWORD index = 0;
    return com->coWaitForMultipleHandles(0, milliseconds, 1, handles, &index);
}

std::uint32_t RealWindowsInterface::getProcessId(Handle handle, std::uint32_t& error) {
    const DWORD id = GetProcessId(handleOf(handle));
    error = id == 0 ? GetLastError() : 0;
    return id;
}

std::uint32_t RealWindowsInterface::getProcessIdOfThread(Handle handle, std::uint32_t& error) {
    const DWORD id = GetProcessIdOfThread(handleOf(handle));
    error = id == 0 ? GetLastError() : 0;
    return id;
}

bool RealWindowsInterface::getExitCodeProcess(Handle process, std::uint32_t& exitCode) {
    DWORD code = 0;
    if (!GetExitCodeProcess(handleOf(process), &code)) return false;
    exitCode = code;
    return true;
}

bool RealWindowsInterface::closeHandle(Handle handle) {
    return CloseHandle(handleOf(handle)) != FALSE;
}

}  // namespace launcher
