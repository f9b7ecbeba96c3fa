// The file rules: a file handle is read, written and locked only with the
// access those calls need; and the handle rules' checks on every call that
// takes a file or search handle.
#include <string>

#include "e2e/verifier/rule_families.h"
#include "e2e/verifier/rule_log.h"

namespace verifier {
namespace {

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
    Opened held;
    if (!trackedAs(file, held) || held.kind != Kind::file) return;
    if ((held.access & needed) != 0) return;
    report(rule, call,
           "handle " + hex(valueOf(file)) + " of " + held.what + " was opened with " +
               hex(held.access) + " data rights, without " + wanted);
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

}  // namespace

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
    checkUse(file, "GetFileType");
    return real_GetFileType(file);
}

BOOL WINAPI wrap_GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    checkUse(file, "GetFileInformationByHandle");
    return real_GetFileInformationByHandle(file, information);
}

DWORD WINAPI wrap_GetFileSize(HANDLE file, LPDWORD high) {
    checkUse(file, "GetFileSize");
    return real_GetFileSize(file, high);
}

BOOL WINAPI wrap_GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    checkUse(file, "GetFileSizeEx");
    return real_GetFileSizeEx(file, size);
}

DWORD WINAPI wrap_SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    checkUse(file, "SetFilePointer");
    return real_SetFilePointer(file, distance, high, method);
}

BOOL WINAPI wrap_SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                  DWORD method) {
    checkUse(file, "SetFilePointerEx");
    return real_SetFilePointerEx(file, distance, position, method);
}

BOOL WINAPI wrap_FlushFileBuffers(HANDLE file) {
    checkUse(file, "FlushFileBuffers");
    return real_FlushFileBuffers(file);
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
    checkUse(search, "FindNextFileW");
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

}  // namespace verifier
