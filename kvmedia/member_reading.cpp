#include "kvmedia/member_reading.h"

#include <algorithm>

#include "kvmedia/refusal.h"
#include "platform/utf8.h"

namespace launcher::kvmedia {

using Json = nlohmann::json;

std::string child(const std::string& field, std::string_view name) {
    return field.empty() ? std::string(name) : field + "." + std::string(name);
}

const Json& member(const Json& object, const std::string& field, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) refuse(child(field, name) + " is missing.");
    return *found;
}

WideString text(const Json& value, const std::string& field) {
    if (!value.is_string()) refuse(field + " must be a string.");
    return utf16FromUtf8(value.get<std::string>());
}

WideString textMember(const Json& object, const std::string& field, const char* name) {
    return text(member(object, field, name), child(field, name));
}

bool flag(const Json& object, const std::string& field, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return false;
    if (!found->is_boolean()) refuse(child(field, name) + " must be true or false.");
    return found->get<bool>();
}

void knownMembers(const Json& object, const std::string& field,
                  std::initializer_list<const char*> names) {
    if (!object.is_object())
        refuse((field.empty() ? "the description" : field) + " must be an object.");
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (std::none_of(names.begin(), names.end(),
                         [&key](const char* name) { return key == name; })) {
            std::string list;
            for (const char* name : names) list += std::string(list.empty() ? "" : ", ") + name;
            refuse(child(field, key.c_str()) + " is not a member this description knows here (" +
                   list + ").");
        }
    }
}

const Json& list(const Json& value, const std::string& field) {
    if (!value.is_array()) refuse(field + " must be a list.");
    return value;
}

std::string indexed(const std::string& field, std::size_t index) {
    return field + "[" + std::to_string(index) + "]";
}

}  // namespace launcher::kvmedia
