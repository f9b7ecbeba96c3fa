/*
 * Sits between the launcher and the system calls: each method passes its call on to
 * ForwardingWindows, tells the trace what was asked or answered, and returns the answer unchanged.
 * Calls that start the installer or wait for it get one line before the call and one after, so the
 * request stands in the trace ahead of its outcome. The others are told afterwards, and opening,
 * reading and string allocation only when they fail. The lines go to `lines_`, which keeps them in
 * memory until they are flushed and makes no more of them once the trace has ended.
 */
#include "app/tracing_windows.h"

#include <string>
#include <string_view>

#include "platform/report_text.h"
#include "platform/windows_code_text.h"

namespace launcher {
namespace {

std::string handleText(Handle handle) {
    // Only the low 32 bits are shown; where a pointer has 64 bits, the upper half is dropped.
    return hexForReport(static_cast<std::uint32_t>(static_cast<std::uintptr_t>(handle)));
}

// The registered value as text: UTF-16 code units, up to the first NUL.
WideString registeredText(const unsigned char* data, std::uint32_t size) {
    WideString text;
    // Each unit is put together from two bytes, low byte first, so `data` needs no alignment for
    // char16_t. The bytes 43 00 3A 00 00 00 give "C:", ending at the zero unit. The bound `i + 1 <
    // size` drops an odd last byte: of 5 bytes, 4 are read. A value stored without a NUL simply
    // ends at `size`.
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\0') break;
        text += unit;
    }
    return text;
}

// What a call that asks which process a handle belongs to answered.
std::string processIdText(std::string_view call, Handle handle, std::uint32_t id,
                          std::uint32_t error) {
    // An id of 0 stands for failure, and only then is `error` put into words.
    if (id != 0) return joined({call, handleText(handle), ": process ", std::to_string(id)});
    return joined({call, handleText(handle), ": failed, error ", win32ErrorText(error)});
}

}  // namespace

bool TracingWindows::moduleFilePath(WideString& path) {
    const bool read = ForwardingWindows::moduleFilePath(path);
    // The words run before `say` returns, so capturing locals by reference is enough here and in
    // the methods below. They do not run at all once the trace has ended, so nothing the launcher
    // depends on may be done inside them.
    lines_.say([&] {
        return "GetModuleFileNameW: " +
               (read ? plainForReport(path) : std::string("the full path cannot be read"));
    });
    return read;
}

bool TracingWindows::longPathName(const WideString& path, WideString& longPath) {
    const bool found = ForwardingWindows::longPathName(path, longPath);
    lines_.say([&] {
        return "GetLongPathNameW: " +
               (found ? plainForReport(longPath) : std::string("none, the path is used as it is"));
    });
    return found;
}

FileHandle TracingWindows::openFileForReading(const WideString& path, FileOpenError& error) {
    const FileHandle file = ForwardingWindows::openFileForReading(path, error);
    if (file == FileHandle::none) {
        lines_.say([&] {
            // This case comes first because the open itself went through and the file was turned
            // down for what it is, so the line gives no error code.
            if (error.notADiskFile)
                return joined({"CreateFileW ", quotedForReport(path),
                               ": opened a device, not a file on disk"});
            return joined({"CreateFileW ", quotedForReport(path), ": failed, error ",
                           win32ErrorText(error.code)});
        });
    }
    return file;
}

std::ptrdiff_t TracingWindows::readFile(FileHandle file, unsigned char* buffer,
                                        std::size_t capacity) {
    const std::ptrdiff_t count = ForwardingWindows::readFile(file, buffer, capacity);
    // Only a negative count is a failure; a count of 0 leaves no line.
    if (count < 0) lines_.say([] { return std::string("ReadFile: failed, reading stops"); });
    return count;
}

