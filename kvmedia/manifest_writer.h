// The package files kvmedia writes for the launcher to read: a package's
// manifest and the atom files it writes itself, in the 8-bit text and the
// lines the launcher's reader takes.
#pragma once

#include <string>

#include "kvmedia/described_package.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

// A value that the launcher reads from a manifest or atom file: 8-bit text
// that ends at the first "<", that the installer may read as XML.
void checkManifestValue(const WideString& value, const std::string& field);

// The manifest of `package`; refused when one of its lines would not fit the
// launcher's reading of it.
WideString manifestText(const Package& package);
// An atom file that says whether the installer needs the current user's
// credentials.
WideString atomText(bool credentials);

// The bytes of text whose characters are all below U+0100, one each.
std::string latin1(const WideString& text);

}  // namespace launcher::kvmedia
