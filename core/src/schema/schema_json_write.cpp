#include "core/src/schema/schema_json_write.h"

#include <fmt/format.h>

#include "core/src/schema/check_expr_form.h"
#include "core/src/schema/json_nesting.h"
#include "platform/include/json.h"

namespace rerazuder::core {

using platform::json::JsonWriter;

namespace {

template <class T>
void write_list(JsonWriter& out, const std::vector<T>& items) {
    out.begin_array();
    for (const T& item : items) write_json(out, item);
    out.end_array();
}

constexpr platform::json::ExternalTagging kDefaultTagging{kDefaultKindNames};
constexpr platform::json::ExternalTagging kCheckExprTagging{kCheckExprKindNames};

}  // namespace

void write_json(JsonWriter& out, const DefaultExpr& def) {
    const auto kind = static_cast<std::size_t>(def.kind());
    if (def.kind() != DefaultKind::Static) return kDefaultTagging.write(out, kind);
    kDefaultTagging.write(out, kind, [&](JsonWriter& content) { def.value().write_json(content); });
}

void write_json(JsonWriter& out, const GeneratedEmbeddingSpec& spec) {
    write_embedding_spec_json(out, spec);
}

void write_json(JsonWriter& out, const EmbeddingSource& source) {
    write_embedding_source_json(out, source);
}

void write_json(JsonWriter& out, const CheckExpr& expr) {
    const auto kind = static_cast<std::size_t>(expr.kind);
    if (expr.kind == CheckExprKind::True) return kCheckExprTagging.write(out, kind);
    kCheckExprTagging.write(out, kind, [&](JsonWriter& content) {
        switch (expr.kind) {
            case CheckExprKind::Col:
            case CheckExprKind::IsNull:
            case CheckExprKind::IsNotNull: content.number(expr.column); break;
            case CheckExprKind::Lit: expr.literal.write_json(content); break;
            case CheckExprKind::Not: write_json(content, expr.operands.at(0)); break;
            case CheckExprKind::Regex: kRegexCheckForm.write(content, expr); break;
            default: write_list(content, expr.operands); break;
        }
    });
}

std::string schema_to_pretty_json(const Schema& schema) {
    // Room for a schema of a few columns, written without regrowing.
    std::string out;
    out.reserve(1024);
    JsonWriter writer(out, "  ");
    write_json(writer, schema);
    return out;
}

Result<platform::json::JsonValue> schema_to_json_value(const Schema& schema) {
    // The text below is parsed into the tree: a literal the tree cannot hold
    // (a Decimal beyond 64 bits becomes a float there) is refused instead.
    if (auto persistable = validate_schema_persistable(schema); !persistable) {
        return fail(std::move(persistable.error()));
    }
    auto tree = platform::json::parse_json(to_compact_json(schema));
    if (!tree) return fail(Error::schema(fmt::format("schema json: {}", tree.error().text())));
    return std::move(*tree);
}

}  // namespace rerazuder::core
