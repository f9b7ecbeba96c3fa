// The least a launcher can do: one shell request with the launcher's own
// record (verb "open", fMask 0x540, nShow 1), a wait, and the installer's exit
// code. Arguments: installer path, argument string, working directory, and
// optionally "com" to load ole32.dll and enter and leave a COM apartment first,
// as the launcher's default route does before it falls back to the shell.
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
#include <stdlib.h>

_Static_assert((SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI) == 0x540,
               "the launcher's request flags");

typedef HRESULT(WINAPI* CoInitializeFunction)(void*);
typedef void(WINAPI* CoUninitializeFunction)(void);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    if (__argc < 4) return 1;

    if (__argc > 4 && lstrcmpW(__wargv[4], L"com") == 0) {
        HMODULE ole32 = LoadLibraryW(L"ole32.dll");
        if (ole32 == NULL) return 1;
        const CoInitializeFunction coInitialize =
            (CoInitializeFunction)(void (*)(void))GetProcAddress(ole32, "CoInitialize");
        const CoUninitializeFunction coUninitialize =
            (CoUninitializeFunction)(void (*)(void))GetProcAddress(ole32, "CoUninitialize");
        if (coInitialize == NULL || coUninitialize == NULL) return 1;
        if (SUCCEEDED(coInitialize(NULL))) coUninitialize();
    }

    SHELLEXECUTEINFOW request = {0};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = __wargv[1];
    request.lpParameters = __wargv[2];
    request.lpDirectory = __wargv[3];
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&request)) return 1;

    DWORD exitCode = 1;
    if (request.hProcess != NULL) {
        WaitForSingleObject(request.hProcess, INFINITE);
        if (!GetExitCodeProcess(request.hProcess, &exitCode)) exitCode = 1;
        CloseHandle(request.hProcess);
    }
    return (int)exitCode;
}
