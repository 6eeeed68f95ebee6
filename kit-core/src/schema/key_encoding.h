#pragma once

// The strings the kit keys its unique-key and row-guard rows by, and the
// primary-key string read back into its components. Stored and compared
// byte for byte, and handed to applications, so every character is fixed.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rerazuder::kit {

struct KeyNull {
    friend bool operator==(KeyNull, KeyNull) = default;
};

// Int, Text or Null, in that order.
using KeyComponent = std::variant<int64_t, std::string, KeyNull>;

// "i:-7", "s:a\:b", "n:null".
std::string encode_key_component(const KeyComponent& component);
// encode_key_component of an Int, without a component made first.
std::string encode_int_key(int64_t value);
// The components joined by ':'; "" for none.
std::string pk_key(const std::vector<KeyComponent>& components);
// "uq:" version ":" name ":" pk_key; the name is not escaped.
std::string unique_key(uint32_t version, std::string_view constraint,
                       const std::vector<KeyComponent>& components);
// "rg:" table ":" encoded key; neither is escaped.
std::string row_guard_key(std::string_view table, std::string_view encoded_pk);

// Never fails: text that pk_key never writes still decodes by the rules.
std::vector<KeyComponent> decode_pk(std::string_view encoded);
KeyComponent decode_key_component(std::string_view text);

}  // namespace rerazuder::kit
