// What api_verifier.exe hands the rules DLL in the program it starts: a named
// file mapping, one per started process, that the DLL reads while it attaches.
// Nothing goes through the program's environment or command line, so the
// program sees exactly what it would see when started on its own.
#pragma once

#include <windows.h>

namespace verifier {

constexpr DWORD kLongestPath = 32768;

struct SharedConfig {
    // Set by the DLL once it has attached and wrapped the program's calls.
    volatile LONG attached;
    // The log file, created empty by the starter before the program runs.
    wchar_t logPath[kLongestPath];
};

// The mapping's name for the process with the given id.
inline void configName(DWORD processId, wchar_t (&name)[64]) {
    const wchar_t prefix[] = L"Local\\api_verifier_config_";
    int length = 0;
    for (; prefix[length] != L'\0'; ++length) name[length] = prefix[length];
    wchar_t digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + processId % 10);
        processId /= 10;
    } while (processId != 0);
    while (count > 0) name[length++] = digits[--count];
    name[length] = L'\0';
}

}  // namespace verifier
