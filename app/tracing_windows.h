// The run trace's seam: every call goes to the inner seam unchanged, and what
// the calls that can fail answered is written after them, one line each.
// Every line waiting goes out before each call that may block (the seam's
// list marks them), so that a run that hangs or is ended in one leaves every
// line up to it. The calls that are not traced pass on through the
// forwarding base. Not final: the file sample stacks on it (file_sample.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/trace_lines.h"
#include "platform/forwarding_windows.h"
#include "run/installer_command.h"

namespace launcher {

class TracingWindows : public ForwardingWindows {
public:
    // `launched`: the command the launch starts, once the run has built it.
    // LaunchProcess is handed it as system strings, which no seam call reads
    // back, so the line before that call words the command from here.
    TracingWindows(WindowsInterface& inner, TraceLines& lines, const InstallerCommand& launched)
        : ForwardingWindows(inner), lines_(lines), launched_(launched) {}

    bool moduleFilePath(WideString& path) override;
    bool longPathName(const WideString& path, WideString& longPath) override;
    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override;
    ClsidTextResult stringFromClsid(const Guid& clsid) override;
    RegStatus regOpenKey(RegistryRoot root, const WideString& subKey, std::uint32_t access,
                         RegistryKey& key) override;
    RegStatus regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                   std::uint32_t* size) override;
    HResult coInitialize() override;
    HResult coCreateInstance(const Guid& clsid, std::uint32_t classContext, const Guid& iid,
                             ServiceObject& object) override;
    LaunchProcessResult launchProcess(ServiceObject object, std::uint32_t callerProcessId,
                                      SystemString file, SystemString arguments,
                                      SystemString directory, std::uint32_t reserved1,
                                      std::uint32_t reserved2) override;
    SystemString sysAllocString(const WideString& text) override;
    ShellExecuteResult shellExecute(const ShellExecuteRequest& request) override;
    std::uint32_t waitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
    HResult coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) override;
    std::uint32_t getProcessId(Handle handle, std::uint32_t& error) override;
    std::uint32_t getProcessIdOfThread(Handle handle, std::uint32_t& error) override;
    bool getExitCodeProcess(Handle process, std::uint32_t& exitCode) override;

private:
    void beforeCallThatMayBlock() override { lines_.flush(); }

    std::string waitingFor(Handle handle);

    TraceLines& lines_;
    const InstallerCommand& launched_;
};

}  // namespace launcher
