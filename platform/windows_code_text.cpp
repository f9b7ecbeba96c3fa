#include "platform/windows_code_text.h"

#include "platform/report_text.h"

namespace launcher {
namespace {

struct CodeName {
    std::uint32_t code;
    const char* name;
};

#define HRESULT_NAME(code, name) {code, name},
constexpr CodeName kHResults[] = {
#include "platform/windows_code_names.def"
};

#define WIN32_ERROR_NAME(code, name) {code, name},
constexpr CodeName kWin32Errors[] = {
#include "platform/windows_code_names.def"
};

#define WAIT_RESULT_NAME(code, name) {code, name},
constexpr CodeName kWaitResults[] = {
#include "platform/windows_code_names.def"
};

template <std::size_t N>
std::string withName(std::string text, std::uint32_t code, const CodeName (&names)[N]) {
    for (const CodeName& known : names)
        if (known.code == code) return text + " " + known.name;
    return text;
}

}  // namespace

std::string hresultText(HResult result) {
    const auto code = static_cast<std::uint32_t>(result);
    return withName(hexForReport(code), code, kHResults);
}

std::string win32ErrorText(std::uint32_t error) {
    return withName(std::to_string(error), error, kWin32Errors);
}

std::string waitResultText(std::uint32_t result) {
    return withName(hexForReport(result), result, kWaitResults);
}

std::string exitCodeText(std::uint32_t code) {
    return std::to_string(code) + " (" + hexForReport(code) + ")";
}

}  // namespace launcher
