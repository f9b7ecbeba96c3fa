// The rules, call by call. Each rule names the documentation page it comes
// from; its id starts the log line.
//
// Handles are tracked when a wrapped call returned them (CreateFileW,
// FindFirstFileW, RegOpenKeyExW, ShellExecuteExW's process handle). A closed value that the
// system hands out again through a call that is not wrapped (a handle from
// the process-launch service, say) is valid again: before reporting a use or
// a second close of a closed value, the value is asked whether it is a handle
// now, and if it is, it is forgotten instead.
#include "e2e/verifier/wrapped_calls.h"

#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <set>
#include <string>

#include "e2e/verifier/rule_log.h"

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif
#ifndef LOAD_LIBRARY_AS_IMAGE_RESOURCE
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#endif
#ifndef LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#endif

namespace verifier {
namespace {

// --- the system's own functions -------------------------------------------

#define REAL(name) decltype(&::name) real_##name = nullptr
REAL(CreateFileW);
REAL(ReadFile);
REAL(WriteFile);
REAL(LockFile);
REAL(UnlockFile);
REAL(LockFileEx);
REAL(UnlockFileEx);
REAL(GetFileType);
REAL(GetFileInformationByHandle);
REAL(GetFileSize);
REAL(GetFileSizeEx);
REAL(SetFilePointer);
REAL(SetFilePointerEx);
REAL(FlushFileBuffers);
REAL(CloseHandle);
REAL(FindFirstFileW);
REAL(FindNextFileW);
REAL(FindClose);
REAL(GetFileAttributesW);
REAL(GetLongPathNameW);
REAL(LoadLibraryW);
REAL(LoadLibraryA);
REAL(LoadLibraryExW);
REAL(LoadLibraryExA);
REAL(GetProcAddress);
REAL(WaitForSingleObject);
REAL(WaitForSingleObjectEx);
REAL(WaitForMultipleObjects);
REAL(WaitForMultipleObjectsEx);
REAL(GetExitCodeProcess);
REAL(GetProcessId);
REAL(CoInitialize);
REAL(CoInitializeEx);
REAL(CoUninitialize);
REAL(CoCreateInstance);
REAL(CoGetClassObject);
REAL(CoWaitForMultipleHandles);
REAL(StringFromCLSID);
REAL(CoTaskMemFree);
REAL(SysAllocString);
REAL(SysFreeString);
REAL(RegOpenKeyExW);
REAL(RegQueryValueExW);
REAL(RegCloseKey);
REAL(ShellExecuteExW);
#undef REAL
// Declared only for newer systems than the headers may be set for.
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
SetDefaultDllDirectoriesFunction real_SetDefaultDllDirectories = nullptr;

// --- what the program holds ------------------------------------------------

enum class Kind { file, search, registryKey, shellProcess };

struct Opened {
    Kind kind;
    // For files: the data rights the open asked for, generic rights mapped.
    DWORD access;
    std::string what;
};

struct ComThread {
    int initialisations = 0;
    bool singleThreaded = false;
};

struct Interface {
    DWORD thread;
    long references;
};

using AddRefFunction = ULONG(STDMETHODCALLTYPE*)(IUnknown*);
struct OriginalSlots {
    AddRefFunction addRef;
    AddRefFunction release;
};

// Made once and never destroyed: a wrapper can still be reached while the
// process ends, after this DLL's own static objects are gone.
template <typename Table>
Table& lasting() {
    return *new Table;
}
std::map<std::uintptr_t, Opened>& opened = lasting<std::map<std::uintptr_t, Opened>>();
std::set<std::uintptr_t>& closed = lasting<std::set<std::uintptr_t>>();
std::map<DWORD, ComThread>& comThreads = lasting<std::map<DWORD, ComThread>>();
int multiThreadedApartments = 0;
std::map<void*, Interface>& interfaces = lasting<std::map<void*, Interface>>();
std::map<void*, OriginalSlots>& patchedTables = lasting<std::map<void*, OriginalSlots>>();
std::set<void*>& clsidTexts = lasting<std::set<void*>>();
std::set<void*>& systemStrings = lasting<std::set<void*>>();
std::set<HMODULE>& wrappedModules = lasting<std::set<HMODULE>>();
bool dllSearchRestricted = false;

std::uintptr_t valueOf(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// GetCurrentProcess, GetCurrentThread and the token pseudo-handles of newer
// systems: -1 down to -6.
bool isPseudoHandle(HANDLE handle) {
    const std::uintptr_t value = valueOf(handle);
    return value >= static_cast<std::uintptr_t>(-6);
}

const char* pseudoName(HANDLE handle) {
    switch (static_cast<std::intptr_t>(valueOf(handle))) {
        case -1:
            return "the current process pseudo-handle";
        case -2:
            return "the current thread pseudo-handle";
        default:
            return "a token pseudo-handle";
    }
}

bool isPredefinedKey(HKEY key) { return (valueOf(key) & 0x80000000u) != 0; }

bool isLiveHandle(const void* handle) {
    DWORD flags = 0;
    return GetHandleInformation(const_cast<void*>(handle), &flags) != FALSE;
}

void track(const void* handle, Kind kind, DWORD access, std::string what) {
    Guard guard;
    closed.erase(valueOf(handle));
    opened[valueOf(handle)] = Opened{kind, access, std::move(what)};
}

// Rule (CloseHandle function (handleapi.h); "Handles and Objects"): a handle
// is used only while it is open.
void checkUse(const void* handle, const char* call) {
    Guard guard;
    const auto found = closed.find(valueOf(handle));
    if (found == closed.end()) return;
    if (isLiveHandle(handle)) {
        closed.erase(found);
        return;
    }
    report("HANDLE-USED-AFTER-CLOSE", call,
           "handle " + hex(valueOf(handle)) + " was closed before");
}

// Before a close: false when the close is one too many (already reported).
void checkClose(const void* handle, const char* call) {
    Guard guard;
    if (opened.erase(valueOf(handle)) != 0) return;
    const auto found = closed.find(valueOf(handle));
    if (found == closed.end()) return;
    if (isLiveHandle(handle)) {
        closed.erase(found);
        return;
    }
    report("HANDLE-CLOSED-TWICE", call, "handle " + hex(valueOf(handle)) + " was closed already");
}

void closedNow(const void* handle) {
    Guard guard;
    closed.insert(valueOf(handle));
}

// --- files -------------------------------------------------------------------

DWORD dataRightsOf(DWORD access) {
    DWORD rights = access & (FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA);
    if (access & (GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)) rights |= FILE_READ_DATA;
    if (access & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED))
        rights |= FILE_WRITE_DATA | FILE_APPEND_DATA;
    return rights;
}

// Checks that a file handle opened here was opened with one of NEEDED.
void checkFileAccess(HANDLE file, DWORD needed, const char* rule, const char* call,
                     const char* wanted) {
    Guard guard;
    const auto found = opened.find(valueOf(file));
    if (found == opened.end() || found->second.kind != Kind::file) return;
    if ((found->second.access & needed) != 0) return;
    report(rule, call,
           "handle " + hex(valueOf(file)) + " of " + found->second.what + " was opened with " +
               hex(found->second.access) + " data rights, without " + wanted);
}

// Rule (LockFileEx function (fileapi.h), UnlockFileEx function (fileapi.h),
// LockFile function (fileapi.h)): "The handle must have been created with
// either the GENERIC_READ or GENERIC_WRITE access right." An append-only
// handle (FILE_APPEND_DATA alone) has neither, and Windows refuses the lock
// with ERROR_ACCESS_DENIED.
void checkLockAccess(HANDLE file, const char* call) {
    checkUse(file, call);
    checkFileAccess(file, FILE_READ_DATA | FILE_WRITE_DATA, "FILE-LOCK-ACCESS", call,
                    "read-data or write-data access");
}

// --- plain paths -------------------------------------------------------------

// Rule ("Maximum Path Length Limitation"; CreateFileW function (fileapi.h),
// GetLongPathNameW function (fileapi.h), LoadLibraryExW function
// (libloaderapi.h), ShellExecuteExW function (shellapi.h)): without the
// "\\?\" prefix a path is limited to MAX_PATH (260) characters, terminator
// included; a program that has not opted in to long paths gets paths of 260
// characters or more refused.
void checkPath(const wchar_t* path, const char* call, const char* what) {
    if (path == nullptr) return;
    const std::size_t length = std::wcslen(path);
    if (length < MAX_PATH) return;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) return;
    report("PATH-TOO-LONG", call,
           std::string(what) + " of " + std::to_string(length) +
               " characters without \\\\?\\: " + utf8(path));
}

// --- DLL loading ---------------------------------------------------------------

bool isAbsolute(const std::wstring& name) {
    if (name.size() >= 3 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/')) return true;
    return name.size() >= 2 && (name[0] == L'\\' || name[0] == L'/') &&
           (name[1] == L'\\' || name[1] == L'/');
}

bool sameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Rules ("Dynamic-Link Library Security"; "Dynamic-Link Library Search
// Order"; LoadLibraryExW function (libloaderapi.h); SetDefaultDllDirectories
// function (libloaderapi.h)): a DLL loaded at run time by bare name is looked
// for along the search order, the application's directory first, unless the
// load names the System32 search (LOAD_LIBRARY_SEARCH_SYSTEM32) or a full
// System32 path; and a load before the process has restricted its DLL search
// (SetDefaultDllDirectories) resolves the DLL's own dependencies along the
// unrestricted order.
void checkLoad(const wchar_t* name, DWORD flags, const char* call) {
    if (name == nullptr) return;
    const DWORD dataOnly = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                           LOAD_LIBRARY_AS_IMAGE_RESOURCE;
    if ((flags & dataOnly) != 0) return;
    const std::wstring text(name);
    bool restricted;
    {
        Guard guard;
        restricted = dllSearchRestricted;
    }
    if (!restricted)
        report(
            "DLL-BEFORE-RESTRICTION", call,
            "\"" + utf8(name) + "\" loaded before SetDefaultDllDirectories restricted the search");
    if (!isAbsolute(text) && (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) == 0)
        report("DLL-BARE-NAME", call,
               "\"" + utf8(name) + "\" by bare name without LOAD_LIBRARY_SEARCH_SYSTEM32 (flags " +
                   hex(flags) + ")");
}

std::wstring modulePath(HMODULE module) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), 32768);
    path.resize(length < 32768 ? length : 0);
    return path;
}

