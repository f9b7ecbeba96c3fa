// The one seam between the launcher's logic and Windows.
//
// Everything the launcher needs from the operating system goes through
// WindowsInterface, expressed in portable types so that the same logic builds
// natively on Linux (against a scripted fake) and for 32-bit Windows (against
// the real system calls in platform/windows/). Each operation mirrors one
// Windows call; the comments name it. File reading is its base, FileReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_reader.h"
#include "platform/guid.h"

namespace launcher {

// Windows result types, tested the Windows way: HRESULTs by sign, registry
// results against zero.
using HResult = std::int32_t;
using RegStatus = std::int32_t;

constexpr HResult kSOk = 0;
constexpr HResult kSFalse = 1;
constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106u);
constexpr HResult kRpcSCallPending = static_cast<HResult>(0x80010115u);  // a wait timed out
constexpr RegStatus kErrorSuccess = 0;
constexpr RegStatus kErrorFileNotFound = 2;
constexpr RegStatus kErrorMoreData = 234;
constexpr std::uint32_t kErrorPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorCallNotImplemented = 120;           // ERROR_CALL_NOT_IMPLEMENTED
constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);  // E_NOTIMPL

inline bool succeeded(HResult result) { return result >= 0; }

// Opaque tokens for the resources the seam hands out. Zero is "none".
enum class RegistryKey : std::uintptr_t { none = 0 };
enum class ClsidText : std::uintptr_t { none = 0 };      // CoTaskMem string
enum class SystemString : std::uintptr_t { none = 0 };   // BSTR
enum class ServiceObject : std::uintptr_t { none = 0 };  // IProcessLaunchService*
enum class Handle : std::uintptr_t { none = 0 };         // kernel HANDLE

enum class RegistryRoot : std::uint32_t { classesRoot };

constexpr std::uint32_t kKeyRead = 0x20019;         // KEY_READ
constexpr std::uint32_t kClsCtxAll = 0x17;          // inproc server/handler, local, remote
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;    // INFINITE
constexpr std::uint32_t kWaitObject0 = 0;           // WAIT_OBJECT_0
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;  // WAIT_FAILED

// The pseudo-handles GetCurrentProcess and GetCurrentThread return: values
// that name the caller's own process or thread, not handles to be closed.
constexpr Handle kCurrentProcessPseudoHandle = static_cast<Handle>(0xFFFFFFFFu);
constexpr Handle kCurrentThreadPseudoHandle = static_cast<Handle>(0xFFFFFFFEu);

// The fields of SHELLEXECUTEINFOW that the launcher sets. The Windows side
// sets cbSize from its own layout and zeroes every other field (window,
// instance, item list, class, class key, hot key, icon, process).
struct ShellExecuteRequest {
    std::uint32_t mask = 0;
    WideString verb;
    WideString file;
    WideString parameters;
    WideString directory;
    std::int32_t show = 0;
};

// What ShellExecuteExW gave back.
struct ShellExecuteResult {
    bool launched = false;          // the call's boolean result
    Handle process = Handle::none;  // hProcess, none when the shell gave none
    std::uint32_t error = 0;        // GetLastError when the call failed
};

constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;
constexpr std::uint32_t kSeeMaskNoAsync = 0x100;
constexpr std::uint32_t kSeeMaskFlagNoUi = 0x400;
constexpr std::int32_t kSwShowNormal = 1;

struct ClsidTextResult {
    HResult result = kEFail;
    ClsidText memory = ClsidText::none;  // to be released with coTaskMemFree
    WideString text;                     // the text the memory holds
};

struct LaunchProcessResult {
    HResult result = kEFail;
    Handle process = Handle::none;
    Handle secondHandle = Handle::none;  // a handle the launcher only closes
};

// The seam. Its calls are listed, each with what it mirrors and promises, in
// platform/seam_calls.inc; a new call is one entry there.
class WindowsInterface : public FileReader {
public:
#define FILE_READER_CALL(Return, name, parameters, arguments, nullAnswer, wait)
#define SEAM_CALL(Return, name, parameters, arguments, nullAnswer, wait) \
    virtual Return name parameters = 0;
#include "platform/seam_calls.inc"
};

}  // namespace launcher
