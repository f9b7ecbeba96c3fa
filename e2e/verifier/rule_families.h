// The rules, family by family, one file each: handles, files, plain paths,
// DLL loading, waits, COM, registry, shell. Each rule names the documentation
// page it comes from; its id starts the log line.
//
// What the families share: each wrapped call's real function and its wrapper
// (both made from wrapped_calls.def), the checks that more than one family
// makes, and the checks each family makes when the process ends.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace verifier {

// The system's own functions, filled from the import table or from
// GetProcAddress (wrapped_calls.cpp), and the wrappers that check the rules
// and call them.
#define WRAPPED_CALL(name)                \
    extern decltype(&::name) real_##name; \
    decltype(::name) wrap_##name;
#define LATER_CALL(name, Pointer)                     \
    extern std::type_identity_t<Pointer> real_##name; \
    std::remove_pointer_t<Pointer> wrap_##name;
#include "e2e/verifier/wrapped_calls.def"

// Made once and never destroyed: a wrapper can still be reached while the
// process ends, after this DLL's own static objects are gone.
template <typename Table>
Table& lasting() {
    return *new Table;
}

inline std::uintptr_t valueOf(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// --- handles (handle_rules.cpp) ----------------------------------------------

// What a tracked handle came from; it decides the rule a leak breaks.
enum class Kind { file, search, registryKey, shellProcess };

// GetCurrentProcess, GetCurrentThread and the token pseudo-handles of newer
// systems: -1 down to -6.
bool isPseudoHandle(HANDLE handle);
const char* pseudoName(HANDLE handle);

struct Opened {
    Kind kind;
    // For files: the data rights the open asked for, generic rights mapped.
    DWORD access;
    std::string what;
};

// A handle a wrapped call returned, open until it is closed.
void track(const void* handle, Kind kind, DWORD access, std::string what);
// What an open tracked handle came from; false when it is not tracked.
bool trackedAs(const void* handle, Opened& held);
// Keeps the caller's last error, so a wrapper can call it straight before the
// real function.
void checkUse(const void* handle, const char* call);
void checkClose(const void* handle, const char* call);
void closedNow(const void* handle);
void handlesAtExit();

// --- plain paths (path_rules.cpp) --------------------------------------------

void checkPath(const wchar_t* path, const char* call, const char* what);

// --- waits (wait_rules.cpp) --------------------------------------------------

void checkWaitTarget(HANDLE handle, const char* call);

// --- COM (com_rules.cpp) -----------------------------------------------------

bool threadHasCom();
void checkComThread(const char* call);
// True when the calling thread is in a single-threaded apartment.
bool inSingleThreadedApartment();
void comAtExit();

}  // namespace verifier