// A module the program loaded that is not part of Windows gets its imports
// wrapped too: calls the program makes through it are the program's calls.
void wrapLaterModule(HMODULE module) {
    if (module == nullptr) return;
    {
        Guard guard;
        if (!wrappedModules.insert(module).second) return;
    }
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring path = modulePath(module);
    if (length == 0 || length >= MAX_PATH || path.size() <= length ||
        sameTextIgnoringCase(path.substr(0, length), std::wstring(windows, length)))
        return;
    wrapImportsOf(module);
}

std::wstring wideFromAnsi(const char* text) {
    if (text == nullptr) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, result.data(), size);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

// --- COM ---------------------------------------------------------------------

ComThread& thisComThread() { return comThreads[GetCurrentThreadId()]; }

bool threadHasCom() {
    Guard guard;
    return thisComThread().initialisations > 0 || multiThreadedApartments > 0;
}

// Rule (CoInitializeEx function (combaseapi.h); CoCreateInstance function
// (combaseapi.h)): a thread calls COM only after it has initialised COM
// (else CO_E_NOTINITIALIZED).
void checkComThread(const char* call) {
    if (!threadHasCom())
        report("COM-NO-APARTMENT", call, "called on a thread that has not initialised COM");
}

void initialised(HRESULT result, bool singleThreaded) {
    if (result != S_OK && result != S_FALSE) return;
    Guard guard;
    ComThread& thread = thisComThread();
    if (thread.initialisations++ == 0) thread.singleThreaded = singleThreaded;
    if (!singleThreaded) ++multiThreadedApartments;
}

