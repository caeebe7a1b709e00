// JSON as the command-line client prints it.
#include "cli/json_text.h"

#include <cstdio>
#include <sstream>

namespace cli {

std::string JsonText(const std::string& text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string JsonText(const std::optional<std::string>& text) {
    return text ? JsonText(*text) : "null";
}

JsonObject& JsonObject::Json(const std::string& name, const std::string& value) {
    json += (json.size() > 1 ? ", " : "") + JsonText(name) + ": " + value;
    return *this;
}

JsonObject& JsonObject::Text(const std::string& name, const std::string& text) {
    return Json(name, JsonText(text));
}

JsonObject& JsonObject::Number(const std::string& name, std::uint64_t number) {
    return Json(name, std::to_string(number));
}

JsonObject& JsonObject::Number(const std::string& name, double number) {
    std::ostringstream text;
    text << number;
    return Json(name, text.str());
}

JsonObject& JsonObject::Bool(const std::string& name, bool value) {
    return Json(name, value ? "true" : "false");
}

std::string JsonList(const std::vector<std::string>& values) {
    std::string list = "[";
    for (const std::string& value : values) {
        list += (list.size() > 1 ? ", " : "") + value;
    }
    return list + "]";
}

} // namespace cli
