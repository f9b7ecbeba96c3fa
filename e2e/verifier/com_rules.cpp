// The COM rules: COM is called only on a thread that has initialised it,
// each initialisation is balanced, every interface pointer is released before
// the last uninitialisation, and each COM string is freed the way it was
// allocated.
#include <map>
#include <set>
#include <string>

#include "e2e/verifier/rule_families.h"
#include "e2e/verifier/rule_log.h"
#include "e2e/verifier/wrapped_calls.h"

namespace verifier {
namespace {

struct ComThread {
    int initialisations = 0;
    bool singleThreaded = false;
};

struct Interface {
    DWORD thread;
    long references;
};

using AddRefFunction = ULONG(STDMETHODCALLTYPE*)(IUnknown*);
struct OriginalSlots {
    AddRefFunction addRef;
    AddRefFunction release;
};

std::map<DWORD, ComThread>& comThreads = lasting<std::map<DWORD, ComThread>>();
int multiThreadedApartments = 0;
std::map<void*, Interface>& interfaces = lasting<std::map<void*, Interface>>();
std::map<void*, OriginalSlots>& patchedTables = lasting<std::map<void*, OriginalSlots>>();
std::set<void*>& clsidTexts = lasting<std::set<void*>>();
std::set<void*>& systemStrings = lasting<std::set<void*>>();

ComThread& thisComThread() { return comThreads[GetCurrentThreadId()]; }

}  // namespace

bool threadHasCom() {
    Guard guard;
    return thisComThread().initialisations > 0 || multiThreadedApartments > 0;
}

// Rule (CoInitializeEx function (combaseapi.h); CoCreateInstance function
// (combaseapi.h)): a thread calls COM only after it has initialised COM
// (else CO_E_NOTINITIALIZED).
void checkComThread(const char* call) {
    if (!threadHasCom())
        report("COM-NO-APARTMENT", call, "called on a thread that has not initialised COM");
}

bool inSingleThreadedApartment() {
    Guard guard;
    const ComThread& thread = thisComThread();
    return thread.initialisations > 0 && thread.singleThreaded;
}

namespace {

void initialised(HRESULT result, bool singleThreaded) {
    if (result != S_OK && result != S_FALSE) return;
    Guard guard;
    ComThread& thread = thisComThread();
    if (thread.initialisations++ == 0) thread.singleThreaded = singleThreaded;
    if (!singleThreaded) ++multiThreadedApartments;
}

ULONG STDMETHODCALLTYPE wrapAddRef(IUnknown* self);
ULONG STDMETHODCALLTYPE wrapRelease(IUnknown* self);

// Points slots 1 and 2 (AddRef, Release) of the object's method table at the
// wrappers, once per table; every object sharing the table goes through them
// and on to the original slots.
bool patchTable(void** table) {
    if (patchedTables.count(table) != 0) return true;
    MEMORY_BASIC_INFORMATION memory;
    if (VirtualQuery(table + 1, &memory, sizeof(memory)) == 0) return false;
    const DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD writable = (memory.Protect & executable) ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
    DWORD old = 0;
    if (!VirtualProtect(table + 1, 2 * sizeof(void*), writable, &old)) return false;
    patchedTables[table] = OriginalSlots{reinterpret_cast<AddRefFunction>(table[1]),
                                         reinterpret_cast<AddRefFunction>(table[2])};
    table[1] = reinterpret_cast<void*>(&wrapAddRef);
    table[2] = reinterpret_cast<void*>(&wrapRelease);
    DWORD ignored = 0;
    VirtualProtect(table + 1, 2 * sizeof(void*), old, &ignored);
    return true;
}

// An interface pointer that COM handed the program: its reference is the
// program's to release before the thread leaves COM.
void trackInterface(void* object) {
    if (object == nullptr) return;
    Guard guard;
    void** table = *static_cast<void***>(object);
    if (!patchTable(table)) return;
    auto found = interfaces.find(object);
    if (found == interfaces.end())
        interfaces[object] = Interface{GetCurrentThreadId(), 1};
    else
        ++found->second.references;
}

OriginalSlots originalSlotsOf(IUnknown* self) {
    Guard guard;
    return patchedTables[*reinterpret_cast<void***>(self)];
}

ULONG STDMETHODCALLTYPE wrapAddRef(IUnknown* self) {
    const OriginalSlots slots = originalSlotsOf(self);
    const ULONG count = slots.addRef(self);
    Guard guard;
    auto found = interfaces.find(self);
    if (found != interfaces.end()) ++found->second.references;
    return count;
}

ULONG STDMETHODCALLTYPE wrapRelease(IUnknown* self) {
    const OriginalSlots slots = originalSlotsOf(self);
    {
        Guard guard;
        auto found = interfaces.find(self);
        if (found != interfaces.end() && --found->second.references <= 0) interfaces.erase(found);
    }
    return slots.release(self);
}

// Rules (CoUninitialize function (combaseapi.h); CoInitializeEx function
// (combaseapi.h)): each successful CoInitialize(Ex) is balanced by exactly one
// CoUninitialize on the same thread; and every interface pointer is released
// before the last CoUninitialize, which unloads what COM loaded for it.
void beforeUninitialise() {
    Guard guard;
    ComThread& thread = thisComThread();
    if (thread.initialisations == 0) {
        report("COM-UNBALANCED", "CoUninitialize",
               "no successful CoInitialize left to balance on this thread");
        return;
    }
    if (!thread.singleThreaded) --multiThreadedApartments;
    if (--thread.initialisations > 0) return;
    const DWORD self = GetCurrentThreadId();
    for (auto it = interfaces.begin(); it != interfaces.end();) {
        if (it->second.thread != self) {
            ++it;
            continue;
        }
        report("COM-INTERFACE-NOT-RELEASED", "CoUninitialize",
               "interface " + hex(valueOf(it->first)) + " still holds " +
                   std::to_string(it->second.references) + " reference(s)");
        it = interfaces.erase(it);
    }
}

}  // namespace

HRESULT WINAPI wrap_CoInitialize(LPVOID reserved) {
    const HRESULT result = real_CoInitialize(reserved);
    KeepLastError keep;
    initialised(result, true);
    return result;
}

HRESULT WINAPI wrap_CoInitializeEx(LPVOID reserved, DWORD model) {
    const HRESULT result = real_CoInitializeEx(reserved, model);
    KeepLastError keep;
    initialised(result, (model & COINIT_APARTMENTTHREADED) != 0);
    return result;
}

void WINAPI wrap_CoUninitialize() {
    {
        KeepLastError keep;
        beforeUninitialise();
    }
    real_CoUninitialize();
}

namespace {

// The interface a successful CoCreateInstance or CoGetClassObject handed over.
HRESULT tracked(HRESULT result, LPVOID* object) {
    if (SUCCEEDED(result) && object != nullptr) {
        KeepLastError keep;
        trackInterface(*object);
    }
    return result;
}

}  // namespace

HRESULT WINAPI wrap_CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                     LPVOID* object) {
    {
        KeepLastError keep;
        checkComThread("CoCreateInstance");
    }
    return tracked(real_CoCreateInstance(clsid, outer, context, iid, object), object);
}

