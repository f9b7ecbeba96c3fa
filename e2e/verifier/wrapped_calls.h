// The calls the rules DLL wraps: each wrapper checks the rules that belong to
// its call, forwards the call with its exact arguments, and leaves the
// thread's last-error value as the call left it.
#pragma once

#include <windows.h>

namespace verifier {

struct WrappedCall {
    const char* name;
    void* wrapper;
    // The system's own function, filled from the import table or from
    // GetProcAddress, whichever meets it first.
    void** real;
};

// The wrapped call of that name, or null. Names are matched whatever module
// exports them, so a call that moves between system DLLs stays wrapped.
const WrappedCall* findWrappedCall(const char* name);

// Points the import table of MODULE at the wrappers (attach.cpp).
void wrapImportsOf(HMODULE module);

// The checks that can only be made when a thread or the process ends.
void threadEnding();
void processEnding();

}  // namespace verifier
