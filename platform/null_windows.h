// A platform that has none of the seam's calls: each answers that it is not
// implemented, and fails the way its Windows call fails, except that COM
// initialisation succeeds (without effect). It stands for the system where
// there is none, and is the safe answer for any call a stand-in seam leaves
// to it.
#pragma once

#include "platform/windows_interface.h"

namespace launcher {

constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);  // E_NOTIMPL
constexpr std::uint32_t kErrorCallNotImplemented = 120;           // ERROR_CALL_NOT_IMPLEMENTED
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;                // WAIT_FAILED

class NullWindows : public WindowsInterface {
public:
    FileHandle openFileForReading(const WideString& /*path*/, FileOpenError& error) override {
        error.code = kErrorCallNotImplemented;
        return FileHandle::none;
    }
    std::ptrdiff_t readFile(FileHandle /*file*/, unsigned char* /*buffer*/,
                            std::size_t /*capacity*/) override {
        return -1;
    }
    void closeFile(FileHandle /*file*/) override {}

    bool moduleFilePath(WideString& /*path*/) override { return false; }
    bool longPathName(const WideString& /*path*/, WideString& /*longPath*/) override {
        return false;
    }
    WideString commandLine() override { return {}; }
    ClsidTextResult stringFromClsid(const Guid& /*clsid*/) override {
        ClsidTextResult result;
        result.result = kENotImpl;
        return result;
    }
    void coTaskMemFree(ClsidText /*memory*/) override {}
    RegStatus regOpenKey(RegistryRoot /*root*/, const WideString& /*subKey*/,
                         std::uint32_t /*access*/, RegistryKey& key) override {
        key = RegistryKey::none;
        return static_cast<RegStatus>(kErrorCallNotImplemented);
    }
    RegStatus regQueryDefaultValue(RegistryKey /*key*/, unsigned char* /*data*/,
                                   std::uint32_t* /*size*/) override {
        return static_cast<RegStatus>(kErrorCallNotImplemented);
    }
    RegStatus regCloseKey(RegistryKey /*key*/) override {
        return static_cast<RegStatus>(kErrorCallNotImplemented);
    }
    HResult coInitialize() override { return kSOk; }
    void coUninitialize() override {}
    HResult coCreateInstance(const Guid& /*clsid*/, std::uint32_t /*classContext*/,
                             const Guid& /*iid*/, ServiceObject& object) override {
        object = ServiceObject::none;
        return kENotImpl;
    }
    std::uint32_t releaseObject(ServiceObject /*object*/) override { return 0; }
    LaunchProcessResult launchProcess(ServiceObject /*object*/, std::uint32_t /*callerProcessId*/,
                                      SystemString /*file*/, SystemString /*arguments*/,
                                      SystemString /*directory*/, std::uint32_t /*reserved1*/,
                                      std::uint32_t /*reserved2*/) override {
        LaunchProcessResult result;
        result.result = kENotImpl;
        return result;
    }
    SystemString sysAllocString(const WideString& /*text*/) override { return SystemString::none; }
    void sysFreeString(SystemString /*text*/) override {}
    std::uint32_t currentProcessId() override { return 0; }
    ShellExecuteResult shellExecute(const ShellExecuteRequest& /*request*/) override {
        ShellExecuteResult result;
        result.error = kErrorCallNotImplemented;
        return result;
    }
    std::uint32_t waitForSingleObject(Handle /*handle*/, std::uint32_t /*milliseconds*/) override {
        return kWaitFailed;
    }
    HResult coWaitForMultipleHandles(Handle /*handle*/, std::uint32_t /*milliseconds*/) override {
        return kENotImpl;
    }
    std::uint32_t getProcessId(Handle /*handle*/, std::uint32_t& error) override {
        error = kErrorCallNotImplemented;
        return 0;
    }
    std::uint32_t getProcessIdOfThread(Handle /*handle*/, std::uint32_t& error) override {
        error = kErrorCallNotImplemented;
        return 0;
    }
    bool getExitCodeProcess(Handle /*process*/, std::uint32_t& /*exitCode*/) override {
        return false;
    }
    bool closeHandle(Handle /*handle*/) override { return false; }
};

}  // namespace launcher
