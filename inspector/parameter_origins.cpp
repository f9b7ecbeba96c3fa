#include "inspector/parameter_origins.h"

#include <algorithm>

#include "platform/report_text.h"
#include "platform/utf8.h"

namespace launcher::inspector {

using Json = nlohmann::ordered_json;

void ParameterOrigins::optionTaken(int argumentIndex, Parameter parameter) {
    at(parameter) = {"option",
                     "option, argument " + std::to_string(argumentIndex),
                     {{"argument", argumentIndex}}};
}

void ParameterOrigins::dpFromManifest(std::size_t line) {
    dpLine_ = line;
    at(Parameter::dp) = {"manifest", "manifest, line " + std::to_string(line), {{"line", line}}};
}

void ParameterOrigins::passThroughFinished(const LaunchRequest& before,
                                           const LaunchRequest& after) {
    for (const ParameterInfo& info : kParameters) {
        if (info.takes != ParameterValue::restOfCommandLine) continue;
        if (after.*info.field != before.*info.field)
            at(info.parameter) = {"command-line",
                                  "raw command line, after \"" + utf8FromUtf16(info.word) + " \"",
                                  {}};
    }
}

void ParameterOrigins::fileNameFinished(const LaunchRequest& before, const LaunchRequest& after) {
    for (const ParameterInfo& info : kParameters)
        if (after.*info.field != before.*info.field)
            at(info.parameter) = {"file-name", "file name", {}};
}

void ParameterOrigins::report(const LaunchRequest& request, bool manifestRead,
                              std::vector<std::string>& lines, Json& json) const {
    std::size_t width = 0;
    for (const ParameterInfo& info : kParameters)
        width = std::max(width, quotedForReport(request.*info.field).size());
    for (const ParameterInfo& info : kParameters) {
        const WideString& value = request.*info.field;
        const Origin& from = of(info.parameter);
        std::string line = info.name;
        line.resize(8, ' ');
        line += quotedForReport(value);
        line.resize(8 + width + 2, ' ');
        // dp may still come from the manifest: say so while it is not read.
        const bool dpPending = info.parameter == Parameter::dp && value.empty() && !manifestRead;
        lines.push_back(line + (dpPending ? "not set, the manifest is not read" : from.text));
        const bool set = from.source != "none" || !value.empty();
        Json entry = {{"value", set ? Json(utf8FromUtf16(value)) : Json(nullptr)},
                      {"source", from.source}};
        if (from.detail.is_object()) entry.update(from.detail);
        json[info.name] = std::move(entry);
    }
}

}  // namespace launcher::inspector