ClsidTextResult TracingWindows::stringFromClsid(const Guid& clsid) {
    ClsidTextResult result = ForwardingWindows::stringFromClsid(clsid);
    lines_.say([&] {
        return "StringFromCLSID: " + hresultText(result.result) +
               (succeeded(result.result) ? " " + plainForReport(result.text) : "");
    });
    return result;
}

RegStatus TracingWindows::regOpenKey(RegistryRoot root, const WideString& subKey,
                                     std::uint32_t access, RegistryKey& key) {
    const RegStatus status = ForwardingWindows::regOpenKey(root, subKey, access, key);
    lines_.say([&] {
        return joined({"RegOpenKeyExW HKEY_CLASSES_ROOT\\", plainForReport(subKey), ": ",
                       win32ErrorText(static_cast<std::uint32_t>(status))});
    });
    return status;
}

RegStatus TracingWindows::regQueryDefaultValue(RegistryKey key, unsigned char* data,
                                               std::uint32_t* size) {
    // The call overwrites `*size`, so the number of bytes offered is kept first, for the line and
    // for the check below.
    const std::uint32_t offered = *size;
    const RegStatus status = ForwardingWindows::regQueryDefaultValue(key, data, size);
    lines_.say([&] {
        std::string text =
            joined({"RegQueryValueExW (default value, ", std::to_string(offered),
                    " bytes offered): ", win32ErrorText(static_cast<std::uint32_t>(status)), ", ",
                    std::to_string(*size), " bytes"});
        // The text is read only when the call succeeded and the whole value fitted. A query that
        // offers 0 bytes and learns that 84 are needed can also succeed, but nothing was stored in
        // `data`; reading 84 bytes there would run past the buffer.
        if (status == kErrorSuccess && *size <= offered)
            text += ", server: " + plainForReport(registeredText(data, *size));
        return text;
    });
    return status;
}

HResult TracingWindows::coInitialize() {
    const HResult result = ForwardingWindows::coInitialize();
    lines_.say([&] { return "CoInitialize: " + hresultText(result); });
    return result;
}

HResult TracingWindows::coCreateInstance(const Guid& clsid, std::uint32_t classContext,
                                         const Guid& iid, ServiceObject& object) {
    const HResult result = ForwardingWindows::coCreateInstance(clsid, classContext, iid, object);
    lines_.say([&] {
        // A success code does not by itself prove that an object came back, so that case is told
        // apart.
        return "CoCreateInstance: " + hresultText(result) +
               (succeeded(result) && object == ServiceObject::none ? ", no object" : "");
    });
    return result;
}

LaunchProcessResult TracingWindows::launchProcess(ServiceObject object,
                                                  std::uint32_t callerProcessId, SystemString file,
                                                  SystemString arguments, SystemString directory,
                                                  std::uint32_t reserved1,
                                                  std::uint32_t reserved2) {
    // The strings are the command's, the path and the directory in quotes.
    lines_.say([&] {
        // The SystemString parameters are handles to text, not text that can be printed here, so
        // the words come from `launched_`. It has to hold the command these strings were made from
        // by the time of this call, or the line would describe a different launch.
        const InstallerCommand& command = launched_;
        return joined({"LaunchProcess asked to start ", quotedForReport(command.installerPath),
                       " with arguments ", quotedForReport(command.arguments), " in ",
                       quotedForReport(command.workingDirectory),
                       " (path and directory given in double quotes), for process ",
                       std::to_string(callerProcessId)});
    });
    const LaunchProcessResult result = ForwardingWindows::launchProcess(
        object, callerProcessId, file, arguments, directory, reserved1, reserved2);
    lines_.say([&] {
        // The handles are told only on success; after a failure the result code is the whole
        // answer.
        if (!succeeded(result.result)) return "LaunchProcess: " + hresultText(result.result);
        return joined({"LaunchProcess: ", hresultText(result.result), ", process handle ",
                       handleText(result.process), ", second handle ",
                       handleText(result.secondHandle)});
    });
    return result;
}