HRESULT WINAPI wrap_CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server, REFIID iid,
                                     LPVOID* object) {
    {
        KeepLastError keep;
        checkComThread("CoGetClassObject");
    }
    return tracked(real_CoGetClassObject(clsid, context, server, iid, object), object);
}

// Rules (StringFromCLSID function (combaseapi.h): the caller frees the string
// with CoTaskMemFree; SysAllocString function (oleauto.h): the string is
// freed with SysFreeString). A string freed the other way, or never, breaks
// the rule.
HRESULT WINAPI wrap_StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    const HRESULT result = real_StringFromCLSID(clsid, text);
    if (SUCCEEDED(result) && text != nullptr && *text != nullptr) {
        Guard guard;
        clsidTexts.insert(*text);
    }
    return result;
}

void WINAPI wrap_CoTaskMemFree(LPVOID memory) {
    {
        KeepLastError keep;
        Guard guard;
        if (systemStrings.erase(memory) != 0)
            report("COM-STRING-FREE", "CoTaskMemFree",
                   "system string " + hex(valueOf(memory)) +
                       " from SysAllocString (SysFreeString frees it)");
        clsidTexts.erase(memory);
    }
    real_CoTaskMemFree(memory);
}

BSTR WINAPI wrap_SysAllocString(const OLECHAR* text) {
    const BSTR result = real_SysAllocString(text);
    if (result != nullptr) {
        KeepLastError keep;
        Guard guard;
        systemStrings.insert(result);
    }
    return result;
}

void WINAPI wrap_SysFreeString(BSTR text) {
    {
        KeepLastError keep;
        Guard guard;
        if (clsidTexts.erase(text) != 0)
            report("COM-STRING-FREE", "SysFreeString",
                   "text " + hex(valueOf(text)) + " from StringFromCLSID (CoTaskMemFree frees it)");
        systemStrings.erase(text);
    }
    real_SysFreeString(text);
}

void threadEnding() {
    Guard guard;
    const auto found = comThreads.find(GetCurrentThreadId());
    if (found == comThreads.end()) return;
    if (found->second.initialisations > 0)
        report("COM-UNBALANCED", "CoInitialize",
               "thread " + std::to_string(found->first) + " ended with " +
                   std::to_string(found->second.initialisations) + " initialisation(s) of COM");
    comThreads.erase(found);
}

// Rules at exit: every COM initialisation balanced (CoUninitialize function
// (combaseapi.h)); every COM string freed (StringFromCLSID function
// (combaseapi.h); SysAllocString function (oleauto.h)).
void comAtExit() {
    for (const auto& [thread, com] : comThreads)
        if (com.initialisations > 0)
            report("COM-UNBALANCED", "CoInitialize",
                   "thread " + std::to_string(thread) + " still had " +
                       std::to_string(com.initialisations) + " initialisation(s) of COM at exit");
    for (void* text : clsidTexts)
        report("COM-STRING-FREE", "StringFromCLSID",
               "text " + hex(valueOf(text)) + " was never freed (CoTaskMemFree)");
    for (void* text : systemStrings)
        report("COM-STRING-FREE", "SysAllocString",
               "system string " + hex(valueOf(text)) + " was never freed (SysFreeString)");
}

}  // namespace verifier
