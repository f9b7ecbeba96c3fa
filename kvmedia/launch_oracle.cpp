/*
 * Builds the file name and the installer arguments expected of a package's launcher, and refuses
 * values that would not survive either. Name and arguments are both derived from the same package
 * and locale, so a change to one format has to be matched by whatever reads it. The name is
 * checked by a round trip through the parser, while argument values are checked character by
 * character, because they are joined without quotes.
 */
#include "kvmedia/launch_oracle.h"

#include <utility>

#include "kvmedia/refusal.h"
#include "kvmedia/windows_names.h"
#include "manifest/package_manifest.h"
#include "params/file_name_parameters.h"

namespace launcher::kvmedia {
namespace {

// Covers Unicode's White_Space set, not just space and tab, so a no-break space (0xA0) counts but
// a zero-width space (0x200B) does not. All of these fit in one UTF-16 unit, so testing single
// units is enough.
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
    // Empty parts are refused before the name is built, so the round trip below only has to deal
    // with filled ones.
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
    // The prefix is not compared; only the three values that the parser returns have to match.
    if (read && read->oid == package.oid && read->brand == package.brand && read->locale == locale)
        return;
    // If both prefix and oid hold a dash, only the prefix is reported.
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

void checkUnquotedArgument(const WideString& value, const std::string& field) {
    // Only a leading slash matters: "a/b" passes, "/a" is refused. An empty value passes every
    // check here.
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

// With oem set, code name "X", locale "en" and folder "F", this gives "/oem /dp X /locale en
// ..\F\" followed by the manifest's file name. Without oem the result starts with a space, because
// each later piece brings its own separator; an exact comparison has to expect that.
WideString argumentsFor(const Package& package, const WideString& locale) {
    WideString arguments = package.oem ? u"/oem" : u"";
    arguments += u" /dp " + package.codeName;
    arguments += u" /locale " + locale;
    arguments += u" ..\\" + package.folder() + u"\\" + WideString(kManifestFileName);
    return arguments;
}
}  // namespace launcher::kvmedia
