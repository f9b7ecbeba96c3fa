#include "params/file_name_parameters.h"

namespace launcher {

void applyFileNameParameters(LaunchRequest& request, const WideString& fileName) {
    constexpr auto npos = WideString::npos;
    const std::size_t d1 = fileName.find(u'-');
    if (d1 == npos) return;
    const std::size_t d2 = fileName.find(u'-', d1 + 1);
    if (d2 == npos) return;
    const std::size_t d3 = fileName.find(u'-', d2 + 1);
    if (d3 == npos) return;
    const std::size_t dot = fileName.rfind(u'.');
    if (dot == npos || dot < d3) return;

    request.oid = fileName.substr(d1 + 1, d2 - d1 - 1);
    if (request.brand.empty()) request.brand = fileName.substr(d2 + 1, d3 - d2 - 1);
    if (request.locale.empty()) request.locale = fileName.substr(d3 + 1, dot - d3 - 1);
}

}  // namespace launcher
