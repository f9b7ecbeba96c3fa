#include "params/command_line_options.h"

#include <cstddef>
#include <string_view>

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

constexpr bool oneTakesTheRest() {
    std::size_t count = 0;
    for (const ParameterInfo& info : kParameters)
        count += info.takes == ParameterValue::restOfCommandLine ? 1 : 0;
    return count == 1;
}
static_assert(oneTakesTheRest(), "exactly one parameter takes the rest of the command line");

// The parameter whose word ends the scan and whose value is the raw command
// line's text after it.
constexpr const ParameterInfo& restOfCommandLine() {
    for (const ParameterInfo& info : kParameters)
        if (info.takes == ParameterValue::restOfCommandLine) return info;
    return kParameters[0];  // not reached: oneTakesTheRest
}
constexpr WideString LaunchRequest::*kPassThroughField = restOfCommandLine().field;

// Its word in exactly this case, then one space.
constexpr std::u16string_view kPassThroughMarker = u"/args ";
static_assert(kPassThroughMarker.substr(0, kPassThroughMarker.size() - 1) ==
                      restOfCommandLine().word &&
                  kPassThroughMarker.back() == u' ',
              "the pass-through marker is the word that ends the scan, then one space");

}  // namespace

OptionScanResult parseCommandLineOptions(int argc, const char16_t* const* argv,
                                         LaunchRequest& request, RunObserver* observer) {
    // Every return goes through here, so the observer hears of each outcome once. At a normal end
    // `at` can equal argc, and argumentAt then yields null for both arguments.
    const auto ended = [observer, argc, argv](OptionScanResult result, int at) {
        if (observer != nullptr)
            observer->optionScanEnded(result, at, argumentAt(argc, argv, at),
                                      argumentAt(argc, argv, at + 1));
        return result;
    };

    int i = 1;
    while (i < argc) {
        const ParameterInfo* matched = nullptr;
        for (const ParameterInfo& option : kParameters) {
            if (equalsOptionWord(argv[i], option.word)) {
                matched = &option;
                break;
            }
        }
        if (matched == nullptr) {
            i += 1;
        } else if (matched->takes == ParameterValue::restOfCommandLine) {
            return ended(OptionScanResult::ok, i);
        } else {
            // The bounds test must come first, as it guards the read of argv[i + 1]. An empty
            // argument passes, since its first unit is the terminator and not a slash.
            if (i + 1 >= argc || argv[i + 1][0] == u'/')
                return ended(OptionScanResult::missingValue, i);
            WideString value = argv[i + 1];
            // Checked before the store, so a rejected value leaves its field as it was. Fields
            // filled by earlier options keep their values on either failure.
            if (matched->namesPackageFolder && !isSafePathSegment(value))
                return ended(OptionScanResult::unsafeValue, i);
            WideString& field = request.*matched->field;
            field = std::move(value);
            if (observer != nullptr)
                observer->optionValueTaken(i, argv[i], matched->parameter, field);
            i += 2;
        }
    }
    return ended(OptionScanResult::ok, i);
}

// The search is exact where the scan folds case: "/ARGS x" ends the scan but sets nothing here.
void extractPassThroughArgs(const WideString& commandLine, LaunchRequest& request) {
    if (commandLine.size() < kPassThroughMarker.size()) return;
    const std::size_t at = commandLine.find(kPassThroughMarker);
    if (at == WideString::npos) return;
    // For "/args x" the marker is at 0 and has 6 units, so the text from 6 on is "x". A marker at
    // the very end gives an empty string.
    request.*kPassThroughField = commandLine.substr(at + kPassThroughMarker.size());
}

std::optional<MiscasedMarker> findMiscasedMarker(std::u16string_view commandLine) {
    const std::size_t exact = commandLine.find(kPassThroughMarker);
    const std::size_t length = kPassThroughMarker.size();
    for (std::size_t at = 0; at + length <= commandLine.size() && at < exact; ++at) {
        const std::u16string_view candidate = commandLine.substr(at, length);
        if (!equalIgnoringAsciiCase(candidate, kPassThroughMarker)) continue;
        const std::size_t end = exact == std::u16string_view::npos ? commandLine.size() : exact;
        std::u16string_view lost = commandLine.substr(at + length, end - at - length);
        while (!lost.empty() && lost.front() == u' ') lost.remove_prefix(1);
        while (!lost.empty() && lost.back() == u' ') lost.remove_suffix(1);
        if (lost.empty()) return std::nullopt;
        return MiscasedMarker{candidate.substr(0, length - 1), lost,
                              exact != std::u16string_view::npos};
    }
    return std::nullopt;
}

}  // namespace launcher
