#include "inspector/command_line_quoting.h"

namespace launcher::inspector {
namespace {

bool needsQuotes(const WideString& argument) {
    return argument.empty() || argument.find_first_of(u" \t\n\v\"") != WideString::npos;
}

// Quoted so that the C runtime's splitting gives `argument` back: backslashes
// are doubled where a quote follows them, and quotes are escaped.
WideString quotedArgument(const WideString& argument) {
    if (!needsQuotes(argument)) return argument;
    WideString out = u"\"";
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace

WideString rawCommandLineFor(const WideString& launcherPath,
                             const std::vector<WideString>& arguments) {
    WideString line = u'"' + launcherPath + u'"';
    for (const WideString& argument : arguments) line += u' ' + quotedArgument(argument);
    return line;
}

}  // namespace launcher::inspector
