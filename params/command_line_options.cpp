#include "params/command_line_options.h"

#include <array>

#include "platform/ascii_case.h"
#include "run/run_observer.h"

namespace launcher {
namespace {

bool equalsOptionWord(const char16_t* argument, std::u16string_view word) {
    return equalIgnoringAsciiCase(std::u16string_view(argument), word);
}

// A value naming a package directory segment must not carry a path separator:
// the package directory always lies directly beside the launcher.
bool isSafePathSegment(std::u16string_view value) {
    return value.find_first_of(u"\\/") == std::u16string_view::npos;
}

// argv[index] as it was given, or nothing past the last argument.
const char16_t* argumentAt(int argc, const char16_t* const* argv, int index) {
    return index < argc ? argv[index] : nullptr;
}

struct ValueOption {
    std::u16string_view word;
    Parameter parameter;
    bool namesPackageDirectory;
};

}  // namespace

OptionScanResult parseCommandLineOptions(int argc, const char16_t* const* argv,
                                         LaunchRequest& request, RunObserver* observer) {
    const auto ended = [observer, argc, argv](OptionScanResult result, int at) {
        if (observer != nullptr)
            observer->optionScanEnded(result, at, argumentAt(argc, argv, at),
                                      argumentAt(argc, argv, at + 1));
        return result;
    };
    static constexpr std::array<ValueOption, 4> kValueOptions{{
        {u"/oid", Parameter::oid, true},
        {u"/dp", Parameter::dp, false},
        {u"/brand", Parameter::brand, true},
        {u"/locale", Parameter::locale, true},
    }};

    int i = 1;
    while (i < argc) {
        const ValueOption* matched = nullptr;
        for (const ValueOption& option : kValueOptions) {
            if (equalsOptionWord(argv[i], option.word)) {
                matched = &option;
                break;
            }
        }
        if (matched != nullptr) {
            if (i + 1 >= argc || argv[i + 1][0] == u'/')
                return ended(OptionScanResult::missingValue, i);
            WideString value = argv[i + 1];
            if (matched->namesPackageDirectory && !isSafePathSegment(value))
                return ended(OptionScanResult::unsafeValue, i);
            WideString& field = parameterField(request, matched->parameter);
            field = std::move(value);
            if (observer != nullptr)
                observer->optionValueTaken(i, argv[i], matched->parameter, field);
            i += 2;
        } else if (equalsOptionWord(argv[i], u"/args")) {
            return ended(OptionScanResult::ok, i);
        } else {
            i += 1;
        }
    }
    return ended(OptionScanResult::ok, i);
}

void extractPassThroughArgs(const WideString& commandLine, LaunchRequest& request) {
    static constexpr std::u16string_view kMarker = u"/args ";
    if (commandLine.size() < kMarker.size()) return;
    const std::size_t at = commandLine.find(kMarker);
    if (at == WideString::npos) return;
    request.args = commandLine.substr(at + kMarker.size());
}

}  // namespace launcher
