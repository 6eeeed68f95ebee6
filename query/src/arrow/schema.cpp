#include "query/src/arrow/schema.h"

namespace rerazuder::query::arrow {

Field list_item_field() { return Field{"item", ArrowType::float32(), true}; }

std::optional<std::size_t> Schema::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name == name) return i;
    }
    return std::nullopt;
}

}  // namespace rerazuder::query::arrow
