// The DLL loading rules: a DLL loaded at run time is named so that the
// search cannot find it in the program's own directory, and only after the
// search is restricted. What the program loads and looks up is wrapped too.
#include <set>
#include <string>

#include "e2e/verifier/rule_families.h"
#include "e2e/verifier/rule_log.h"
#include "e2e/verifier/wrapped_calls.h"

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

std::set<HMODULE>& wrappedModules = lasting<std::set<HMODULE>>();
bool dllSearchRestricted = false;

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
// Returns the module, with the caller's last error kept.
HMODULE wrapLaterModule(HMODULE module) {
    KeepLastError keep;
    if (module == nullptr) return module;
    {
        Guard guard;
        if (!wrappedModules.insert(module).second) return module;
    }
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring path = modulePath(module);
    if (length == 0 || length >= MAX_PATH || path.size() <= length ||
        sameTextIgnoringCase(path.substr(0, length), std::wstring(windows, length)))
        return module;
    wrapImportsOf(module);
    return module;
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

}  // namespace

HMODULE WINAPI wrap_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    {
        KeepLastError keep;
        checkPath(name, "LoadLibraryExW", "DLL path");
        checkLoad(name, flags, "LoadLibraryExW");
    }
    return wrapLaterModule(real_LoadLibraryExW(name, file, flags));
}

HMODULE WINAPI wrap_LoadLibraryW(LPCWSTR name) {
    {
        KeepLastError keep;
        checkPath(name, "LoadLibraryW", "DLL path");
        checkLoad(name, 0, "LoadLibraryW");
    }
    return wrapLaterModule(real_LoadLibraryW(name));
}

HMODULE WINAPI wrap_LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    {
        KeepLastError keep;
        const std::wstring wide = wideFromAnsi(name);
        checkLoad(name == nullptr ? nullptr : wide.c_str(), flags, "LoadLibraryExA");
    }
    return wrapLaterModule(real_LoadLibraryExA(name, file, flags));
}

HMODULE WINAPI wrap_LoadLibraryA(LPCSTR name) {
    {
        KeepLastError keep;
        const std::wstring wide = wideFromAnsi(name);
        checkLoad(name == nullptr ? nullptr : wide.c_str(), 0, "LoadLibraryA");
    }
    return wrapLaterModule(real_LoadLibraryA(name));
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

}  // namespace verifier
