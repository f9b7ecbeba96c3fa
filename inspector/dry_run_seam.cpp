#include "inspector/dry_run_seam.h"

#include <utility>

namespace launcher::inspector {
namespace {

// What a refused or unavailable call answers with.
constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
constexpr RegStatus kErrorCallNotImplemented = 120;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

// The one service object handed out: never a real one.
constexpr ServiceObject kStandInService = static_cast<ServiceObject>(1);

}  // namespace

InspectionSeam::InspectionSeam(WindowsInterface& base, WideString launcherPath,
                               WideString commandLine, bool registryCheck)
    : base_(base),
      launcherPath_(std::move(launcherPath)),
      commandLine_(std::move(commandLine)),
      registryCheck_(registryCheck) {}

bool InspectionSeam::moduleFilePath(WideString& path) {
    path = launcherPath_;
    return true;
}

WideString InspectionSeam::commandLine() { return commandLine_; }

FileHandle InspectionSeam::openFileForReading(const WideString& path) {
    return base_.openFileForReading(path);
}

std::ptrdiff_t InspectionSeam::readFile(FileHandle file, unsigned char* buffer,
                                        std::size_t capacity) {
    return base_.readFile(file, buffer, capacity);
}

void InspectionSeam::closeFile(FileHandle file) { base_.closeFile(file); }

ClsidTextResult InspectionSeam::stringFromClsid(const Guid& clsid) {
    ClsidTextResult result;
    if (registryCheck_) {
        result = base_.stringFromClsid(clsid);
    } else {
        result.result = kENotImpl;
    }
    clsidTextResult = result.result;
    return result;
}

void InspectionSeam::coTaskMemFree(ClsidText memory) {
    if (registryCheck_) base_.coTaskMemFree(memory);
}

RegStatus InspectionSeam::regOpenKey(RegistryRoot root, const WideString& subKey,
                                     std::uint32_t access, RegistryKey& key) {
    key = RegistryKey::none;
    const RegStatus status =
        registryCheck_ ? base_.regOpenKey(root, subKey, access, key) : kErrorCallNotImplemented;
    registryLookup = RegistryLookup{subKey, status, std::nullopt, 0};
    return status;
}

RegStatus InspectionSeam::regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                               std::uint32_t* size) {
    const RegStatus status =
        registryCheck_ ? base_.regQueryDefaultValue(key, data, size) : kErrorCallNotImplemented;
    if (registryLookup) {
        registryLookup->queryStatus = status;
        registryLookup->valueBytes = *size;
    }
    return status;
}

RegStatus InspectionSeam::regCloseKey(RegistryKey key) {
    return registryCheck_ ? base_.regCloseKey(key) : kErrorCallNotImplemented;
}

HResult InspectionSeam::coInitialize() {
    coInitializeResult = registryCheck_ ? base_.coInitialize() : kSOk;
    return *coInitializeResult;
}

void InspectionSeam::coUninitialize() {
    if (registryCheck_) base_.coUninitialize();
}

HResult InspectionSeam::coCreateInstance(const Guid& /*clsid*/, std::uint32_t /*classContext*/,
                                         const Guid& /*iid*/, ServiceObject& object) {
    // Reached only when the service counts as registered. The stand-in object
    // lets the launcher go on to its LaunchProcess call.
    serviceCreated = true;
    object = kStandInService;
    return kSOk;
}

std::uint32_t InspectionSeam::releaseObject(ServiceObject /*object*/) { return 0; }

LaunchProcessResult InspectionSeam::launchProcess(ServiceObject /*object*/,
                                                  std::uint32_t /*callerProcessId*/,
                                                  SystemString file, SystemString arguments,
                                                  SystemString directory,
                                                  std::uint32_t /*reserved1*/,
                                                  std::uint32_t /*reserved2*/) {
    const auto text = [this](SystemString token) {
        const auto found = systemStrings_.find(static_cast<std::uintptr_t>(token));
        return found == systemStrings_.end() ? WideString() : found->second;
    };
    serviceCall = ServiceCall{text(file), text(arguments), text(directory)};
    // Refused, so that the launcher goes on to the shell request as well.
    LaunchProcessResult result;
    result.result = kENotImpl;
    return result;
}

SystemString InspectionSeam::sysAllocString(const WideString& text) {
    const std::uintptr_t token = nextSystemString_++;
    systemStrings_[token] = text;
    return static_cast<SystemString>(token);
}

void InspectionSeam::sysFreeString(SystemString text) {
    systemStrings_.erase(static_cast<std::uintptr_t>(text));
}

std::uint32_t InspectionSeam::currentProcessId() { return base_.currentProcessId(); }

bool InspectionSeam::shellExecute(const ShellExecuteRequest& request, Handle& process) {
    shellRequest = request;
    process = Handle::none;
    return false;
}

std::uint32_t InspectionSeam::waitForSingleObject(Handle /*handle*/,
                                                  std::uint32_t /*milliseconds*/) {
    return kWaitFailed;
}

bool InspectionSeam::getExitCodeProcess(Handle /*process*/, std::uint32_t& /*exitCode*/) {
    return false;
}

bool InspectionSeam::closeHandle(Handle /*handle*/) { return false; }

}  // namespace launcher::inspector
