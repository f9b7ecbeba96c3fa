// The handle rules: a handle is used only while it is open, closed once, and
// closed at all; pseudo-handles are not closed.
//
// Handles are tracked when a wrapped call returned them (CreateFileW,
// FindFirstFileW, RegOpenKeyExW, ShellExecuteExW's process handle). A closed value that the
// system hands out again through a call that is not wrapped (a handle from
// the process-launch service, say) is valid again: before reporting a use or
// a second close of a closed value, the value is asked whether it is a handle
// now, and if it is, it is forgotten instead.
#include <map>
#include <set>
#include <string>

#include "e2e/verifier/rule_families.h"
#include "e2e/verifier/rule_log.h"

namespace verifier {
namespace {

std::map<std::uintptr_t, Opened>& opened = lasting<std::map<std::uintptr_t, Opened>>();
std::set<std::uintptr_t>& closed = lasting<std::set<std::uintptr_t>>();

bool isLiveHandle(const void* handle) {
    DWORD flags = 0;
    return GetHandleInformation(const_cast<void*>(handle), &flags) != FALSE;
}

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

void track(const void* handle, Kind kind, DWORD access, std::string what) {
    Guard guard;
    closed.erase(valueOf(handle));
    opened[valueOf(handle)] = Opened{kind, access, std::move(what)};
}

// Rule (CloseHandle function (handleapi.h); "Handles and Objects"): a handle
// is used only while it is open.
void checkUse(const void* handle, const char* call) {
    KeepLastError keep;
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

bool trackedAs(const void* handle, Opened& held) {
    Guard guard;
    const auto found = opened.find(valueOf(handle));
    if (found == opened.end()) return false;
    held = found->second;
    return true;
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

// Rule at exit: every handle that a wrapped call returned was closed
// (CloseHandle function (handleapi.h); FindFirstFileW function (fileapi.h);
// RegOpenKeyExW function (winreg.h); SHELLEXECUTEINFOW structure
// (shellapi.h)).
void handlesAtExit() {
    for (const auto& [value, held] : opened)
        report(leakRule(held.kind), kindCall(held.kind),
               "handle " + hex(value) + " of " + held.what + " was never closed");
}

}  // namespace verifier
