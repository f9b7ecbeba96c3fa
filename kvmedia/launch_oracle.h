// What a launcher of the medium must do, worked out from its package: the
// file name that carries its parameters, and the argument string it gives
// the installer. The built medium is then run through the launcher's own
// stages, which must arrive at the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvmedia/described_package.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

// prefix-oid-brand-locale.exe: the launcher of `package` for `locale`.
WideString launcherFileName(const Package& package, const WideString& locale);

// The parameters of a launcher's name must come back from the launcher's own
// reading of that name; `localeField` names the member that gives `locale`.
void checkLauncherName(const Package& package, const WideString& locale,
                       const std::string& localeField);

// A value that the launcher passes to the installer unquoted, as the value
// of one of its options.
void checkUnquotedArgument(const WideString& value, const std::string& field);

// The installer's whole argument string, from the launcher of `package` for
// `locale` started with the pass-through text `passThrough` (none: without
// arguments).
WideString argumentsFor(const Package& package, const WideString& locale,
                        const WideString& passThrough = {});

// The arguments of a command line as the C runtime splits it for the
// launcher's argument vector: white space (space, tab) between arguments,
// double quotes around text with white space in it, \" a quote of its own,
// backslashes otherwise as they are.
std::vector<WideString> splitArguments(std::u16string_view commandLine);

// The text the launcher passes on from `commandLine`: everything after its
// first "/args " (in lower case, with the space); empty when there is none.
WideString passThroughOf(std::u16string_view commandLine);

// An invocation of the launcher whose pass-through text would be lost or
// read otherwise than written is refused, naming `field`: the marker in
// another letter case ("/ARGS "), an "/args" option that is not followed by
// one space, a marker found inside another argument, or doubled quotes
// inside quotes, which C runtimes split differently.
void checkInvocation(const WideString& commandLine, const std::string& field);

}  // namespace launcher::kvmedia
