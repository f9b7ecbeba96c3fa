#include "kvmedia/manifest_writer.h"

#include "kvmedia/member_reading.h"
#include "kvmedia/refusal.h"
#include "manifest/manifest_tags.h"
#include "manifest/tag_line_reader.h"

namespace launcher::kvmedia {
namespace {

constexpr char16_t kHeader[] = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

// One line: `tag` ("<name>"), `value`, "</name>" and CR LF.
WideString tagged(std::u16string_view tag, std::u16string_view value) {
    return WideString(tag) + WideString(value) + u"</" + WideString(tag.substr(1)) + u"\r\n";
}

WideString tagLine(std::u16string_view tag, const WideString& value, const std::string& field) {
    WideString line = tagged(tag, value);
    // The CR before the LF is dropped when the launcher reads; the rest,
    // LF included, must fit one piece.
    if (line.size() - 1 >= kMaxPieceLength)
        refuse(field + " " + shown(value) + " makes its line " + std::to_string(line.size() - 2) +
               " characters long; the launcher reads a line in pieces of " +
               std::to_string(kMaxPieceLength) + " characters, so it must stay shorter.");
    return line;
}

}  // namespace

void checkManifestValue(const WideString& value, const std::string& field) {
    for (const char16_t c : value) {
        if (c > 0xFF)
            refuse(field + " " + shown(value) + " holds " + shown(std::u16string(1, c)) +
                   ", which the launcher's 8-bit reading of the manifest cannot carry (only "
                   "U+0000 to U+00FF).");
        if (c < 0x20 || c == 0x7F)
            refuse(field + " " + shown(value) +
                   " holds a control character, which the launcher reads otherwise.");
        if (c == u'<' || c == u'&')
            refuse(field + " " + shown(value) + " holds \"" + (c == u'<' ? "<" : "&") +
                   "\": the launcher ends a value at \"<\" and does not decode \"&\" references, "
                   "so the launcher and an XML reader would read it differently.");
    }
}

WideString manifestText(const Package& package) {
    const std::string field = package.field;
    WideString text = kHeader;
    text += u"<kvatoms>\r\n";
    text += tagLine(manifestTagText(ManifestTag::installerExe), package.installer,
                    field + ".installer.path");
    text +=
        tagLine(manifestTagText(ManifestTag::dpCodeName), package.codeName, field + ".codeName");
    if (package.oem) text += tagLine(manifestTagText(ManifestTag::oem), u"true", field + ".oem");
    for (std::size_t i = 0; i < package.atoms.size(); ++i)
        text += tagLine(manifestTagText(ManifestTag::atom), package.atoms[i].name,
                        indexed(field + ".atoms", i) + ".name");
    text += u"</kvatoms>\r\n";
    return text;
}

WideString atomText(bool credentials) {
    WideString text = kHeader;
    text += u"<kvatom>\r\n";
    text += tagged(kCredentialsTag, credentials ? u"true" : u"false");
    text += u"</kvatom>\r\n";
    return text;
}

std::string latin1(const WideString& text) {
    std::string out;
    for (const char16_t c : text) out += static_cast<char>(c);
    return out;
}

}  // namespace launcher::kvmedia
