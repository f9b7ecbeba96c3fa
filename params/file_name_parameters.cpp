#include "params/file_name_parameters.h"

#include <initializer_list>

#include "platform/ascii_case.h"

namespace launcher {

std::optional<FileNameParameters> parseFileNameParameters(const WideString& fileName) {
    constexpr auto npos = WideString::npos;
    const std::size_t d1 = fileName.find(u'-');
    if (d1 == npos) return std::nullopt;
    const std::size_t d2 = fileName.find(u'-', d1 + 1);
    if (d2 == npos) return std::nullopt;
    const std::size_t d3 = fileName.find(u'-', d2 + 1);
    if (d3 == npos) return std::nullopt;
    const std::size_t dot = fileName.rfind(u'.');
    if (dot == npos || dot < d3) return std::nullopt;

    return FileNameParameters{fileName.substr(d1 + 1, d2 - d1 - 1),
                              fileName.substr(d2 + 1, d3 - d2 - 1),
                              fileName.substr(d3 + 1, dot - d3 - 1)};
}

WideString fileNameWithParameters(std::u16string_view prefix, const FileNameParameters& parameters,
                                  std::u16string_view extension) {
    WideString name(prefix);
    for (const WideString* part : {&parameters.oid, &parameters.brand, &parameters.locale}) {
        name += u'-';
        name += *part;
    }
    name += u'.';
    name += extension;
    return name;
}

void applyFileNameParameters(LaunchRequest& request, const WideString& fileName) {
    std::optional<FileNameParameters> parameters = parseFileNameParameters(fileName);
    if (!parameters) return;
    request.oid = std::move(parameters->oid);
    if (request.brand.empty()) request.brand = std::move(parameters->brand);
    if (request.locale.empty()) request.locale = std::move(parameters->locale);
}

std::size_t copySuffixLength(std::u16string_view value) {
    std::size_t end = value.size();
    // " (2)" or "(2)" at the very end.
    if (end >= 3 && value[end - 1] == u')') {
        std::size_t open = end - 1;
        while (open > 0 && value[open - 1] >= u'0' && value[open - 1] <= u'9') --open;
        if (open > 0 && open < end - 1 && value[open - 1] == u'(') {
            end = open - 1;
            if (end > 0 && value[end - 1] == u' ') --end;
        }
    }
    // " - Copy" before it, in the words of a few languages.
    for (const std::u16string_view copy : {u" - Copy", u" - Kopie", u" - Copie", u" - Copia"}) {
        if (end >= copy.size() &&
            equalIgnoringAsciiCase<char16_t>(value.substr(end - copy.size(), copy.size()), copy)) {
            end -= copy.size();
            break;
        }
    }
    return end == 0 ? 0 : value.size() - end;
}

}  // namespace launcher
