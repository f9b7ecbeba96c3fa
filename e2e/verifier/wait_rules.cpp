// The wait rules: a wait can end (it waits on neither a pseudo-handle nor the
// waiting program's own process), and a thread in a single-threaded apartment
// does not wait without a time limit and without dispatching.
#include <string>

#include "e2e/verifier/rule_families.h"
#include "e2e/verifier/rule_log.h"

namespace verifier {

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

namespace {

void checkWait(const HANDLE* handles, DWORD count, DWORD milliseconds, const char* call) {
    KeepLastError keep;
    for (DWORD i = 0; handles != nullptr && i < count; ++i) checkWaitTarget(handles[i], call);
    if (milliseconds != INFINITE) return;
    if (inSingleThreadedApartment())
        report("WAIT-STA-BLOCKING", call,
               "waits without a time limit on a thread in a single-threaded apartment, "
               "dispatching no messages (CoWaitForMultipleHandles or a message loop is needed)");
}

}  // namespace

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
    checkUse(process, "GetExitCodeProcess");
    return real_GetExitCodeProcess(process, code);
}

DWORD WINAPI wrap_GetProcessId(HANDLE process) {
    checkUse(process, "GetProcessId");
    return real_GetProcessId(process);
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

}  // namespace verifier
