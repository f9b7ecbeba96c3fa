// The registry rules: a value is read into a buffer of the size offered, and
// every opened key is closed once (the handle rules, for keys).
#include <string>

#include "e2e/verifier/rule_families.h"
#include "e2e/verifier/rule_log.h"

namespace verifier {
namespace {

bool isPredefinedKey(HKEY key) { return (valueOf(key) & 0x80000000u) != 0; }

// The busy heap block that holds `address`, found by walking each of the
// process's heaps (HeapWalk) under its lock (HeapLock, so that no other thread
// changes the heap meanwhile). HeapValidate cannot ask this: the pointer it
// takes must be a block of the heap it is given. Nothing is allocated while a
// heap is locked. Only the first 64 heaps are searched.
struct HeapBlock {
    const BYTE* start = nullptr;
    SIZE_T size = 0;
};

bool findHeapBlock(const void* address, HeapBlock& found) {
    HANDLE heaps[64];
    const DWORD total = GetProcessHeaps(64, heaps);
    const DWORD count = total < 64 ? total : 64;
    const BYTE* wanted = static_cast<const BYTE*>(address);
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i])) continue;
        bool hit = false;
        PROCESS_HEAP_ENTRY entry = {};
        while (!hit && HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
            const BYTE* start = static_cast<const BYTE*>(entry.lpData);
            if (wanted >= start && wanted < start + entry.cbData) {
                found.start = start;
                found.size = entry.cbData;
                hit = true;
            }
        }
        HeapUnlock(heaps[i]);
        if (hit) return true;
    }
    return false;
}

// Rule (RegQueryValueExW function (winreg.h): lpcbData is "the size of the
// buffer pointed to by the lpData parameter, in bytes"). Only a buffer in a
// heap block has a size to compare with: the room from the buffer to the
// block's end. A buffer on the stack is not checked.
void checkValueBuffer(const void* data, DWORD offered, const char* call) {
    HeapBlock block;
    if (!findHeapBlock(data, block)) return;
    const SIZE_T room =
        block.size - static_cast<SIZE_T>(static_cast<const BYTE*>(data) - block.start);
    if (offered > room)
        report("REG-VALUE-SIZE", call,
               "offers " + std::to_string(offered) + " bytes for a buffer of " +
                   std::to_string(room) + " bytes");
    else if (static_cast<SIZE_T>(offered) * 2 == room)
        report("REG-VALUE-SIZE", call,
               "offers " + std::to_string(offered) + " for a buffer of " + std::to_string(room) +
                   " bytes: a size in characters where bytes are meant");
}

}  // namespace

LSTATUS WINAPI wrap_RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access,
                                  PHKEY key) {
    const LSTATUS status = real_RegOpenKeyExW(root, subKey, options, access, key);
    if (status == ERROR_SUCCESS && key != nullptr) {
        KeepLastError keep;
        track(*key, Kind::registryKey, 0, "\"" + utf8(subKey) + "\"");
    }
    return status;
}

LSTATUS WINAPI wrap_RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size) {
    {
        KeepLastError keep;
        if (!isPredefinedKey(key)) checkUse(key, "RegQueryValueExW");
        if (data != nullptr && size != nullptr) checkValueBuffer(data, *size, "RegQueryValueExW");
    }
    return real_RegQueryValueExW(key, name, reserved, type, data, size);
}

// Rule (RegCloseKey function (winreg.h); RegOpenKeyExW function (winreg.h):
// "When you have finished using the key, close it with RegCloseKey"): each
// opened key is closed once.
LSTATUS WINAPI wrap_RegCloseKey(HKEY key) {
    const bool predefined = isPredefinedKey(key);
    if (!predefined) {
        KeepLastError keep;
        checkClose(key, "RegCloseKey");
    }
    const LSTATUS status = real_RegCloseKey(key);
    if (status == ERROR_SUCCESS && !predefined) {
        KeepLastError keep;
        closedNow(key);
    }
    return status;
}

}  // namespace verifier
