#pragma once

// Fields and schemas of record batches. A schema is immutable and shared by
// reference count; it carries no metadata.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/src/arrow/arrow_type.h"

namespace rerazuder::query::arrow {

struct Field {
    std::string name;
    ArrowType type;
    bool nullable = true;

    friend bool operator==(const Field&, const Field&) = default;
};

// The child field of every FixedSizeList type: "item", Float32, nullable.
Field list_item_field();

class Schema {
public:
    Schema() = default;
    explicit Schema(std::vector<Field> fields) : fields_(std::move(fields)) {}

    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    const Field& field(std::size_t i) const { return fields_[i]; }

    // The first field of exactly that name (duplicates are allowed).
    std::optional<std::size_t> index_of(std::string_view name) const;

    friend bool operator==(const Schema&, const Schema&) = default;

private:
    std::vector<Field> fields_;
};

using SchemaRef = std::shared_ptr<const Schema>;

inline SchemaRef make_schema(std::vector<Field> fields) {
    return std::make_shared<const Schema>(std::move(fields));
}

}  // namespace rerazuder::query::arrow
