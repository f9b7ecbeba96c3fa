/*
 * Builds the file name and the installer's argument string that a package implies, and refuses
 * values that would not survive the trip through either. The name is tested by reading it back
 * with the launcher's own parser. The argument string is joined without quoting, so the values put
 * in it have a check of their own. A declared command line is read in two ways, once as split
 * arguments and once as raw text after the marker, and passes when both give the installer the
 * same arguments. The functions share no state and report a bad value through refuse, after which
 * the code counts on not going on.
 */
#include "kvmedia/launch_oracle.h"

#include <utility>

#include "kvmedia/refusal.h"
#include "kvmedia/windows_names.h"
#include "manifest/package_manifest.h"
#include "params/command_line_options.h"
#include "params/file_name_parameters.h"
#include "platform/ascii_case.h"
#include "run/launch_request.h"

namespace launcher::kvmedia {
namespace {

// Much wider than the space and tab that splitInto parts arguments at: line breaks, the no-break
// space and the Unicode spaces count too.
bool isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

WideString launcherFileName(const Package& package, const WideString& locale) {
    return fileNameWithParameters(package.prefix, {package.oid, package.brand, locale});
}

void checkLauncherName(const Package& package, const WideString& locale,
                       const std::string& localeField) {
    for (const auto& [value, name] :
         {std::pair{&package.prefix, "prefix"}, std::pair{&package.oid, "oid"},
          std::pair{&package.brand, "brand"}}) {
        if (value->empty()) refuse(package.field + "." + name + " is empty.");
        checkName(*value, package.field + "." + name, "the launcher's name part");
    }
    if (locale.empty()) refuse(localeField + " is empty.");
    checkName(locale, localeField, "the locale");
    const WideString name = launcherFileName(package, locale);
    const std::optional<FileNameParameters> read = parseFileNameParameters(name);
    // The prefix is not compared; what matters is that the three parameters come back unchanged.
    if (read && read->oid == package.oid && read->brand == package.brand && read->locale == locale)
        return;
    const char* dashed = package.prefix.find(u'-') != WideString::npos ? "prefix"
                         : package.oid.find(u'-') != WideString::npos  ? "oid"
                                                                       : "brand";
    std::string got = read ? "oid " + shown(read->oid) + ", brand " + shown(read->brand) +
                                 " and locale " + shown(read->locale)
                           : std::string("no parameters");
    refuse(package.field + "." + dashed +
           " holds a dash, so the launcher would read its file name " + shown(name) + " as " + got +
           ".");
}

// An empty value passes this check, as neither the first-character test nor the loop finds
// anything in it.
void checkUnquotedArgument(const WideString& value, const std::string& field) {
    if (!value.empty() && value.front() == u'/')
        refuse(field + " " + shown(value) +
               " begins with \"/\": the installer would read it as an option of its own, not as "
               "the value before it.");
    for (const char16_t c : value) {
        if (isWhiteSpace(c))
            refuse(field + " " + shown(value) +
                   " holds white space: the launcher passes it to the installer unquoted, so it "
                   "would arrive as several arguments.");
        if (c == u'"')
            refuse(field + " " + shown(value) +
                   " holds a double quote: the launcher passes it to the installer unquoted, so "
                   "the installer would read its arguments otherwise.");
    }
}

WideString argumentsFor(const Package& package, const WideString& locale,
                        const WideString& passThrough) {
    // Without /oem the string begins with the space before "/dp", since each later piece brings
    // its own leading space.
    WideString arguments = package.oem ? u"/oem" : u"";
    arguments += u" /dp " + package.codeName;
    arguments += u" /locale " + locale;
    // Added as it stands, with its quotes and backslashes, so the installer does its own splitting
    // of this text.
    if (!passThrough.empty()) arguments += u" " + passThrough;
    arguments += u" ..\\" + package.folder() + u"\\" + WideString(kManifestFileName);
    return arguments;
}

namespace {

// The space is part of the marker, so just one is dropped: "/args  a" with two spaces passes on "
// a".
constexpr std::u16string_view kMarker = u"/args ";

bool isArgumentSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// Splits as splitArguments does; true when a quoted argument holds two
// quotes in a row, which one C runtime reads as a quote that ends the
// quoted text and another as a quote within it.
bool splitInto(std::u16string_view text, std::vector<WideString>& arguments) {
    bool doubled = false;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && isArgumentSpace(text[i])) ++i;
        // The one way out of the loop. Checked after the spaces are skipped, so trailing spaces
        // add no empty argument, while a pair of quotes standing alone does add one.
        if (i == text.size()) return doubled;
        WideString argument;
        bool quoted = false;
        while (i < text.size() && (quoted || !isArgumentSpace(text[i]))) {
            std::size_t backslashes = 0;
            while (i < text.size() && text[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < text.size() && text[i] == u'"') {
                // Backslashes count in pairs only before a quote: three and a quote give one
                // backslash and a literal quote, two and a quote give one backslash and open or
                // close the quoted text.
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                } else if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
                    // "a""b" becomes the single argument a"b and sets the flag. The extra step
                    // here and the one after the branches pass both quotes.
                    doubled = true;
                    argument += u'"';
                    ++i;
                } else {
                    // A quote that is never closed keeps the rest of the text, spaces included, in
                    // one argument.
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, u'\\');
                if (i < text.size() && (quoted || !isArgumentSpace(text[i]))) argument += text[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::string joinedForMessage(const std::vector<WideString>& arguments, std::size_t from) {
    WideString text;
    for (std::size_t i = from; i < arguments.size(); ++i)
        text += (i == from ? u"" : u" ") + arguments[i];
    return shown(text);
}

}  // namespace

std::vector<WideString> splitArguments(std::u16string_view commandLine) {
    std::vector<WideString> arguments;
    splitInto(commandLine, arguments);
    return arguments;
}

// A plain text search that knows nothing of quotes, so it may hit a marker inside a quoted
// argument; checkInvocation compares its result with the split arguments for that reason.
WideString passThroughOf(std::u16string_view commandLine) {
    const std::size_t at = commandLine.find(kMarker);
    return at == std::u16string_view::npos ? WideString()
                                           : WideString(commandLine.substr(at + kMarker.size()));
}

void checkInvocation(const WideString& commandLine, const std::string& field) {
    const std::string named = field + " " + shown(commandLine);
    if (const std::optional<MiscasedMarker> miscased = findMiscasedMarker(commandLine))
        refuse(named + " holds " + shown(WideString(miscased->written) + u' ') +
               ", but the launcher takes pass-through text only after \"/args \" in lower case, "
               "so the installer would not get " +
               shown(miscased->lost) + ": write \"/args \".");
    std::vector<WideString> arguments;
    // Refused before the comparison below, which rests on a single reading of the quotes.
    if (splitInto(commandLine, arguments))
        refuse(named +
               " holds two double quotes in a row inside quotes, which C runtimes split "
               "differently: write \\\" for a quote inside quotes.");
    // Where the option scan ends: the value options' values are passed over.
    std::optional<std::size_t> scanEnd;
    for (std::size_t i = 0; i < arguments.size() && !scanEnd; ++i) {
        for (const ParameterInfo& option : kParameters) {
            // Letter case is ignored here but not by passThroughOf. A word that matches no option
            // is passed over alone.
            if (!equalIgnoringAsciiCase<char16_t>(arguments[i], option.word)) continue;
            if (option.takes == ParameterValue::restOfCommandLine)
                scanEnd = i;
            else
                ++i;
            // After the step over a value, i may stand on that value or past the end, so no
            // further option may be compared with it.
            break;
        }
    }
    const WideString passThrough = passThroughOf(commandLine);
    // With no scan end the expected list is empty, so the pass-through text must then split into
    // nothing.
    const std::size_t after = scanEnd ? *scanEnd + 1 : arguments.size();
    // Arguments are compared, not text, so extra spaces after the marker do no harm. A bare
    // "/args" at the end passes too, as both sides are empty.
    if (splitArguments(passThrough) ==
        std::vector<WideString>(arguments.begin() + static_cast<std::ptrdiff_t>(after),
                                arguments.end()))
        return;
    // For example "x /args y" in quotes is one argument, yet the raw search finds the marker in it
    // and would pass on y".
    if (!scanEnd)
        refuse(named + " holds \"/args \" inside another argument, so the launcher would pass " +
               shown(passThrough) +
               " to the installer: give the text for the installer after an argument \"/args\" "
               "and one space.");
    // This happens when "/args" is itself quoted or followed by a tab: the split sees the option,
    // the raw search does not find the marker.
    if (passThrough.empty())
        refuse(named + " ends the launcher's option scan at " + shown(arguments[*scanEnd]) +
               " (argument " + std::to_string(*scanEnd + 1) +
               "), but holds no \"/args \" with one space after it, so the installer would not "
               "get " +
               joinedForMessage(arguments, after) + ": write \"/args \" unquoted, then one space.");
    // What remains is a marker found at another place than the scan's end: in "x /args y" /args z
    // the first one lies inside the quotes, so the installer would get one argument, y /args z,
    // instead of z.
    refuse(named + " would give the installer " + shown(passThrough) +
           " as pass-through text, which is what follows the first \"/args \", not the arguments "
           "after " +
           shown(arguments[*scanEnd]) + " (argument " + std::to_string(*scanEnd + 1) + "), " +
           joinedForMessage(arguments, after) +
           ": give the text for the installer only after \"/args \".");
}

}  // namespace launcher::kvmedia