SystemString TracingWindows::sysAllocString(const WideString& text) {
    const SystemString allocated = ForwardingWindows::sysAllocString(text);
    if (allocated == SystemString::none)
        lines_.say([] { return std::string("SysAllocString: failed"); });
    return allocated;
}

ShellExecuteResult TracingWindows::shellExecute(const ShellExecuteRequest& request) {
    lines_.say([&] {
        return joined({"ShellExecuteExW asked to ", plainForReport(request.verb), " ",
                       quotedForReport(request.file), " with parameters ",
                       quotedForReport(request.parameters), " in ",
                       quotedForReport(request.directory)});
    });
    const ShellExecuteResult result = ForwardingWindows::shellExecute(request);
    lines_.say([&] {
        // `launched` decides which line is made, not the handle: the error belongs to a failed
        // start, the handle to a successful one.
        if (!result.launched)
            return "ShellExecuteExW: failed, error " + win32ErrorText(result.error);
        return "ShellExecuteExW: started, process handle " + handleText(result.process);
    });
    return result;
}

std::uint32_t TracingWindows::waitForSingleObject(Handle handle, std::uint32_t milliseconds) {
    // The line is made before the wait begins and names the process being waited for. Only an
    // infinite wait adds words about time; a finite limit is not mentioned.
    lines_.say([&] {
        return joined(
            {waitingFor(handle), milliseconds == kInfinite ? ", without a time limit" : ""});
    });
    const std::uint32_t result = ForwardingWindows::waitForSingleObject(handle, milliseconds);
    lines_.say([&] { return "WaitForSingleObject: " + waitResultText(result); });
    return result;
}

HResult TracingWindows::coWaitForMultipleHandles(Handle handle, std::uint32_t milliseconds) {
    lines_.say([&] {
        return joined({waitingFor(handle),
                       milliseconds == kInfinite ? ", without a time limit" : "",
                       ", dispatching messages"});
    });
    const HResult result = ForwardingWindows::coWaitForMultipleHandles(handle, milliseconds);
    // This wait answers with an HRESULT, unlike waitForSingleObject, so it needs the other
    // wording: 0 reads as S_OK here and as WAIT_OBJECT_0 there.
    lines_.say([&] { return "CoWaitForMultipleHandles: " + hresultText(result); });
    return result;
}

std::uint32_t TracingWindows::getProcessId(Handle handle, std::uint32_t& error) {
    const std::uint32_t id = ForwardingWindows::getProcessId(handle, error);
    lines_.say([&] { return processIdText("GetProcessId ", handle, id, error); });
    return id;
}

std::uint32_t TracingWindows::getProcessIdOfThread(Handle handle, std::uint32_t& error) {
    const std::uint32_t id = ForwardingWindows::getProcessIdOfThread(handle, error);
    // The id is that of the process the thread belongs to, so the line says "process" although the
    // handle is taken as a thread's.
    lines_.say([&] { return processIdText("GetProcessIdOfThread ", handle, id, error); });
    return id;
}

bool TracingWindows::getExitCodeProcess(Handle process, std::uint32_t& exitCode) {
    const bool read = ForwardingWindows::getExitCodeProcess(process, exitCode);
    lines_.say([&] {
        // `exitCode` is looked at only when the call succeeded, so a failed read never shows a
        // number that could pass for the installer's answer.
        return "GetExitCodeProcess: " + (read ? "exit code " + exitCodeText(exitCode)
                                              : std::string("failed, exit code unknown"));
    });
    return read;
}

std::string TracingWindows::waitingFor(Handle handle) {
    // The id is asked of the trace's own output, not through getProcessId above, which would add a
    // GetProcessId line to the trace and make `say` run inside another `say`. An id of 0 means it
    // could not be learned; the wait goes ahead either way.
    const std::uint32_t id = lines_.processIdOf(handle);
    return id != 0 ? "waiting for process " + std::to_string(id)
                   : "waiting for the installer's process (its id cannot be read)";
}

}  // namespace launcher
