// The seam over a POSIX file system, for tools that run the launcher's stages
// natively on Linux.
//
// File operations take the launcher's paths as it builds them and open them
// on the POSIX side: every "\" becomes "/", and the text is handed to the
// system as UTF-8. A path component that does not exist as written is looked
// up again ignoring the letter case of A to Z, as Windows would find it. Only
// regular files open; a path ending in a separator never does.
//
// Everything that is not file reading (own path, command line, COM, registry,
// system strings, launching, waiting) is not available here and fails the way
// the Windows call fails.
#pragma once

#include <optional>
#include <string>

#include "platform/windows_interface.h"

namespace launcher {

constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
constexpr RegStatus kErrorCallNotImplemented = 120;

// The POSIX path (UTF-8, "/" separators) that a launcher path stands for;
// nothing when the text is not valid UTF-16.
std::optional<std::string> posixPathFor(const WideString& launcherPath);

class PosixFiles final : public WindowsInterface {
public:
    bool moduleFilePath(WideString& path) override;
    WideString commandLine() override;

    FileHandle openFileForReading(const WideString& path) override;
    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override;
    void closeFile(FileHandle file) override;

    ClsidTextResult stringFromClsid(const Guid& clsid) override;
    void coTaskMemFree(ClsidText memory) override;
    RegStatus regOpenKey(RegistryRoot root, const WideString& subKey, std::uint32_t access,
                         RegistryKey& key) override;
    RegStatus regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                   std::uint32_t* size) override;
    RegStatus regCloseKey(RegistryKey key) override;
    HResult coInitialize() override;
    void coUninitialize() override;
    HResult coCreateInstance(const Guid& clsid, std::uint32_t classContext, const Guid& iid,
                             ServiceObject& object) override;
    std::uint32_t releaseObject(ServiceObject object) override;
    LaunchProcessResult launchProcess(ServiceObject object, std::uint32_t callerProcessId,
                                      SystemString file, SystemString arguments,
                                      SystemString directory, std::uint32_t reserved1,
                                      std::uint32_t reserved2) override;
    SystemString sysAllocString(const WideString& text) override;
    void sysFreeString(SystemString text) override;
    std::uint32_t currentProcessId() override;
    bool shellExecute(const ShellExecuteRequest& request, Handle& process) override;
    std::uint32_t waitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
    bool getExitCodeProcess(Handle process, std::uint32_t& exitCode) override;
    bool closeHandle(Handle handle) override;
};

}  // namespace launcher
