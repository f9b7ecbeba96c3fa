// The rules DLL's entry: reads what the starter shared, opens the log and
// points the program's import table at the wrappers, all before the
// program's first instruction runs.
#include <windows.h>

#include "e2e/verifier/rule_log.h"
#include "e2e/verifier/verifier_config.h"
#include "e2e/verifier/wrapped_calls.h"

namespace verifier {
namespace {

// Offsets in a loaded image count bytes from the module's base, so the sum is done on a byte
// pointer before the cast to T.
template <typename T>
T* at(HMODULE module, DWORD offset) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(module) + offset);
}

// Import table pages may be read-only, so the slot is opened for writing and its old protection
// put back. If the protection cannot be changed, the slot keeps its original address and calls
// through it go unchecked.
void replaceSlot(void** slot, void* value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return;
    *slot = value;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof(void*), old, &ignored);
}

bool attach() {
    wchar_t name[64];
    configName(GetCurrentProcessId(), name);
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    // Loaded by anything but the starter: nothing to check, nothing wrapped.
    if (mapping == nullptr) return false;
    auto* config = static_cast<SharedConfig*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedConfig)));
    bool attached = false;
    // The order matters: the log and the lock are ready before the first slot leads to a wrapper,
    // and the flag is set last. The starter reads the flag after the program ends, so a failure at
    // an earlier step leaves it 0 and gets reported.
    if (config != nullptr && openRuleLog(config->logPath)) {
        initialiseLock();
        wrapImportsOf(GetModuleHandleW(nullptr));
        InterlockedExchange(&config->attached, 1);
        attached = true;
    }
    if (config != nullptr) UnmapViewOfFile(config);
    CloseHandle(mapping);
    return attached;
}

// Stays false when attach() fails, which keeps the later notifications from running the
// end-of-thread and exit checks.
bool attachedHere = false;

}  // namespace

void wrapImportsOf(HMODULE module) {
    const auto* dos = at<IMAGE_DOS_HEADER>(module, 0);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    for (auto* library = at<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress);
         library->Name != 0; ++library) {
        auto* bound = at<IMAGE_THUNK_DATA>(module, library->FirstThunk);
        // The loader overwrites FirstThunk with addresses, so names are read from
        // OriginalFirstThunk where there is one. Both arrays run in parallel and must advance
        // together.
        const auto* names = at<IMAGE_THUNK_DATA>(module, library->OriginalFirstThunk != 0
                                                             ? library->OriginalFirstThunk
                                                             : library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++bound) {
            // An import by ordinal carries no name to look up, so it stays unwrapped.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = at<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            const WrappedCall* call = findWrappedCall(reinterpret_cast<const char*>(byName->Name));
            if (call == nullptr) continue;
            void** slot = reinterpret_cast<void**>(&bound->u1.Function);
            // A slot already wrapped is skipped; otherwise the wrapper could be recorded as the
            // real function and call itself.
            if (*slot == call->wrapper) continue;
            if (*call->real == nullptr) *call->real = *slot;
            // Two libraries may export the same name. If the first slot holds A, real becomes A; a
            // later slot holding B is left alone, since the wrapper would send its calls to A.
            if (*call->real == *slot) replaceSlot(slot, call->wrapper);
        }
    }
}

}  // namespace verifier

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            verifier::attachedHere = verifier::attach();
            break;
        case DLL_THREAD_DETACH:
            // This notification arrives on the ending thread itself, so threadEnding can find its
            // record by the current thread id.
            if (verifier::attachedHere) verifier::threadEnding();
            break;
        case DLL_PROCESS_DETACH:
            // Only at process exit (not an unload), and only once attached.
            if (verifier::attachedHere && reserved != nullptr) verifier::processEnding();
            break;
        default:
            break;
    }
    // TRUE even when attach() failed, so the DLL stays loaded and the program runs on unwrapped.
    return TRUE;
}
