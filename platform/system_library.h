// Loading a system DLL from System32 only, and restricting the process's
// default DLL search, over the few loader calls that decide it. Free of any
// Windows header: platform/windows/ supplies the calls, tests a scripted set.
#pragma once

#include <cstdint>

#include "platform/wide_string.h"

namespace launcher {

enum class LibraryModule : std::uintptr_t { none = 0 };  // HMODULE

// LoadLibraryExW's flags the launcher uses.
constexpr std::uint32_t kLoadWithAlteredSearchPath = 0x8;
constexpr std::uint32_t kLoadLibrarySearchSystem32 = 0x800;

// The loader calls behind loadSystemLibrary and restrictDllSearch.
class LibraryLoaderCalls {
public:
    virtual ~LibraryLoaderCalls() = default;
    // Whether KERNEL32 exports SetDefaultDllDirectories (GetProcAddress). The
    // same update that brings it brings the LOAD_LIBRARY_SEARCH_* flags.
    virtual bool hasSetDefaultDllDirectories() = 0;
    virtual bool setDefaultDllDirectories(std::uint32_t flags) = 0;
    virtual bool setDllDirectory(const WideString& directory) = 0;
    // GetSystemDirectoryW: false when it fails or the path does not fit.
    virtual bool systemDirectory(WideString& directory) = 0;
    virtual LibraryModule loadLibraryEx(const WideString& file, std::uint32_t flags) = 0;
};

// Restricts the default DLL search of the whole process to System32 where the
// system can (SetDefaultDllDirectories); elsewhere at least takes the current
// directory out of it (SetDllDirectoryW with an empty string).
void restrictDllSearch(LibraryLoaderCalls& calls);

// Loads `name` (a bare file name such as "shell32.dll") from System32 only:
// with LOAD_LIBRARY_SEARCH_SYSTEM32 where the system has the search flags,
// else by its full path in the system directory. Which of the two is chosen
// by whether the system has them, never by how a load failed.
LibraryModule loadSystemLibrary(LibraryLoaderCalls& calls, const WideString& name);

}  // namespace launcher
