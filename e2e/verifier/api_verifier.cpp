// Runs a program with its Windows calls checked against the documented rules.
//
//   api_verifier.exe --log LOGFILE PROGRAM [ARGUMENTS...]
//
// Starts PROGRAM suspended, makes its first instruction load api_rules.dll
// (beside this program), which wraps the calls the program imports and looks
// up, and resumes it. The program's command line is this program's raw
// command line from the first character of the PROGRAM token on, unchanged;
// it inherits the environment, the working directory and the standard
// handles. Exits with the program's full exit code.
//
// LOGFILE is created empty before the program starts; the DLL appends one
// line per broken rule ("RULE-ID call: detail"; lines starting "ADVISORY"
// report without failing). When the verifier itself cannot do its part, it
// writes a "VERIFIER-..." line there and says why on standard error, so that
// a run it could not check never passes as clean. Exit statuses of its own:
// 3 for bad arguments, 2 when the program cannot be started.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "e2e/fixtures/fixture_support.h"
#include "e2e/verifier/verifier_config.h"

extern "C" {
int _dowildcard = 0;
}

namespace {

// The verifier's own tokens hold no quotes unless the log path does, and then
// the same rule skips it whole.
using fixture::afterTokens;

std::wstring fullPath(const wchar_t* path) {
    std::wstring full(verifier::kLongestPath, L'\0');
    const DWORD length = GetFullPathNameW(path, verifier::kLongestPath, full.data(), nullptr);
    if (length == 0 || length >= verifier::kLongestPath) return path;
    full.resize(length);
    return full;
}

std::wstring besideThisProgram(const wchar_t* name) {
    std::wstring own(verifier::kLongestPath, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), verifier::kLongestPath);
    own.resize(length);
    const std::size_t slash = own.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : own.substr(0, slash + 1)) + name;
}

void appendToLog(const std::wstring& log, const char* line) {
    const HANDLE file =
        CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    CloseHandle(file);
}

void verifierProblem(const std::wstring& log, const char* what, DWORD error) {
    char line[256];
    std::snprintf(line, sizeof(line), "VERIFIER-ATTACH api_verifier: %s (error %lu)\n", what,
                  static_cast<unsigned long>(error));
    appendToLog(log, line);
    std::fputs(line, stderr);
}

bool readRemote(HANDLE process, std::uintptr_t address, void* buffer, std::size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, reinterpret_cast<const void*>(address), buffer, size,
                             &read) &&
           read == size;
}

bool writeRemote(HANDLE process, std::uintptr_t address, const void* buffer, std::size_t size) {
    SIZE_T written = 0;
    return WriteProcessMemory(process, reinterpret_cast<void*>(address), buffer, size, &written) &&
           written == size;
}

// The started program's image base, from its process environment block.
bool imageBaseOf(HANDLE process, std::uintptr_t& base) {
    using Query = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
    if (query == nullptr) return false;
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) < 0) return false;
    // ImageBaseAddress sits two pointers into the block.
    std::uint32_t imageBase = 0;
    if (!readRemote(process, reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress) + 8, &imageBase,
                    sizeof(imageBase)))
        return false;
    base = imageBase;
    return base != 0;
}

// A growing piece of 32-bit machine code.
struct Code {
    unsigned char bytes[256];
    std::size_t size = 0;
    void byte(unsigned b) { bytes[size++] = static_cast<unsigned char>(b); }
    void dword(std::uint32_t value) {
        std::memcpy(bytes + size, &value, 4);
        size += 4;
    }
    void pushImmediate(std::uint32_t value) {
        byte(0x68);
        dword(value);
    }
    void callAbsolute(const void* function) {
        byte(0xB8);  // mov eax, function
        dword(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(function)));
        byte(0xFF);  // call eax
        byte(0xD0);
    }
};

