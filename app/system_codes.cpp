/*
 * Turns the numeric answers of system calls into report text: the number, then its symbolic name
 * when the table for that kind of code has one. HRESULTs and wait results are written in
 * hexadecimal, Win32 errors in decimal. Each kind has its own table because the same number reads
 * differently in each: 0 is S_OK, ERROR_SUCCESS or WAIT_OBJECT_0. Handles and exit codes are
 * written without a lookup.
 */
#include "app/system_codes.h"

#include "platform/utf8.h"

namespace launcher {
namespace {

struct CodeName {
    std::uint32_t code;
    const char* name;
};

// The codes the calls on the run's way commonly answer with.
constexpr CodeName kHResults[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x80080005, "CO_E_SERVER_EXEC_FAILURE"},
    {0x800706BA, "RPC_S_SERVER_UNAVAILABLE"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
};

// The entries are not in numeric order (740 follows 1921). The front-to-back search in withName
// allows that; a binary search would need them sorted first.
constexpr CodeName kWin32Errors[] = {
    {0, "ERROR_SUCCESS"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {15, "ERROR_INVALID_DRIVE"},
    {21, "ERROR_NOT_READY"},
    {31, "ERROR_GEN_FAILURE"},
    {32, "ERROR_SHARING_VIOLATION"},
    {33, "ERROR_LOCK_VIOLATION"},
    {53, "ERROR_BAD_NETPATH"},
    {59, "ERROR_UNEXP_NET_ERR"},
    {64, "ERROR_NETNAME_DELETED"},
    {67, "ERROR_BAD_NET_NAME"},
    {87, "ERROR_INVALID_PARAMETER"},
    {120, "ERROR_CALL_NOT_IMPLEMENTED"},
    {123, "ERROR_INVALID_NAME"},
    {161, "ERROR_BAD_PATHNAME"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {206, "ERROR_FILENAME_EXCED_RANGE"},
    {216, "ERROR_EXE_MACHINE_TYPE_MISMATCH"},
    {234, "ERROR_MORE_DATA"},
    {1920, "ERROR_CANT_ACCESS_FILE"},
    {1921, "ERROR_CANT_RESOLVE_FILENAME"},
    {740, "ERROR_ELEVATION_REQUIRED"},
    {1155, "ERROR_NO_ASSOCIATION"},
    {1223, "ERROR_CANCELLED"},
};

constexpr CodeName kWaitResults[] = {
    {0x00000000, "WAIT_OBJECT_0"},
    {0x00000080, "WAIT_ABANDONED"},
    {0x00000102, "WAIT_TIMEOUT"},
    {0xFFFFFFFF, "WAIT_FAILED"},
};

// The table is taken by reference to an array, so the loop's end follows its length and a new
// entry needs no count. With kWin32Errors, 5 gives "5 ERROR_ACCESS_DENIED", while 4, which has no
// entry, stays "4".
template <std::size_t N>
std::string withName(std::string text, std::uint32_t code, const CodeName (&names)[N]) {
    for (const CodeName& known : names)
        if (known.code == code) return text + " " + known.name;
    return text;
}

}  // namespace

std::string hresultText(HResult result) {
    // The tables hold unsigned codes, so a failure that is negative as a signed number is
    // converted before it is compared.
    const auto code = static_cast<std::uint32_t>(result);
    return withName(hexForReport(code), code, kHResults);
}

std::string win32Text(std::uint32_t error) {
    return withName(std::to_string(error), error, kWin32Errors);
}

std::string handleText(Handle handle) {
    return hexForReport(static_cast<std::uint32_t>(static_cast<std::uintptr_t>(handle)));
}

std::string waitResultText(std::uint32_t result) {
    return withName(hexForReport(result), result, kWaitResults);
}

// No name is looked up, because each program gives its exit codes its own meaning.
std::string exitCodeText(std::uint32_t code) {
    return std::to_string(code) + " (" + hexForReport(code) + ")";
}

}  // namespace launcher