ULONG STDMETHODCALLTYPE wrapAddRef(IUnknown* self);
ULONG STDMETHODCALLTYPE wrapRelease(IUnknown* self);

// Points slots 1 and 2 (AddRef, Release) of the object's method table at the
// wrappers, once per table; every object sharing the table goes through them
// and on to the original slots.
bool patchTable(void** table) {
    if (patchedTables.count(table) != 0) return true;
    MEMORY_BASIC_INFORMATION memory;
    if (VirtualQuery(table + 1, &memory, sizeof(memory)) == 0) return false;
    const DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD writable = (memory.Protect & executable) ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
    DWORD old = 0;
    if (!VirtualProtect(table + 1, 2 * sizeof(void*), writable, &old)) return false;
    patchedTables[table] = OriginalSlots{reinterpret_cast<AddRefFunction>(table[1]),
                                         reinterpret_cast<AddRefFunction>(table[2])};
    table[1] = reinterpret_cast<void*>(&wrapAddRef);
    table[2] = reinterpret_cast<void*>(&wrapRelease);
    DWORD ignored = 0;
    VirtualProtect(table + 1, 2 * sizeof(void*), old, &ignored);
    return true;
}

// An interface pointer that COM handed the program: its reference is the
// program's to release before the thread leaves COM.
void trackInterface(void* object) {
    if (object == nullptr) return;
    Guard guard;
    void** table = *static_cast<void***>(object);
    if (!patchTable(table)) return;
    auto found = interfaces.find(object);
    if (found == interfaces.end())
        interfaces[object] = Interface{GetCurrentThreadId(), 1};
    else
        ++found->second.references;
}

OriginalSlots originalSlotsOf(IUnknown* self) {
    Guard guard;
    return patchedTables[*reinterpret_cast<void***>(self)];
}

ULONG STDMETHODCALLTYPE wrapAddRef(IUnknown* self) {
    const OriginalSlots slots = originalSlotsOf(self);
    const ULONG count = slots.addRef(self);
    Guard guard;
    auto found = interfaces.find(self);
    if (found != interfaces.end()) ++found->second.references;
    return count;
}

ULONG STDMETHODCALLTYPE wrapRelease(IUnknown* self) {
    const OriginalSlots slots = originalSlotsOf(self);
    {
        Guard guard;
        auto found = interfaces.find(self);
        if (found != interfaces.end() && --found->second.references <= 0) interfaces.erase(found);
    }
    return slots.release(self);
}

