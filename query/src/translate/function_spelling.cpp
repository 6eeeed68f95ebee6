#include "query/src/translate/function_spelling.h"

namespace rerazuder::query::translate {

std::string encode_argument_types(const std::vector<const plan::Expr*>& args) {
    std::string bytes;
    for (const auto* a : args) {
        auto code = static_cast<unsigned char>(a->type.code());
        if (a->is<plan::Literal>()) code |= 0x80;
        bytes.push_back(static_cast<char>(code));
    }
    return bytes;
}

plan::Value cast_spec(const plan::DataType& from, const plan::DataType& to) {
    auto part = [](const plan::DataType& t) {
        return static_cast<std::int64_t>(t.code()) | (static_cast<std::int64_t>(t.precision()) << 8) |
               (static_cast<std::int64_t>(static_cast<std::uint8_t>(t.scale())) << 16);
    };
    return plan::Value{part(from) | (part(to) << 24)};
}

plan::Value string_agg_sort_spec(const std::vector<bool>& descending, const std::vector<bool>& nulls_first) {
    std::string bytes;
    for (std::size_t i = 0; i < descending.size(); ++i) {
        bytes.push_back(static_cast<char>((descending[i] ? 1 : 0) | (nulls_first[i] ? 2 : 0)));
    }
    return plan::Value{plan::Blob{std::move(bytes)}};
}

}  // namespace rerazuder::query::translate
