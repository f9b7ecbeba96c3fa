// The rules DLL's log and its one lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace verifier {

// Opens the log named by the starter; false when there is none.
bool openRuleLog(const wchar_t* path);

// Appends "RULE call: detail" as one line, at once, so that a program that
// hangs or is ended still leaves every line up to that point; a line already
// written is not written again.
void report(const char* rule, const char* call, const std::string& detail);

std::string utf8(const wchar_t* text);
std::string hex(std::uintptr_t value);

// Every table of the DLL is guarded by one lock. At process exit the other
// threads are gone, possibly holding it: the exit checks then run without it.
void initialiseLock();
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool entered_;
};
void lockNoMore();

// Keeps the thread's last-error value across the checks around a call, so
// that the program sees the value the wrapped call itself left.
class KeepLastError {
public:
    KeepLastError() : error_(GetLastError()) {}
    ~KeepLastError() { SetLastError(error_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD error_;
};

}  // namespace verifier
