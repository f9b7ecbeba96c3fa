// A DLL of misbehaving.exe's own, loaded at run time from beside it: the
// calls the program makes through it must be checked as its own.
#include <windows.h>

extern "C" __declspec(dllexport) void closeCurrentProcess() { CloseHandle(GetCurrentProcess()); }
