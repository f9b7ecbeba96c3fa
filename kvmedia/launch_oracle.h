// What a launcher of the medium must do, worked out from its package: the
// file name that carries its parameters, and the argument string it gives
// the installer. The built medium is then run through the launcher's own
// stages, which must arrive at the same.
#pragma once

#include <string>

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
// `locale` started without arguments.
WideString argumentsFor(const Package& package, const WideString& locale);

}  // namespace launcher::kvmedia