// Rules (CoUninitialize function (combaseapi.h); CoInitializeEx function
// (combaseapi.h)): each successful CoInitialize(Ex) is balanced by exactly one
// CoUninitialize on the same thread; and every interface pointer is released
// before the last CoUninitialize, which unloads what COM loaded for it.
void beforeUninitialise() {
    Guard guard;
    ComThread& thread = thisComThread();
    if (thread.initialisations == 0) {
        report("COM-UNBALANCED", "CoUninitialize",
               "no successful CoInitialize left to balance on this thread");
        return;
    }
    if (!thread.singleThreaded) --multiThreadedApartments;
    if (--thread.initialisations > 0) return;
    const DWORD self = GetCurrentThreadId();
    for (auto it = interfaces.begin(); it != interfaces.end();) {
        if (it->second.thread != self) {
            ++it;
            continue;
        }
        report("COM-INTERFACE-NOT-RELEASED", "CoUninitialize",
               "interface " + hex(valueOf(it->first)) + " still holds " +
                   std::to_string(it->second.references) + " reference(s)");
        it = interfaces.erase(it);
    }
}

// --- waits -------------------------------------------------------------------

// Rules (WaitForSingleObject function (synchapi.h), Remarks: a thread that
// creates windows, directly or through CoInitialize, and waits without a
// time-out can deadlock, so it uses MsgWaitForMultipleObjects(Ex) rather
// than WaitForSingleObject; CoWaitForMultipleHandles function
// (combaseapi.h) is COM's waiting call that dispatches. The same page: a
// process or thread is signalled when it ends, so a wait on one's own process,
// or on a pseudo-handle (GetCurrentProcess function (processthreadsapi.h),
// GetCurrentThread function (processthreadsapi.h): it names whoever uses
// it), can only end by its time limit.)
void checkWaitTarget(HANDLE handle, const char* call) {
    checkUse(handle, call);
    if (isPseudoHandle(handle)) {
        report("WAIT-PSEUDO-HANDLE", call, std::string("waits on ") + pseudoName(handle));
        return;
    }
    if (GetProcessId(handle) == GetCurrentProcessId())
        report("WAIT-OWN-PROCESS", call,
               "handle " + hex(valueOf(handle)) + " is the waiting program's own process");
}

void checkWait(const HANDLE* handles, DWORD count, DWORD milliseconds, const char* call) {
    KeepLastError keep;
    for (DWORD i = 0; handles != nullptr && i < count; ++i) checkWaitTarget(handles[i], call);
    if (milliseconds != INFINITE) return;
    bool singleThreaded;
    {
        Guard guard;
        const ComThread& thread = thisComThread();
        singleThreaded = thread.initialisations > 0 && thread.singleThreaded;
    }
    if (singleThreaded)
        report("WAIT-STA-BLOCKING", call,
               "waits without a time limit on a thread in a single-threaded apartment, "
               "dispatching no messages (CoWaitForMultipleHandles or a message loop is needed)");
}

// --- registry ----------------------------------------------------------------

// Rule (RegQueryValueExW function (winreg.h): lpcbData is "the size of the
// buffer pointed to by the lpData parameter, in bytes"). Only a buffer that
// is a heap block has a size to compare with; a buffer on the stack is not
// checked.
void checkValueBuffer(const void* data, DWORD offered, const char* call) {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapValidate(heaps[i], 0, data)) continue;
        const SIZE_T size = HeapSize(heaps[i], 0, data);
        if (size == static_cast<SIZE_T>(-1)) return;
        if (offered > size)
            report("REG-VALUE-SIZE", call,
                   "offers " + std::to_string(offered) + " bytes for a buffer of " +
                       std::to_string(size) + " bytes");
        else if (static_cast<SIZE_T>(offered) * 2 == size)
            report("REG-VALUE-SIZE", call,
                   "offers " + std::to_string(offered) + " for a buffer of " +
                       std::to_string(size) + " bytes: a size in characters where bytes are meant");
        return;
    }
}

// --- the wrappers --------------------------------------------------------------

HANDLE WINAPI wrap_CreateFileW(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
    {
        KeepLastError keep;
        checkPath(path, "CreateFileW", "path");
    }
    const HANDLE file = real_CreateFileW(path, access, share, security, disposition, flags, model);
    if (file != INVALID_HANDLE_VALUE) {
        KeepLastError keep;
        track(file, Kind::file, dataRightsOf(access), "\"" + utf8(path) + "\"");
    }
    return file;
}

BOOL WINAPI wrap_ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                          LPOVERLAPPED overlapped) {
    {
        KeepLastError keep;
        checkUse(file, "ReadFile");
        // Rule (ReadFile function (fileapi.h): "The hFile parameter must
        // have been created with read access").
        checkFileAccess(file, FILE_READ_DATA, "FILE-READ-ACCESS", "ReadFile", "read-data access");
    }
    return real_ReadFile(file, buffer, size, read, overlapped);
}

BOOL WINAPI wrap_WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    {
        KeepLastError keep;
        checkUse(file, "WriteFile");
        // Rule (WriteFile function (fileapi.h): "The hFile parameter must
        // have been created with the write access"; FILE_APPEND_DATA alone
        // writes at the end).
        checkFileAccess(file, FILE_WRITE_DATA | FILE_APPEND_DATA, "FILE-WRITE-ACCESS", "WriteFile",
                        "write-data or append-data access");
    }
    return real_WriteFile(file, buffer, size, written, overlapped);
}

