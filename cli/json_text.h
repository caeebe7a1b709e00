// JSON as the command-line client prints it: texts quoted and escaped, objects written field by
// field in the order given ({"name": value, ...}), lists of values already in JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Text as a JSON string.
std::string JsonText(const std::string& text);
// Text as a JSON string, or null.
std::string JsonText(const std::optional<std::string>& text);

class JsonObject {
  public:
    // A field whose value is already JSON.
    JsonObject& Json(const std::string& name, const std::string& json);
    JsonObject& Text(const std::string& name, const std::string& text);
    JsonObject& Number(const std::string& name, std::uint64_t number);
    // As the standard stream writes a double by default.
    JsonObject& Number(const std::string& name, double number);
    JsonObject& Bool(const std::string& name, bool value);

    std::string Str() const { return json + "}"; }

  private:
    std::string json = "{";
};

// Values already in JSON as a list on one line: [a, b].
std::string JsonList(const std::vector<std::string>& values);

} // namespace cli
