#include "params/command_line_options.h"

#include <array>

#include "app/run_observer.h"

namespace launcher {
namespace {

char16_t foldAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

bool equalsOptionWord(const char16_t* argument, std::u16string_view word) {
    std::size_t i = 0;
    for (; argument[i] != u'\0'; ++i) {
        if (i == word.size() || foldAsciiLetter(argument[i]) != word[i]) return false;
    }
    return i == word.size();
}

// A value naming a package directory segment must not carry a path separator:
// the package directory always lies directly beside the launcher.
bool isSafePathSegment(std::u16string_view value) {
    return value.find_first_of(u"\\/") == std::u16string_view::npos;
}

struct ValueOption {
    std::u16string_view word;
    WideString LaunchRequest::*field;
    bool namesPackageDirectory;
};

}  // namespace

OptionScanResult parseCommandLineOptions(int argc, const char16_t* const* argv,
                                         LaunchRequest& request, RunObserver* observer) {
    const auto ended = [observer](OptionScanResult result, int at) {
        if (observer != nullptr) observer->optionScanEnded(result, at);
        return result;
    };
    static constexpr std::array<ValueOption, 4> kValueOptions{{
        {u"/oid", &LaunchRequest::oid, true},
        {u"/dp", &LaunchRequest::dp, false},
        {u"/brand", &LaunchRequest::brand, true},
        {u"/locale", &LaunchRequest::locale, true},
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
            request.*(matched->field) = std::move(value);
            if (observer != nullptr)
                observer->optionValueTaken(i, matched->word, matched->field,
                                           request.*(matched->field));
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