// Makes the program's entry point load the DLL first: the entry's first five
// bytes become a jump to a stub that loads the DLL, puts the five bytes back
// and goes on at the entry, with every register and the stack as they were.
// The loader has run by then (imports bound, TLS callbacks done), and the
// program has run none of its own code.
bool loadAtEntry(HANDLE process, const std::wstring& dll) {
    std::uintptr_t base = 0;
    if (!imageBaseOf(process, base)) return false;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!readRemote(process, base, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !readRemote(process, base + dos.e_lfanew, &nt, sizeof(nt)) ||
        nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.AddressOfEntryPoint == 0)
        return false;
    const std::uint32_t entry =
        static_cast<std::uint32_t>(base) + nt.OptionalHeader.AddressOfEntryPoint;

    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const void* loadLibrary =
        reinterpret_cast<const void*>(GetProcAddress(kernel32, "LoadLibraryW"));
    const void* protect = reinterpret_cast<const void*>(GetProcAddress(kernel32, "VirtualProtect"));
    const void* flush =
        reinterpret_cast<const void*>(GetProcAddress(kernel32, "FlushInstructionCache"));
    if (loadLibrary == nullptr || protect == nullptr || flush == nullptr) return false;

    // Layout of the block: code, the saved bytes, two protection words, the
    // DLL's path.
    constexpr std::uint32_t kSaved = 0x200, kOld = 0x208, kOlder = 0x20C, kPath = 0x210;
    const std::size_t blockSize = kPath + (dll.size() + 1) * sizeof(wchar_t);
    void* remote = VirtualAllocEx(process, nullptr, blockSize, MEM_COMMIT | MEM_RESERVE,
                                  PAGE_EXECUTE_READWRITE);
    if (remote == nullptr) return false;
    const std::uint32_t block =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(remote));

    unsigned char saved[5];
    if (!readRemote(process, entry, saved, sizeof(saved))) return false;

    Code code;
    code.byte(0x60);  // pushad
    code.byte(0x9C);  // pushfd
    code.pushImmediate(block + kPath);
    code.callAbsolute(loadLibrary);
    // VirtualProtect(entry, 5, PAGE_EXECUTE_READWRITE, &old)
    code.pushImmediate(block + kOld);
    code.byte(0x6A);
    code.byte(PAGE_EXECUTE_READWRITE);
    code.byte(0x6A);
    code.byte(5);
    code.pushImmediate(entry);
    code.callAbsolute(protect);
    code.byte(0xBE);  // mov esi, saved
    code.dword(block + kSaved);
    code.byte(0xBF);  // mov edi, entry
    code.dword(entry);
    code.byte(0xB9);  // mov ecx, 5
    code.dword(5);
    code.byte(0xFC);  // cld
    code.byte(0xF3);  // rep movsb
    code.byte(0xA4);
    // VirtualProtect(entry, 5, old, &older)
    code.pushImmediate(block + kOlder);
    code.byte(0xFF);  // push dword [old]
    code.byte(0x35);
    code.dword(block + kOld);
    code.byte(0x6A);
    code.byte(5);
    code.pushImmediate(entry);
    code.callAbsolute(protect);
    // FlushInstructionCache(current process, entry, 5)
    code.byte(0x6A);
    code.byte(5);
    code.pushImmediate(entry);
    code.byte(0x6A);
    code.byte(0xFF);
    code.callAbsolute(flush);
    code.byte(0x9D);  // popfd
    code.byte(0x61);  // popad
    code.pushImmediate(entry);
    code.byte(0xC3);  // ret: on to the entry

    if (!writeRemote(process, block, code.bytes, code.size) ||
        !writeRemote(process, block + kSaved, saved, sizeof(saved)) ||
        !writeRemote(process, block + kPath, dll.c_str(), (dll.size() + 1) * sizeof(wchar_t)))
        return false;

    unsigned char jump[5] = {0xE9};
    const std::uint32_t relative = block - (entry + 5);
    std::memcpy(jump + 1, &relative, 4);
    DWORD old = 0;
    if (!VirtualProtectEx(process, reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry)), 5,
                          PAGE_EXECUTE_READWRITE, &old))
        return false;
    const bool patched = writeRemote(process, entry, jump, sizeof(jump));
    DWORD ignored = 0;
    VirtualProtectEx(process, reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry)), 5, old,
                     &ignored);
    FlushInstructionCache(process, reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry)), 5);
    return patched;
}

// The named block the DLL reads when it attaches; closed when the program
// has ended.
struct ConfigBlock {
    HANDLE mapping = nullptr;
    verifier::SharedConfig* view = nullptr;
    ~ConfigBlock() {
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
    }
};

bool shareConfig(DWORD processId, const std::wstring& log, ConfigBlock& block) {
    wchar_t name[64];
    verifier::configName(processId, name);
    block.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(verifier::SharedConfig), name);
    if (block.mapping == nullptr) return false;
    block.view = static_cast<verifier::SharedConfig*>(
        MapViewOfFile(block.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(verifier::SharedConfig)));
    if (block.view == nullptr || log.size() >= verifier::kLongestPath) return false;
    block.view->attached = 0;
    std::wmemcpy(block.view->logPath, log.c_str(), log.size() + 1);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || std::wcscmp(argv[1], L"--log") != 0) {
        std::fputs("usage: api_verifier.exe --log LOGFILE PROGRAM [ARGUMENTS...]\n", stderr);
        return 3;
    }
    const std::wstring log = fullPath(argv[2]);
    const HANDLE created = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "api_verifier: cannot create the log (error %lu)\n", GetLastError());
        return 3;
    }
    CloseHandle(created);
    std::wstring childCommandLine = afterTokens(GetCommandLineW(), 3);
    const std::wstring dll = besideThisProgram(L"api_rules.dll");

    // The program gets the start-up block this program got, with the same
    // standard handles.
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    startup.cb = sizeof(startup);
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    startup.dwFlags |= STARTF_USESTDHANDLES;
    const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* slots[3] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    for (int i = 0; i < 3; ++i) {
        *slots[i] = GetStdHandle(standard[i]);
        if (*slots[i] != nullptr && *slots[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(*slots[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    if (!CreateProcessW(argv[3], childCommandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        verifierProblem(log, "the program did not start", error);
        return 2;
    }
    ConfigBlock config;
    if (!shareConfig(process.dwProcessId, log, config) || !loadAtEntry(process.hProcess, dll)) {
        // Run it anyway, unchecked, so that the caller still gets its outcome;
        // the log line fails the run.
        verifierProblem(log, "cannot attach the rules DLL", GetLastError());
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    if (config.view != nullptr && config.view->attached == 0)
        verifierProblem(log, "the rules DLL never attached: no call was checked", 0);
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(exitCode);
}
