#include "e2e/verifier/rule_log.h"

#include <set>

namespace verifier {
namespace {

HANDLE logFile = INVALID_HANDLE_VALUE;
// Lines already written: a rule broken the same way again (each write of a
// trace, say) is not repeated.
std::set<std::string>* written = nullptr;
CRITICAL_SECTION lock;
volatile LONG locking = 0;

}  // namespace

bool openRuleLog(const wchar_t* path) {
    // Appending only: WriteFile needs no more, and nothing here locks it.
    logFile = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return logFile != INVALID_HANDLE_VALUE;
}

void report(const char* rule, const char* call, const std::string& detail) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    Guard guard;
    std::string line = rule;
    line += ' ';
    line += call;
    line += ": ";
    line += detail;
    line += '\n';
    if (written == nullptr) written = new std::set<std::string>;
    if (!written->insert(line).second) return;
    DWORD count = 0;
    WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &count, nullptr);
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

std::string hex(std::uintptr_t value) {
    char text[16] = "0x";
    for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
    text[10] = '\0';
    return text;
}

void initialiseLock() {
    InitializeCriticalSection(&lock);
    locking = 1;
}

void lockNoMore() { locking = 0; }

Guard::Guard() : entered_(locking != 0) {
    if (entered_) EnterCriticalSection(&lock);
}

Guard::~Guard() {
    if (entered_) LeaveCriticalSection(&lock);
}

}  // namespace verifier
