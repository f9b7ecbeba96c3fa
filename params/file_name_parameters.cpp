#include "params/file_name_parameters.h"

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

void applyFileNameParameters(LaunchRequest& request, const WideString& fileName) {
    std::optional<FileNameParameters> parameters = parseFileNameParameters(fileName);
    if (!parameters) return;
    request.oid = std::move(parameters->oid);
    if (request.brand.empty()) request.brand = std::move(parameters->brand);
    if (request.locale.empty()) request.locale = std::move(parameters->locale);
}

}  // namespace launcher