BOOL WINAPI wrap_LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD low, DWORD high) {
    {
        KeepLastError keep;
        checkLockAccess(file, "LockFile");
    }
    return real_LockFile(file, offsetLow, offsetHigh, low, high);
}

BOOL WINAPI wrap_UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD low, DWORD high) {
    {
        KeepLastError keep;
        checkLockAccess(file, "UnlockFile");
    }
    return real_UnlockFile(file, offsetLow, offsetHigh, low, high);
}

BOOL WINAPI wrap_LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                            LPOVERLAPPED overlapped) {
    {
        KeepLastError keep;
        checkLockAccess(file, "LockFileEx");
    }
    return real_LockFileEx(file, flags, reserved, low, high, overlapped);
}

BOOL WINAPI wrap_UnlockFileEx(HANDLE file, DWORD reserved, DWORD low, DWORD high,
                              LPOVERLAPPED overlapped) {
    {
        KeepLastError keep;
        checkLockAccess(file, "UnlockFileEx");
    }
    return real_UnlockFileEx(file, reserved, low, high, overlapped);
}

DWORD WINAPI wrap_GetFileType(HANDLE file) {
    {
        KeepLastError keep;
        checkUse(file, "GetFileType");
    }
    return real_GetFileType(file);
}

BOOL WINAPI wrap_GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    {
        KeepLastError keep;
        checkUse(file, "GetFileInformationByHandle");
    }
    return real_GetFileInformationByHandle(file, information);
}

DWORD WINAPI wrap_GetFileSize(HANDLE file, LPDWORD high) {
    {
        KeepLastError keep;
        checkUse(file, "GetFileSize");
    }
    return real_GetFileSize(file, high);
}

BOOL WINAPI wrap_GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    {
        KeepLastError keep;
        checkUse(file, "GetFileSizeEx");
    }
    return real_GetFileSizeEx(file, size);
}

DWORD WINAPI wrap_SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    {
        KeepLastError keep;
        checkUse(file, "SetFilePointer");
    }
    return real_SetFilePointer(file, distance, high, method);
}

BOOL WINAPI wrap_SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                  DWORD method) {
    {
        KeepLastError keep;
        checkUse(file, "SetFilePointerEx");
    }
    return real_SetFilePointerEx(file, distance, position, method);
}

BOOL WINAPI wrap_FlushFileBuffers(HANDLE file) {
    {
        KeepLastError keep;
        checkUse(file, "FlushFileBuffers");
    }
    return real_FlushFileBuffers(file);
}

// Rules (CloseHandle function (handleapi.h): under a debugger the call
// raises an exception for a handle value that is not valid or a pseudo-handle
// value, as when a handle is closed twice; GetCurrentProcess function
// (processthreadsapi.h): the pseudo-handle need not be closed, and closing it
// has no effect).
BOOL WINAPI wrap_CloseHandle(HANDLE handle) {
    const bool pseudo = isPseudoHandle(handle);
    {
        KeepLastError keep;
        if (pseudo)
            report("HANDLE-PSEUDO-CLOSED", "CloseHandle",
                   std::string("closes ") + pseudoName(handle));
        else
            checkClose(handle, "CloseHandle");
    }
    const BOOL result = real_CloseHandle(handle);
    if (result && !pseudo) {
        KeepLastError keep;
        closedNow(handle);
    }
    return result;
}

// A search handle is closed with FindClose (FindFirstFileW function
// (fileapi.h): "When the search handle is no longer needed, close it by using
// the FindClose function").
HANDLE WINAPI wrap_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    {
        KeepLastError keep;
        checkPath(pattern, "FindFirstFileW", "pattern");
    }
    const HANDLE search = real_FindFirstFileW(pattern, found);
    if (search != INVALID_HANDLE_VALUE) {
        KeepLastError keep;
        track(search, Kind::search, 0, "\"" + utf8(pattern) + "\"");
    }
    return search;
}

BOOL WINAPI wrap_FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found) {
    {
        KeepLastError keep;
        checkUse(search, "FindNextFileW");
    }
    return real_FindNextFileW(search, found);
}

BOOL WINAPI wrap_FindClose(HANDLE search) {
    {
        KeepLastError keep;
        checkClose(search, "FindClose");
    }
    const BOOL result = real_FindClose(search);
    if (result) {
        KeepLastError keep;
        closedNow(search);
    }
    return result;
}

DWORD WINAPI wrap_GetFileAttributesW(LPCWSTR path) {
    {
        KeepLastError keep;
        checkPath(path, "GetFileAttributesW", "path");
    }
    return real_GetFileAttributesW(path);
}

DWORD WINAPI wrap_GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size) {
    {
        KeepLastError keep;
        checkPath(path, "GetLongPathNameW", "path");
    }
    return real_GetLongPathNameW(path, buffer, size);
}

