#include "platform/src/json/identical_values.h"

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace rerazuder::platform::json {

namespace {

bool identical_numbers(const JsonNumber& a, const JsonNumber& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case JsonNumber::Kind::unsigned_int:
            return a.unsigned_value() == b.unsigned_value();
        case JsonNumber::Kind::negative_int:
            return a.negative_value() == b.negative_value();
        case JsonNumber::Kind::floating:
            return std::bit_cast<std::uint64_t>(a.float_value()) == std::bit_cast<std::uint64_t>(b.float_value());
    }
    return false;
}

}  // namespace

bool identical_values(const JsonValue& a, const JsonValue& b) {
    std::vector<std::pair<const JsonValue*, const JsonValue*>> pending;
    // Room for the pairs a record's tree keeps waiting at once (a schema's
    // some twenty), so the walk does not regrow the list as it goes down.
    pending.reserve(32);
    pending.emplace_back(&a, &b);
    while (!pending.empty()) {
        const auto [left, right] = pending.back();
        pending.pop_back();
        if (left->kind() != right->kind()) return false;
        switch (left->kind()) {
            case JsonKind::null:
                break;
            case JsonKind::boolean:
                if (*left->as_bool() != *right->as_bool()) return false;
                break;
            case JsonKind::number:
                if (!identical_numbers(*left->as_number(), *right->as_number())) return false;
                break;
            case JsonKind::string:
                if (*left->as_string() != *right->as_string()) return false;
                break;
            case JsonKind::array: {
                const JsonArray& x = *left->as_array();
                const JsonArray& y = *right->as_array();
                if (x.size() != y.size()) return false;
                for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
                break;
            }
            case JsonKind::object: {
                const std::vector<JsonMember>& x = left->as_object()->members();
                const std::vector<JsonMember>& y = right->as_object()->members();
                if (x.size() != y.size()) return false;
                for (std::size_t i = 0; i < x.size(); ++i) {
                    if (x[i].key != y[i].key) return false;
                    pending.emplace_back(&x[i].value, &y[i].value);
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace rerazuder::platform::json
