// Breaks each rule the API verifier checks, one rule per switch, so that a
// test can prove each check fires (and fires alone).
//
//   misbehaving.exe [SWITCH...]
//
// The switches run in the order given. Unless --load-before-restriction comes
// first, the program restricts its DLL search to System32 at start, as the
// launcher does. ole32 and oleaut32 are loaded from System32 and looked up
// with GetProcAddress; ADVAPI32 and SHELL32 are imported (and, with the
// "looked-up" switches, looked up too), so both ways of reaching a call are
// exercised. Everything it opens lies in the working directory.
//
// Besides the rule-breaking switches (see kSwitches below):
//   --clean             does everything the others get wrong, the right way
//   --command-line      writes its command line, its own path and the
//                       last-error values a few wrapped calls leave to
//                       command_line.txt beside itself (UTF-16)
//   --exit CODE         exits with CODE (hexadecimal with 0x, else decimal)
// Arguments that do not start with "--" are ignored. Exit status 0
// otherwise; 3 for an unknown switch.
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

extern "C" {
// The MinGW runtime reads this variable at start. Zero stops it from expanding wildcards, so argv
// holds the arguments as they were passed. C linkage is needed for the runtime to find the name.
int _dowildcard = 0;
}

namespace {

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
    // The step through void (*)() keeps the compiler from warning about a cast between unlike
    // function types. A failed lookup comes out as a null pointer of the wanted type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The flag lets a bare name pass the DLL-BARE-NAME check. The load still counts as too early when
// the search has not been restricted.
HMODULE systemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The types come from the SDK declarations through decltype, which does not evaluate its operand.
// Naming the functions here therefore creates no import of ole32 or oleaut32.
struct Com {
    decltype(&::CoInitialize) initialize;
    decltype(&::CoInitializeEx) initializeEx;
    decltype(&::CoUninitialize) uninitialize;
    decltype(&::CoCreateInstance) createInstance;
    decltype(&::CoRegisterClassObject) registerClassObject;
    decltype(&::CoRevokeClassObject) revokeClassObject;
    decltype(&::CoWaitForMultipleHandles) waitForMultipleHandles;
    decltype(&::StringFromCLSID) stringFromClsid;
    decltype(&::CoTaskMemFree) taskMemFree;
    decltype(&::SysAllocString) sysAllocString;
    decltype(&::SysFreeString) sysFreeString;
};

const Com& com() {
    // Filled once, on the first call of com(), so that call is what loads both libraries; in a
    // normal run the search is restricted by then. The modules are not freed, which keeps the
    // stored pointers valid until exit.
    static Com table = [] {
        const HMODULE ole32 = systemLibrary(L"ole32.dll");
        const HMODULE oleaut32 = systemLibrary(L"oleaut32.dll");
        Com t;
        t.initialize = lookUp<decltype(t.initialize)>(ole32, "CoInitialize");
        t.initializeEx = lookUp<decltype(t.initializeEx)>(ole32, "CoInitializeEx");
        t.uninitialize = lookUp<decltype(t.uninitialize)>(ole32, "CoUninitialize");
        t.createInstance = lookUp<decltype(t.createInstance)>(ole32, "CoCreateInstance");
        t.registerClassObject =
            lookUp<decltype(t.registerClassObject)>(ole32, "CoRegisterClassObject");
        t.revokeClassObject = lookUp<decltype(t.revokeClassObject)>(ole32, "CoRevokeClassObject");
        t.waitForMultipleHandles =
            lookUp<decltype(t.waitForMultipleHandles)>(ole32, "CoWaitForMultipleHandles");
        t.stringFromClsid = lookUp<decltype(t.stringFromClsid)>(ole32, "StringFromCLSID");
        t.taskMemFree = lookUp<decltype(t.taskMemFree)>(ole32, "CoTaskMemFree");
        t.sysAllocString = lookUp<decltype(t.sysAllocString)>(oleaut32, "SysAllocString");
        t.sysFreeString = lookUp<decltype(t.sysFreeString)>(oleaut32, "SysFreeString");
        return t;
    }();
    return table;
}

// --- an in-process COM class of this program's own -------------------------

// {6B1F0C52-3D8E-4C57-9A4E-0D5B7E61A2C3}
const CLSID kOwnClass = {
    0x6b1f0c52, 0x3d8e, 0x4c57, {0x9a, 0x4e, 0x0d, 0x5b, 0x7e, 0x61, 0xa2, 0xc3}};

// Counts references but never deletes itself: the one instance is a global. A Release after COM
// has been shut down, as in interfaceKept, therefore still reaches a live object.
struct Counted : public IUnknown {
    LONG references = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!IsEqualIID(iid, IID_IUnknown)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        // The pointer handed out carries a reference of its own, which the receiver has to
        // release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&references); }
};

Counted ownObject;

// A global class object that COM may hold for as long as it likes. Its lifetime does not depend on
// references, so AddRef and Release return fixed values and QueryInterface counts nothing.
struct Factory : public IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        // Each creation hands out the same global object with one more reference, so the count
        // starts at 1 for the first caller.
        return ownObject.QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

// Creates this program's object through COM, on a thread in an apartment.
IUnknown* createOwnObject(DWORD& cookie) {
    // Zero tells the caller that there is nothing to revoke. The cookie can be set even when null
    // is returned, because registration may succeed and creation fail, so callers test it
    // separately from the object.
    cookie = 0;
    if (FAILED(com().registerClassObject(kOwnClass, &factory, CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
        return nullptr;
    void* object = nullptr;
    // COM finds the class object registered just above, so registration has to come first and the
    // thread must already be in an apartment.
    if (FAILED(
            com().createInstance(kOwnClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object)))
        object = nullptr;
    return static_cast<IUnknown*>(object);
}

// --- helpers ---------------------------------------------------------------

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    // The returned length leaves out the terminator, so the resize cuts the buffer to the bare
    // path. A failed call returns 0 and gives an empty string.
    path.resize(GetModuleFileNameW(nullptr, path.data(), 32768));
    return path;
}

const wchar_t kScratch[] = L"misbehaving_scratch.log";

// With a four-character suffix the result has 3 + 3 * 101 + 4 + 4 = 314 characters, above MAX_PATH
// (260). Each folder name has just 100, so the total length is what is wrong with the path, not a
// component.
std::wstring tooLongPath(const wchar_t* suffix) {
    std::wstring path = L"C:\\";
    for (int i = 0; i < 3; ++i) path += std::wstring(100, L'a' + i) + L"\\";
    return path + L"name" + suffix;
}

// Creates the file when it is missing. Full sharing lets a later switch open it again while a
// handle leaked by an earlier one is still open.
HANDLE openScratch(DWORD access) {
    return CreateFileW(kScratch, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED turnPosition() {
    OVERLAPPED position{};
    // Places the lock at offset 0x7FFFFFFF00000000, far past the data. Windows allows locks beyond
    // the end of a file, and one there does not block reads or writes of the content.
    position.OffsetHigh = 0x7FFFFFFF;
    return position;
}

void lockWriteUnlock(HANDLE file) {
    OVERLAPPED turn = turnPosition();
    // Fails at once instead of waiting when the byte is taken. The write and the unlock follow
    // only a granted lock, so a refused lock leads to no further checked calls.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn)) {
        DWORD written = 0;
        WriteFile(file, "line\n", 5, &written, nullptr);
        // The unlock must name exactly the range that was locked, so the position is built afresh
        // rather than reused after the lock call had it.
        turn = turnPosition();
        UnlockFileEx(file, 0, 1, 0, &turn);
    }
}

// The structure keeps bare pointers into file and parameters, so both must outlive its use.
// Callers pass a named string, not a temporary.
SHELLEXECUTEINFOW shellRequest(const std::wstring& file, const wchar_t* parameters) {
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    // SEE_MASK_NOCLOSEPROCESS returns a process handle that the caller must close.
    // SEE_MASK_NOASYNC finishes the launch before the call returns, and SEE_MASK_FLAG_NO_UI keeps
    // an error box from halting an unattended test.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    return info;
}

// Starts this program again through the shell (it ends at once) and waits for
// it in the apartment: the process handle is left to the caller.
HANDLE shellStartSelf() {
    const std::wstring self = ownPath();
    SHELLEXECUTEINFOW info = shellRequest(self, L"--exit 0");
    // The shell can succeed without starting a process, and then hProcess stays null from the
    // memset: there is nothing to wait for or close.
    if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return nullptr;
    DWORD index = 0;
    // This wait keeps serving COM calls in a single-threaded apartment, which a plain
    // WaitForSingleObject would not do.
    com().waitForMultipleHandles(0, INFINITE, 1, &info.hProcess, &index);
    return info.hProcess;
}

// Taking the open function as a pointer lets the same steps run through the imported address or
// one from GetProcAddress. offeredBytes is the buffer size claimed to the query, which may differ
// from the real one.
void readRegistryDefault(decltype(&::RegOpenKeyExW) open, DWORD offeredBytes, bool close) {
    HKEY key = nullptr;
    if (open(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // 520 characters are 1040 bytes. Callers that offer 1040 state the true size; offering 520
    // gives the character count where bytes are expected, half of the buffer.
    std::vector<wchar_t> value(520, L'\0');
    DWORD size = offeredBytes;
    RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
    if (close) RegCloseKey(key);
}

void restrictDllSearch() {
    using SetDefault = BOOL(WINAPI*)(DWORD);
    const auto setDefault =
        lookUp<SetDefault>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    // System32 alone is what the verifier accepts as a restriction. Adding the application
    // directory or the default directories would leave dllSearchRestricted false.
    if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// --- the switches ------------------------------------------------------------

void appendOnlyLock() {
    // The run trace's old open: appending only, then a lock for each write.
    const HANDLE file = openScratch(FILE_APPEND_DATA);
    if (file == INVALID_HANDLE_VALUE) return;
    // Append access alone has neither read-data nor write-data rights, so Windows refuses the
    // lock. The write and unlock are then skipped, leaving FILE-LOCK-ACCESS reported once, for
    // LockFileEx.
    lockWriteUnlock(file);
    CloseHandle(file);
}

void readWithoutAccess() {
    // GENERIC_WRITE is recorded as write-data and append-data rights, without the FILE_READ_DATA
    // that ReadFile needs. The result is ignored, since making the call is the point.
    const HANDLE file = openScratch(GENERIC_WRITE);
    char buffer[8];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
    CloseHandle(file);
}

void writeWithoutAccess() {
    const HANDLE file = openScratch(GENERIC_READ);
    DWORD written = 0;
    WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
}

void longPathCreate() {
    const HANDLE file = CreateFileW(tooLongPath(L".txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE is -1, the same value as the current process pseudo-handle. Closing it
    // would add a HANDLE-PSEUDO-CLOSED report.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void longPathLongName() {
    wchar_t buffer[MAX_PATH];
    GetLongPathNameW(tooLongPath(L".txt").c_str(), buffer, MAX_PATH);
}

void longPathLoad() {
    // The path is absolute, so flags of 0 do not trip the bare-name rule and its length remains
    // the one thing wrong.
    if (HMODULE module = LoadLibraryExW(tooLongPath(L".dll").c_str(), nullptr, 0))
        FreeLibrary(module);
}

void longPathShell() {
    // The apartment is entered and left correctly around the launch, so that the overlong path is
    // the only rule broken here.
    com().initializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = tooLongPath(L".exe");
    SHELLEXECUTEINFOW info = shellRequest(file, L"");
    if (ShellExecuteExW(&info) && info.hProcess != nullptr) CloseHandle(info.hProcess);
    com().uninitialize();
}

void closeTwice() {
    const HANDLE file = openScratch(GENERIC_READ);
    CloseHandle(file);
    // The first close moved the value from the open to the closed handles. Nothing may open a
    // handle between the two calls: if the value were handed out again, the verifier would find it
    // live and forget it instead of reporting.
    CloseHandle(file);
}

void closePseudo() { CloseHandle(GetCurrentProcess()); }

void useAfterClose() {
    const HANDLE file = openScratch(GENERIC_READ);
    CloseHandle(file);
    // As in closeTwice, the value must not be reused before this call. GetFileType is a harmless
    // query whose wrapper checks for a closed handle and nothing else.
    GetFileType(file);
}

// The handle is dropped on purpose. It stays among the open ones until handlesAtExit reports it.
void leakFile() { openScratch(GENERIC_READ); }

void leakSearch() {
    WIN32_FIND_DATAW found;
    FindFirstFileW(L"*", &found);
}

void waitOwnProcess() {
    const HANDLE self =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    if (self == nullptr) return;
    // A process handle is signalled when the process ends, so waiting for oneself without a limit
    // would never return. The zero timeout makes the call without hanging.
    WaitForSingleObject(self, 0);
    CloseHandle(self);
}

void waitPseudo() { WaitForSingleObject(GetCurrentThread(), 0); }

void staWait() {
    com().initialize(nullptr);
    // The event is created already signalled, so the unlimited wait below returns at once. What
    // matters is that it is a plain wait on a single-threaded apartment thread.
    const HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    com().uninitialize();
}

void comUnbalanced() { com().initialize(nullptr); }

// COM counts initializations per thread, so this call is one too many only when none is
// outstanding. Run after --com-unbalanced, it would balance that switch instead.
void comExtraUninitialize() { com().uninitialize(); }

void comWithoutInitialize() {
    void* object = nullptr;
    // Without an apartment the call fails and object stays null, so there is nothing to release.
    // An earlier switch that left COM initialized would change that.
    com().createInstance(kOwnClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
}

void interfaceKept() {
    com().initialize(nullptr);
    DWORD cookie = 0;
    IUnknown* object = createOwnObject(cookie);
    if (cookie != 0) com().revokeClassObject(cookie);
    // Leaving COM before the Release below is the breach. The class object is revoked first, so
    // the interface is all that is kept too long.
    com().uninitialize();
    if (object != nullptr) object->Release();
}

void clsidTextFreedAsSystemString() {
    LPOLESTR text = nullptr;
    // StringFromCLSID allocates with the COM task allocator, so its text belongs to CoTaskMemFree;
    // SysFreeString is the partner of SysAllocString. The next function makes the opposite mix.
    if (SUCCEEDED(com().stringFromClsid(kOwnClass, &text)))
        com().sysFreeString(reinterpret_cast<BSTR>(text));
}

void systemStringFreedAsTaskMemory() {
    if (BSTR text = com().sysAllocString(L"text")) com().taskMemFree(text);
}

void systemStringKept() { com().sysAllocString(L"text"); }

// Through a DLL of the program's own (misbehaving_helper.dll, beside it).
void ownDllClosesPseudo() {
    std::wstring path = ownPath();
    // Keeps everything up to the last backslash: C:\\t\\misbehaving.exe becomes
    // C:\\t\\misbehaving_helper.dll. The full path satisfies the bare-name rule, and since the
    // verifier wraps the imports of modules outside the Windows directory, calls made inside the
    // helper are checked too.
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"misbehaving_helper.dll";
    const HMODULE helper = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (helper == nullptr) return;
    if (const auto close = lookUp<void (*)()>(helper, "closeCurrentProcess")) close();
    FreeLibrary(helper);
}

void bareNameLoad() {
    // LoadLibraryW takes no flags, so it cannot name the System32 search. The rule fires even
    // though the process-wide restriction is already in force.
    if (HMODULE module = LoadLibraryW(L"oleaut32.dll")) FreeLibrary(module);
}

void loadBeforeRestriction() {
    // The load itself names System32, which leaves the missing restriction as the one breach. It
    // depends on wmain having skipped restrictDllSearch.
    if (HMODULE module = systemLibrary(L"oleaut32.dll")) FreeLibrary(module);
}

void leakKey() { readRegistryDefault(&RegOpenKeyExW, 1040, false); }

void leakKeyLookedUp() {
    // The module is kept loaded so that the looked-up address stays valid. The verifier's
    // GetProcAddress can return its wrapper, so a key opened this way is tracked like one opened
    // through the import.
    const HMODULE advapi32 = systemLibrary(L"advapi32.dll");
    const auto open = lookUp<decltype(&::RegOpenKeyExW)>(advapi32, "RegOpenKeyExW");
    if (open != nullptr) readRegistryDefault(open, 1040, false);
}

void valueSizeInCharacters() { readRegistryDefault(&RegOpenKeyExW, 520, true); }

void shellWrongSize() {
    com().initializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = L"no_such_installer.exe";
    SHELLEXECUTEINFOW info = shellRequest(file, L"");
    // Four bytes short of the real structure. The named file is not meant to exist, so nothing
    // starts even if the size is accepted.
    info.cbSize = sizeof(info) - 4;
    ShellExecuteExW(&info);
    com().uninitialize();
}

void shellProcessKept() {
    com().initializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The child has already ended when this returns; the dropped process handle is what remains
    // open.
    shellStartSelf();
    com().uninitialize();
}

void shellWithoutCom() {
    const std::wstring self = ownPath();
    SHELLEXECUTEINFOW info = shellRequest(self, L"--exit 0");
    if (ShellExecuteExW(&info) && info.hProcess != nullptr) {
        // The thread has entered no apartment here, so a plain wait is in order and the missing
        // COM initialization stands alone.
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }
}

// Everything above, the way the rules ask.
void clean() {
    // Read-data access satisfies the lock and read rules, and append-data access the write rule,
    // so one handle serves all three.
    HANDLE file = openScratch(FILE_READ_DATA | FILE_APPEND_DATA);
    if (file != INVALID_HANDLE_VALUE) {
        lockWriteUnlock(file);
        char buffer[8];
        DWORD read = 0;
        ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
        CloseHandle(file);
    }
    readRegistryDefault(&RegOpenKeyExW, 1040, true);
    if (HMODULE module = systemLibrary(L"shell32.dll")) FreeLibrary(module);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(L"*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        while (FindNextFileW(search, &found)) {
        }
        FindClose(search);
    }

    com().initializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    LPOLESTR text = nullptr;
    if (SUCCEEDED(com().stringFromClsid(kOwnClass, &text))) com().taskMemFree(text);
    if (BSTR string = com().sysAllocString(L"text")) com().sysFreeString(string);
    DWORD cookie = 0;
    if (IUnknown* object = createOwnObject(cookie)) {
        // The object arrives with one reference. The count goes 1, 2, 1, 0, so nothing is held
        // when COM is left.
        object->AddRef();
        object->Release();
        object->Release();
    }
    // Stands outside the block above because registration can succeed when creation fails.
    if (cookie != 0) com().revokeClassObject(cookie);
    if (HANDLE process = shellStartSelf()) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
    }
    const HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    DWORD index = 0;
    com().waitForMultipleHandles(0, INFINITE, 1, const_cast<HANDLE*>(&ready), &index);
    CloseHandle(ready);
    com().uninitialize();
}

// What a few calls leave in the last-error value, failing and succeeding,
// each after a marker value: a call that leaves it alone shows the marker.
std::wstring lastErrors() {
    std::wstring values;
    // The call under test is the argument, so it has finished before the last error is read. A
    // missing file gives "1:2 ", and a call that leaves the value alone shows the marker as 4660.
    // The marker is then set again for the next call.
    const auto note = [&values](long long result) {
        values += std::to_wstring(result) + L":" + std::to_wstring(GetLastError()) + L" ";
        SetLastError(0x1234);
    };
    SetLastError(0x1234);
    note(CreateFileW(L"no_such_file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE);
    const HANDLE own = CreateFileW(ownPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    note(own != INVALID_HANDLE_VALUE);
    note(GetFileType(own));
    char byte = 0;
    DWORD read = 0;
    note(ReadFile(own, &byte, 1, &read, nullptr));
    note(CloseHandle(own));
    note(LoadLibraryExW(L"no_such_library.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr);
    wchar_t buffer[MAX_PATH];
    note(GetLongPathNameW(L"C:\\no_such_folder\\file.txt", buffer, MAX_PATH));
    HKEY key = nullptr;
    // Registry calls return their error code instead of leaving it in the last-error value, so
    // here the first number of the pair carries the failure.
    note(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"no_such_key_here", 0, KEY_READ, &key));
    note(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "NoSuchFunction") != nullptr);
    return values;
}

void writeCommandLine() {
    std::wstring path = ownPath();
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"command_line.txt";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring text =
        std::wstring(GetCommandLineW()) + L"\n" + ownPath() + L"\n" + lastErrors() + L"\n";
    DWORD written = 0;
    // The size is in bytes, two per character on Windows. The text is written as it lies in
    // memory, without a byte order mark.
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
              nullptr);
    CloseHandle(file);
}

struct Switch {
    const wchar_t* name;
    void (*run)();
};

// Names are matched whole. --exit is not listed because it takes a value, which these functions
// cannot receive; wmain handles it.
const Switch kSwitches[] = {
    {L"--append-only-lock", appendOnlyLock},
    {L"--read-without-access", readWithoutAccess},
    {L"--write-without-access", writeWithoutAccess},
    {L"--long-path-create", longPathCreate},
    {L"--long-path-long-name", longPathLongName},
    {L"--long-path-load", longPathLoad},
    {L"--long-path-shell", longPathShell},
    {L"--close-twice", closeTwice},
    {L"--close-pseudo", closePseudo},
    {L"--use-after-close", useAfterClose},
    {L"--leak-file", leakFile},
    {L"--leak-search", leakSearch},
    {L"--wait-own-process", waitOwnProcess},
    {L"--wait-pseudo", waitPseudo},
    {L"--sta-wait", staWait},
    {L"--com-unbalanced", comUnbalanced},
    {L"--com-extra-uninitialize", comExtraUninitialize},
    {L"--com-without-initialize", comWithoutInitialize},
    {L"--interface-kept", interfaceKept},
    {L"--clsid-text-as-system-string", clsidTextFreedAsSystemString},
    {L"--system-string-as-task-memory", systemStringFreedAsTaskMemory},
    {L"--system-string-kept", systemStringKept},
    {L"--own-dll-closes-pseudo", ownDllClosesPseudo},
    {L"--bare-name-load", bareNameLoad},
    {L"--load-before-restriction", loadBeforeRestriction},
    {L"--leak-key", leakKey},
    {L"--leak-key-looked-up", leakKeyLookedUp},
    {L"--value-size-in-characters", valueSizeInCharacters},
    {L"--shell-wrong-size", shellWrongSize},
    {L"--shell-process-kept", shellProcessKept},
    {L"--shell-without-com", shellWithoutCom},
    {L"--clean", clean},
    {L"--command-line", writeCommandLine},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Only the first argument is looked at. Anywhere else, --load-before-restriction would run
    // after the restriction and break nothing. When it does come first, the search stays
    // unrestricted for the switches after it too.
    if (argc < 2 || std::wcscmp(argv[1], L"--load-before-restriction") != 0) restrictDllSearch();
    for (int i = 1; i < argc; ++i) {
        // Ends the process on the spot, so later switches do not run. Base 0 lets the prefix
        // choose the base: 0x10 gives 16, 10 gives 10. Without a value after it, --exit falls
        // through to the table and counts as unknown.
        if (std::wcscmp(argv[i], L"--exit") == 0 && i + 1 < argc)
            ExitProcess(static_cast<UINT>(std::wcstoul(argv[i + 1], nullptr, 0)));
        if (std::wcsncmp(argv[i], L"--", 2) != 0) continue;
        const Switch* found = nullptr;
        for (const Switch& candidate : kSwitches)
            if (std::wcscmp(candidate.name, argv[i]) == 0) found = &candidate;
        // Arguments are resolved one at a time, so the switches before an unknown one have already
        // run.
        if (found == nullptr) {
            std::fprintf(stderr, "misbehaving.exe: unknown switch %ls\n", argv[i]);
            return 3;
        }
        found->run();
    }
    return 0;
}