HMODULE WINAPI wrap_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    {
        KeepLastError keep;
        checkPath(name, "LoadLibraryExW", "DLL path");
        checkLoad(name, flags, "LoadLibraryExW");
    }
    const HMODULE module = real_LoadLibraryExW(name, file, flags);
    KeepLastError keep;
    wrapLaterModule(module);
    return module;
}

HMODULE WINAPI wrap_LoadLibraryW(LPCWSTR name) {
    {
        KeepLastError keep;
        checkPath(name, "LoadLibraryW", "DLL path");
        checkLoad(name, 0, "LoadLibraryW");
    }
    const HMODULE module = real_LoadLibraryW(name);
    KeepLastError keep;
    wrapLaterModule(module);
    return module;
}

HMODULE WINAPI wrap_LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    {
        KeepLastError keep;
        const std::wstring wide = wideFromAnsi(name);
        checkLoad(name == nullptr ? nullptr : wide.c_str(), flags, "LoadLibraryExA");
    }
    const HMODULE module = real_LoadLibraryExA(name, file, flags);
    KeepLastError keep;
    wrapLaterModule(module);
    return module;
}

HMODULE WINAPI wrap_LoadLibraryA(LPCSTR name) {
    {
        KeepLastError keep;
        const std::wstring wide = wideFromAnsi(name);
        checkLoad(name == nullptr ? nullptr : wide.c_str(), 0, "LoadLibraryA");
    }
    const HMODULE module = real_LoadLibraryA(name);
    KeepLastError keep;
    wrapLaterModule(module);
    return module;
}

BOOL WINAPI wrap_SetDefaultDllDirectories(DWORD flags) {
    const BOOL result = real_SetDefaultDllDirectories(flags);
    const DWORD wide = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (result && (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 && (flags & wide) == 0) {
        Guard guard;
        dllSearchRestricted = true;
    }
    return result;
}

// What the program looks up at run time is wrapped as its imports are.
FARPROC WINAPI wrap_GetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC address = real_GetProcAddress(module, name);
    if (address == nullptr || IS_INTRESOURCE(name)) return address;
    KeepLastError keep;
    const WrappedCall* call = findWrappedCall(name);
    if (call == nullptr) return address;
    Guard guard;
    if (*call->real == nullptr) *call->real = reinterpret_cast<void*>(address);
    if (*call->real != reinterpret_cast<void*>(address)) return address;
    return reinterpret_cast<FARPROC>(call->wrapper);
}

DWORD WINAPI wrap_WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    checkWait(&handle, 1, milliseconds, "WaitForSingleObject");
    return real_WaitForSingleObject(handle, milliseconds);
}

DWORD WINAPI wrap_WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
    checkWait(&handle, 1, milliseconds, "WaitForSingleObjectEx");
    return real_WaitForSingleObjectEx(handle, milliseconds, alertable);
}

DWORD WINAPI wrap_WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                         DWORD milliseconds) {
    checkWait(handles, count, milliseconds, "WaitForMultipleObjects");
    return real_WaitForMultipleObjects(count, handles, all, milliseconds);
}

DWORD WINAPI wrap_WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL all,
                                           DWORD milliseconds, BOOL alertable) {
    checkWait(handles, count, milliseconds, "WaitForMultipleObjectsEx");
    return real_WaitForMultipleObjectsEx(count, handles, all, milliseconds, alertable);
}

BOOL WINAPI wrap_GetExitCodeProcess(HANDLE process, LPDWORD code) {
    {
        KeepLastError keep;
        checkUse(process, "GetExitCodeProcess");
    }
    return real_GetExitCodeProcess(process, code);
}

DWORD WINAPI wrap_GetProcessId(HANDLE process) {
    {
        KeepLastError keep;
        checkUse(process, "GetProcessId");
    }
    return real_GetProcessId(process);
}

HRESULT WINAPI wrap_CoInitialize(LPVOID reserved) {
    const HRESULT result = real_CoInitialize(reserved);
    KeepLastError keep;
    initialised(result, true);
    return result;
}

HRESULT WINAPI wrap_CoInitializeEx(LPVOID reserved, DWORD model) {
    const HRESULT result = real_CoInitializeEx(reserved, model);
    KeepLastError keep;
    initialised(result, (model & COINIT_APARTMENTTHREADED) != 0);
    return result;
}

void WINAPI wrap_CoUninitialize() {
    {
        KeepLastError keep;
        beforeUninitialise();
    }
    real_CoUninitialize();
}

HRESULT WINAPI wrap_CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                     LPVOID* object) {
    {
        KeepLastError keep;
        checkComThread("CoCreateInstance");
    }
    const HRESULT result = real_CoCreateInstance(clsid, outer, context, iid, object);
    if (SUCCEEDED(result) && object != nullptr) {
        KeepLastError keep;
        trackInterface(*object);
    }
    return result;
}

HRESULT WINAPI wrap_CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server,
                                     REFIID iid, LPVOID* object) {
    {
        KeepLastError keep;
        checkComThread("CoGetClassObject");
    }
    const HRESULT result = real_CoGetClassObject(clsid, context, server, iid, object);
    if (SUCCEEDED(result) && object != nullptr) {
        KeepLastError keep;
        trackInterface(*object);
    }
    return result;
}

