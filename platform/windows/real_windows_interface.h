// The seam implemented with the real Windows calls. This header stays free of
// <windows.h>; only real_windows_interface.cpp includes it.
#pragma once

#include "platform/windows_interface.h"

namespace launcher {

// Restricts the default DLL search of the whole process to System32, so that
// no library planted beside the launcher (or in the current directory) can be
// loaded in place of a system one. Call it before anything can load a DLL.
void restrictDllSearchToSystem32();

// The start of the launcher's process: the DLL search restricted as above,
// then the busy cursor that Windows shows for a program it has just started
// ended (without a window). Call it first of all.
void startLauncherProcess();

class RealWindowsInterface final : public WindowsInterface {
public:
    bool moduleFilePath(WideString& path) override;
    bool longPathName(const WideString& path, WideString& longPath) override;
    WideString commandLine() override;

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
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

    ShellExecuteResult shellExecute(const ShellExecuteRequest& request) override;

    std::uint32_t waitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
    HResult coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) override;
    std::uint32_t getProcessId(Handle handle, std::uint32_t& error) override;
    std::uint32_t getProcessIdOfThread(Handle handle, std::uint32_t& error) override;
    bool getExitCodeProcess(Handle process, std::uint32_t& exitCode) override;
    bool closeHandle(Handle handle) override;
};

}  // namespace launcher
