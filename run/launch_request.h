// What the installer launch is built from: the parameters, the pass-through
// text and the manifest's fields, filled in stage by stage from the command
// line, the launcher's file name and the package files. Held in the
// PreparedLaunch that prepareLaunch returns, which the launch stage then
// reads; what the run did on the way is told to its observer instead.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/wide_string.h"

namespace launcher {

struct LaunchRequest {
    WideString exeDirectory;          // launcher's directory, no trailing backslash
    WideString oid;                   // package id (option, else file name)
    WideString dp;                    // code name for "/dp" (option, else manifest)
    WideString brand;                 // option, else file name
    WideString locale;                // option, else file name
    WideString args;                  // pass-through text after "/args "
    WideString manifestRelativePath;  // manifest actually opened, relative to exeDirectory
    WideString installerExe;          // installer path relative to exeDirectory
    bool oem = false;
    std::vector<WideString> atoms;
    bool requiresCurrentUserCredentials = false;
};

// The parameters, as run/launch_parameters.inc lists them: each one's field,
// option word and name in the reports are spelled there and nowhere else.
enum class Parameter {
#define LAUNCH_PARAMETER(name, word, takes, folder) name,
#include "run/launch_parameters.inc"
};

// How an option word takes its parameter's value.
enum class ParameterValue {
    nextArgument,       // the argument after the word
    restOfCommandLine,  // the raw command line after the word and one space; ends the scan
};

struct ParameterInfo {
    Parameter parameter;
    const char* name;  // in the reports: "oid"
    std::u16string_view word;
    ParameterValue takes;
    bool namesPackageFolder;
    WideString LaunchRequest::*field;
};

inline constexpr ParameterInfo kParameters[] = {
#define LAUNCH_PARAMETER(name, word, takes, folder) \
    {Parameter::name, #name, word, takes, folder, &LaunchRequest::name},
#include "run/launch_parameters.inc"
};
inline constexpr std::size_t kParameterCount = std::size(kParameters);

inline constexpr const ParameterInfo& parameterInfo(Parameter parameter) {
    return kParameters[static_cast<std::size_t>(parameter)];
}

namespace detail {

constexpr bool parameterWordsDiffer() {
    for (std::size_t i = 0; i < kParameterCount; ++i)
        for (std::size_t j = i + 1; j < kParameterCount; ++j)
            if (equalIgnoringAsciiCase(kParameters[i].word, kParameters[j].word)) return false;
    return true;
}

}  // namespace detail

static_assert(detail::parameterWordsDiffer(),
              "two option words are equal: the scan would depend on which it compares first");

}  // namespace launcher