HRESULT WINAPI wrap_CoWaitForMultipleHandles(DWORD flags, DWORD milliseconds, ULONG count,
                                             LPHANDLE handles, LPDWORD index) {
    {
        KeepLastError keep;
        checkComThread("CoWaitForMultipleHandles");
        for (ULONG i = 0; handles != nullptr && i < count; ++i)
            checkWaitTarget(handles[i], "CoWaitForMultipleHandles");
    }
    return real_CoWaitForMultipleHandles(flags, milliseconds, count, handles, index);
}

// Rules (StringFromCLSID function (combaseapi.h): the caller frees the string
// with CoTaskMemFree; SysAllocString function (oleauto.h): the string is
// freed with SysFreeString). A string freed the other way, or never, breaks
// the rule.
HRESULT WINAPI wrap_StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    const HRESULT result = real_StringFromCLSID(clsid, text);
    if (SUCCEEDED(result) && text != nullptr && *text != nullptr) {
        Guard guard;
        clsidTexts.insert(*text);
    }
    return result;
}

void WINAPI wrap_CoTaskMemFree(LPVOID memory) {
    {
        KeepLastError keep;
        Guard guard;
        if (systemStrings.erase(memory) != 0)
            report("COM-STRING-FREE", "CoTaskMemFree",
                   "system string " + hex(valueOf(memory)) +
                       " from SysAllocString (SysFreeString frees it)");
        clsidTexts.erase(memory);
    }
    real_CoTaskMemFree(memory);
}

BSTR WINAPI wrap_SysAllocString(const OLECHAR* text) {
    const BSTR result = real_SysAllocString(text);
    if (result != nullptr) {
        KeepLastError keep;
        Guard guard;
        systemStrings.insert(result);
    }
    return result;
}

void WINAPI wrap_SysFreeString(BSTR text) {
    {
        KeepLastError keep;
        Guard guard;
        if (clsidTexts.erase(text) != 0)
            report("COM-STRING-FREE", "SysFreeString",
                   "text " + hex(valueOf(text)) + " from StringFromCLSID (CoTaskMemFree frees it)");
        systemStrings.erase(text);
    }
    real_SysFreeString(text);
}

LSTATUS WINAPI wrap_RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access,
                                  PHKEY key) {
    const LSTATUS status = real_RegOpenKeyExW(root, subKey, options, access, key);
    if (status == ERROR_SUCCESS && key != nullptr) {
        KeepLastError keep;
        track(*key, Kind::registryKey, 0, "\"" + utf8(subKey) + "\"");
    }
    return status;
}

LSTATUS WINAPI wrap_RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size) {
    {
        KeepLastError keep;
        if (!isPredefinedKey(key)) checkUse(key, "RegQueryValueExW");
        if (data != nullptr && size != nullptr) checkValueBuffer(data, *size, "RegQueryValueExW");
    }
    return real_RegQueryValueExW(key, name, reserved, type, data, size);
}

// Rule (RegCloseKey function (winreg.h); RegOpenKeyExW function (winreg.h):
// "When you have finished using the key, close it with RegCloseKey"): each
// opened key is closed once.
LSTATUS WINAPI wrap_RegCloseKey(HKEY key) {
    const bool predefined = isPredefinedKey(key);
    if (!predefined) {
        KeepLastError keep;
        checkClose(key, "RegCloseKey");
    }
    const LSTATUS status = real_RegCloseKey(key);
    if (status == ERROR_SUCCESS && !predefined) {
        KeepLastError keep;
        closedNow(key);
    }
    return status;
}

// Rules (SHELLEXECUTEINFOW structure (shellapi.h): cbSize is "the size of this
// structure, in bytes"; with SEE_MASK_NOCLOSEPROCESS hProcess receives the
// process handle, which the caller closes when it no longer needs it;
// ShellExecuteExW function (shellapi.h), "Remarks": COM should be initialised
// before the call, since it may hand the work to shell extensions — an
// advisory).
BOOL WINAPI wrap_ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    const bool wellSized = info != nullptr && info->cbSize == sizeof(SHELLEXECUTEINFOW);
    {
        KeepLastError keep;
        if (info != nullptr && !wellSized)
            report("SHELL-CBSIZE", "ShellExecuteExW",
                   "cbSize " + std::to_string(info->cbSize) + ", the structure has " +
                       std::to_string(sizeof(SHELLEXECUTEINFOW)) + " bytes");
        if (wellSized) {
            checkPath(info->lpFile, "ShellExecuteExW", "lpFile");
            checkPath(info->lpDirectory, "ShellExecuteExW", "lpDirectory");
            if (!threadHasCom())
                report("ADVISORY SHELL-NO-COM", "ShellExecuteExW",
                       "called on a thread that has not initialised COM");
        }
    }
    const BOOL result = real_ShellExecuteExW(info);
    if (result && wellSized && (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0 &&
        info->hProcess != nullptr) {
        KeepLastError keep;
        track(info->hProcess, Kind::shellProcess, 0, "\"" + utf8(info->lpFile) + "\"");
    }
    return result;
}

