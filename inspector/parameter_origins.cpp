#include "inspector/parameter_origins.h"

#include <algorithm>

#include "platform/report_text.h"
#include "platform/utf8.h"

namespace launcher::inspector {

using Json = nlohmann::ordered_json;

ParameterOrigins::Origin& ParameterOrigins::at(Parameter parameter) {
    switch (parameter) {
        case Parameter::oid:
            return oid_;
        case Parameter::dp:
            return dp_;
        case Parameter::brand:
            return brand_;
        case Parameter::locale:
            return locale_;
    }
    return oid_;
}

const ParameterOrigins::Origin& ParameterOrigins::of(Parameter parameter) const {
    return const_cast<ParameterOrigins*>(this)->at(parameter);
}

void ParameterOrigins::optionTaken(int argumentIndex, Parameter parameter) {
    at(parameter) = {"option",
                     "option, argument " + std::to_string(argumentIndex),
                     {{"argument", argumentIndex}}};
}

void ParameterOrigins::dpFromManifest(std::size_t line) {
    dpLine_ = line;
    dp_ = {"manifest", "manifest, line " + std::to_string(line), {{"line", line}}};
}

void ParameterOrigins::passThroughFinished(const LaunchRequest& before,
                                           const LaunchRequest& after) {
    if (after.args != before.args)
        args_ = {"command-line", "raw command line, after \"/args \"", {}};
}

void ParameterOrigins::fileNameFinished(const LaunchRequest& before, const LaunchRequest& after) {
    const Origin fromName{"file-name", "file name", {}};
    if (after.oid != before.oid) oid_ = fromName;
    if (after.brand != before.brand) brand_ = fromName;
    if (after.locale != before.locale) locale_ = fromName;
}

void ParameterOrigins::report(const LaunchRequest& request, bool manifestRead,
                              std::vector<std::string>& lines, Json& json) const {
    struct Row {
        const char* name;
        const Origin* from;
        const WideString* value;
    };
    const Row rows[] = {{"oid", &oid_, &request.oid},
                        {"brand", &brand_, &request.brand},
                        {"locale", &locale_, &request.locale},
                        {"dp", &dp_, &request.dp},
                        {"args", &args_, &request.args}};
    std::size_t width = 0;
    for (const Row& row : rows) width = std::max(width, quotedForReport(*row.value).size());
    for (const Row& row : rows) {
        std::string line = row.name;
        line.resize(8, ' ');
        line += quotedForReport(*row.value);
        line.resize(8 + width + 2, ' ');
        // dp may still come from the manifest: say so while it is not read.
        const bool dpPending = row.value == &request.dp && request.dp.empty() && !manifestRead;
        lines.push_back(line + (dpPending ? "not set, the manifest is not read" : row.from->text));
        const bool set = row.from->source != "none" || !row.value->empty();
        Json entry = {{"value", set ? Json(utf8FromUtf16(*row.value)) : Json(nullptr)},
                      {"source", row.from->source}};
        if (row.from->detail.is_object()) entry.update(row.from->detail);
        json[row.name] = std::move(entry);
    }
}

}  // namespace launcher::inspector
