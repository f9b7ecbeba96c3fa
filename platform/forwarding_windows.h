// A seam that passes every call on to an inner one, unchanged. A decorator
// derives from it and overrides only the calls it adds to; a call added to
// the seam is forwarded here and nowhere else.
#pragma once

#include "platform/windows_interface.h"

namespace launcher {

class ForwardingWindows : public WindowsInterface {
public:
    explicit ForwardingWindows(WindowsInterface& inner) : inner_(inner) {}

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        return inner_.openFileForReading(path, error);
    }
    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        return inner_.readFile(file, buffer, capacity);
    }
    void closeFile(FileHandle file) override { inner_.closeFile(file); }

    bool moduleFilePath(WideString& path) override { return inner_.moduleFilePath(path); }
    bool longPathName(const WideString& path, WideString& longPath) override {
        return inner_.longPathName(path, longPath);
    }
    WideString commandLine() override { return inner_.commandLine(); }
    ClsidTextResult stringFromClsid(const Guid& clsid) override {
        return inner_.stringFromClsid(clsid);
    }
    void coTaskMemFree(ClsidText memory) override { inner_.coTaskMemFree(memory); }
    RegStatus regOpenKey(RegistryRoot root, const WideString& subKey, std::uint32_t access,
                         RegistryKey& key) override {
        return inner_.regOpenKey(root, subKey, access, key);
    }
    RegStatus regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                   std::uint32_t* size) override {
        return inner_.regQueryDefaultValue(key, data, size);
    }
    RegStatus regCloseKey(RegistryKey key) override { return inner_.regCloseKey(key); }
    HResult coInitialize() override { return inner_.coInitialize(); }
    void coUninitialize() override { inner_.coUninitialize(); }
    HResult coCreateInstance(const Guid& clsid, std::uint32_t classContext, const Guid& iid,
                             ServiceObject& object) override {
        return inner_.coCreateInstance(clsid, classContext, iid, object);
    }
    std::uint32_t releaseObject(ServiceObject object) override {
        return inner_.releaseObject(object);
    }
    LaunchProcessResult launchProcess(ServiceObject object, std::uint32_t callerProcessId,
                                      SystemString file, SystemString arguments,
                                      SystemString directory, std::uint32_t reserved1,
                                      std::uint32_t reserved2) override {
        return inner_.launchProcess(object, callerProcessId, file, arguments, directory, reserved1,
                                    reserved2);
    }
    SystemString sysAllocString(const WideString& text) override {
        return inner_.sysAllocString(text);
    }
    void sysFreeString(SystemString text) override { inner_.sysFreeString(text); }
    std::uint32_t currentProcessId() override { return inner_.currentProcessId(); }
    ShellExecuteResult shellExecute(const ShellExecuteRequest& request) override {
        return inner_.shellExecute(request);
    }
    std::uint32_t waitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
        return inner_.waitForSingleObject(handle, milliseconds);
    }
    HResult coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) override {
        return inner_.coWaitForMultipleHandles(handle, milliseconds);
    }
    std::uint32_t getProcessId(Handle handle, std::uint32_t& error) override {
        return inner_.getProcessId(handle, error);
    }
    std::uint32_t getProcessIdOfThread(Handle handle, std::uint32_t& error) override {
        return inner_.getProcessIdOfThread(handle, error);
    }
    bool getExitCodeProcess(Handle process, std::uint32_t& exitCode) override {
        return inner_.getExitCodeProcess(process, exitCode);
    }
    bool closeHandle(Handle handle) override { return inner_.closeHandle(handle); }

protected:
    WindowsInterface& inner() { return inner_; }

private:
    WindowsInterface& inner_;
};

}  // namespace launcher