#define ENTRY(name) \
    { #name, reinterpret_cast < void*>(&wrap_##name), reinterpret_cast < void**>(&real_##name) }
const WrappedCall wrappedCalls[] = {
    ENTRY(CreateFileW),
    ENTRY(ReadFile),
    ENTRY(WriteFile),
    ENTRY(LockFile),
    ENTRY(UnlockFile),
    ENTRY(LockFileEx),
    ENTRY(UnlockFileEx),
    ENTRY(GetFileType),
    ENTRY(GetFileInformationByHandle),
    ENTRY(GetFileSize),
    ENTRY(GetFileSizeEx),
    ENTRY(SetFilePointer),
    ENTRY(SetFilePointerEx),
    ENTRY(FlushFileBuffers),
    ENTRY(CloseHandle),
    ENTRY(FindFirstFileW),
    ENTRY(FindNextFileW),
    ENTRY(FindClose),
    ENTRY(GetFileAttributesW),
    ENTRY(GetLongPathNameW),
    ENTRY(LoadLibraryW),
    ENTRY(LoadLibraryA),
    ENTRY(LoadLibraryExW),
    ENTRY(LoadLibraryExA),
    ENTRY(SetDefaultDllDirectories),
    ENTRY(GetProcAddress),
    ENTRY(WaitForSingleObject),
    ENTRY(WaitForSingleObjectEx),
    ENTRY(WaitForMultipleObjects),
    ENTRY(WaitForMultipleObjectsEx),
    ENTRY(GetExitCodeProcess),
    ENTRY(GetProcessId),
    ENTRY(CoInitialize),
    ENTRY(CoInitializeEx),
    ENTRY(CoUninitialize),
    ENTRY(CoCreateInstance),
    ENTRY(CoGetClassObject),
    ENTRY(CoWaitForMultipleHandles),
    ENTRY(StringFromCLSID),
    ENTRY(CoTaskMemFree),
    ENTRY(SysAllocString),
    ENTRY(SysFreeString),
    ENTRY(RegOpenKeyExW),
    ENTRY(RegQueryValueExW),
    ENTRY(RegCloseKey),
    ENTRY(ShellExecuteExW),
};
#undef ENTRY

const char* kindCall(Kind kind) {
    switch (kind) {
        case Kind::file:
            return "CreateFileW";
        case Kind::search:
            return "FindFirstFileW";
        case Kind::registryKey:
            return "RegOpenKeyExW";
        case Kind::shellProcess:
            return "ShellExecuteExW";
    }
    return "";
}

const char* leakRule(Kind kind) {
    switch (kind) {
        case Kind::file:
        case Kind::search:
            return "HANDLE-NOT-CLOSED";
        case Kind::registryKey:
            return "REG-KEY-NOT-CLOSED";
        case Kind::shellProcess:
            return "SHELL-PROCESS-NOT-CLOSED";
    }
    return "";
}

}  // namespace

const WrappedCall* findWrappedCall(const char* name) {
    for (const WrappedCall& call : wrappedCalls)
        if (std::strcmp(call.name, name) == 0) return &call;
    return nullptr;
}

void threadEnding() {
    Guard guard;
    const auto found = comThreads.find(GetCurrentThreadId());
    if (found == comThreads.end()) return;
    if (found->second.initialisations > 0)
        report("COM-UNBALANCED", "CoInitialize",
               "thread " + std::to_string(found->first) + " ended with " +
                   std::to_string(found->second.initialisations) + " initialisation(s) of COM");
    comThreads.erase(found);
}

// Rules at exit: every handle that a wrapped call returned was closed
// (CloseHandle function (handleapi.h); FindFirstFileW function (fileapi.h);
// RegOpenKeyExW function (winreg.h); SHELLEXECUTEINFOW structure
// (shellapi.h)); every COM initialisation balanced (CoUninitialize function
// (combaseapi.h)); every COM string freed (StringFromCLSID function
// (combaseapi.h); SysAllocString function (oleauto.h)).
void processEnding() {
    lockNoMore();
    for (const auto& [value, held] : opened)
        report(leakRule(held.kind), kindCall(held.kind),
               "handle " + hex(value) + " of " + held.what + " was never closed");
    for (const auto& [thread, com] : comThreads)
        if (com.initialisations > 0)
            report("COM-UNBALANCED", "CoInitialize",
                   "thread " + std::to_string(thread) + " still had " +
                       std::to_string(com.initialisations) + " initialisation(s) of COM at exit");
    for (void* text : clsidTexts)
        report("COM-STRING-FREE", "StringFromCLSID",
               "text " + hex(valueOf(text)) + " was never freed (CoTaskMemFree)");
    for (void* text : systemStrings)
        report("COM-STRING-FREE", "SysAllocString",
               "system string " + hex(valueOf(text)) + " was never freed (SysFreeString)");
}

}  // namespace verifier
