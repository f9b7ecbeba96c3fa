#include "platform/system_library.h"

namespace launcher {

void restrictDllSearch(LibraryLoaderCalls& calls) {
    if (calls.hasSetDefaultDllDirectories() &&
        calls.setDefaultDllDirectories(kLoadLibrarySearchSystem32))
        return;
    calls.setDllDirectory(WideString());
}

LibraryModule loadSystemLibrary(LibraryLoaderCalls& calls, const WideString& name) {
    if (calls.hasSetDefaultDllDirectories())
        return calls.loadLibraryEx(name, kLoadLibrarySearchSystem32);
    WideString path;
    if (!calls.systemDirectory(path) || path.empty()) return LibraryModule::none;
    if (path.back() != u'\\') path += u'\\';
    path += name;
    // A full path: the library itself comes from System32, and its own
    // dependencies are looked for beside it first.
    return calls.loadLibraryEx(path, kLoadWithAlteredSearchPath);
}

}  // namespace launcher
