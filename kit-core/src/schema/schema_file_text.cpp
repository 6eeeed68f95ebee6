#include "kit-core/src/schema/schema_file_text.h"

#include <string_view>

#include "kit-core/src/json/embedding_source_form.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

void write_strings(const std::vector<std::string>& items, json::JsonWriter& out) {
    out.begin_array();
    for (const std::string& item : items) out.string(item);
    out.end_array();
}

template <typename T>
void optional_number(std::string_view key, const std::optional<T>& value, json::JsonWriter& out) {
    if (!value) return;
    out.key(key);
    out.number(*value);
}

void write_default(const ColumnDefault& d, json::JsonWriter& out) {
    switch (d.kind) {
        case ColumnDefaultKind::Now: out.string("now"); return;
        case ColumnDefaultKind::Uuid: out.string("uuid"); return;
        case ColumnDefaultKind::Static:
            out.begin_object();
            out.key("static");
            out.value(d.value);
            out.end_object();
            return;
        case ColumnDefaultKind::Sequence:
        case ColumnDefaultKind::CustomName:
            out.begin_object();
            out.key(kColumnDefaultNames[static_cast<std::size_t>(d.kind)]);
            out.string(d.name);
            out.end_object();
            return;
    }
}

void write_unique(const UniqueConstraint& uc, json::JsonWriter& out) {
    out.begin_object();
    out.key("name");
    out.string(uc.name);
    out.key("columns");
    write_strings(uc.columns, out);
    out.end_object();
}

void write_foreign_key(const ForeignKey& fk, json::JsonWriter& out) {
    out.begin_object();
    out.key("name");
    out.string(fk.name);
    out.key("columns");
    write_strings(fk.columns, out);
    out.key("references_table");
    out.string(fk.references_table);
    out.key("references_columns");
    write_strings(fk.references_columns, out);
    out.key("on_delete");
    out.string(kOnDeleteActionNames[static_cast<std::size_t>(fk.on_delete)]);
    out.end_object();
}

void write_check(const CheckConstraint& check, json::JsonWriter& out) {
    out.begin_object();
    out.key("name");
    out.string(check.name);
    out.key("expr");
    out.string(check.expr);
    out.end_object();
}

template <typename T, typename Write>
void optional_list(std::string_view key, const std::vector<T>& items, Write write,
                   json::JsonWriter& out) {
    if (items.empty()) return;
    out.key(key);
    out.begin_array();
    for (const T& item : items) write(item, out);
    out.end_array();
}

}  // namespace

void write_column(const Column& c, json::JsonWriter& out) {
    out.begin_object();
    out.key("id");
    out.number(c.id);
    out.key("name");
    out.string(c.name);
    out.key("storage_type");
    out.string(storage_type_json_name(c.storage_type));
    out.key("application_type");
    out.string(storage_type_json_name(c.application_type));
    out.key("nullable");
    out.boolean(c.nullable);
    out.key("primary_key");
    out.boolean(c.primary_key);
    out.key("default");
    if (c.default_value) {
        write_default(*c.default_value, out);
    } else {
        out.null();
    }
    out.key("generated");
    out.boolean(c.generated);
    if (c.enum_values) {
        out.key("enum_values");
        write_strings(*c.enum_values, out);
    }
    optional_number("min", c.min, out);
    optional_number("max", c.max, out);
    optional_number("min_length", c.min_length, out);
    optional_number("max_length", c.max_length, out);
    if (c.regex) {
        out.key("regex");
        out.string(*c.regex);
    }
    if (c.check_expr) {
        out.key("check_expr");
        out.string(*c.check_expr);
    }
    optional_number("embedding_dim", c.embedding_dim, out);
    if (c.embedding_source) {
        out.key("embedding_source");
        write_embedding_source(*c.embedding_source, out);
    }
    if (c.encrypted) {
        out.key("encrypted");
        out.boolean(true);
    }
    if (c.encrypted_indexable) {
        out.key("encrypted_indexable");
        out.boolean(true);
    }
    out.end_object();
}

void write_index(const Index& index, json::JsonWriter& out) {
    out.begin_object();
    out.key("name");
    out.string(index.name);
    out.key("columns");
    write_strings(index.columns, out);
    out.key("unique");
    out.boolean(index.unique);
    out.key("kind");
    out.string(kit_index_kind_name(index.kind));
    out.key("ann_quantization");
    const AnnQuantization& q = index.ann_quantization;
    if (q.kind == AnnQuantizationKind::Product) {
        out.begin_object();
        out.key("product");
        out.begin_object();
        out.key("num_subvectors");
        out.number(q.num_subvectors);
        out.key("bits");
        out.number(q.bits);
        out.end_object();
        out.end_object();
    } else {
        out.string(core::kAnnQuantizationNames[static_cast<std::size_t>(q.kind)]);
    }
    out.key("ann_algorithm");
    out.string(kit_ann_algorithm_name(index.ann_algorithm));
    if (index.predicate) {
        out.key("predicate");
        out.string(*index.predicate);
    }
    optional_number("ann_m", index.ann_m, out);
    optional_number("ann_ef_construction", index.ann_ef_construction, out);
    optional_number("ann_ef_search", index.ann_ef_search, out);
    optional_number("ann_diskann_r", index.ann_diskann_r, out);
    optional_number("ann_diskann_l", index.ann_diskann_l, out);
    optional_number("ann_diskann_beam_width", index.ann_diskann_beam_width, out);
    optional_number("ann_diskann_alpha", index.ann_diskann_alpha, out);
    optional_number("ann_ivf_nlist", index.ann_ivf_nlist, out);
    optional_number("ann_ivf_nprobe", index.ann_ivf_nprobe, out);
    optional_number("ann_ivf_training_samples", index.ann_ivf_training_samples, out);
    optional_number("ann_pq_training_samples", index.ann_pq_training_samples, out);
    optional_number("ann_pq_seed", index.ann_pq_seed, out);
    optional_number("ann_pq_rerank_factor", index.ann_pq_rerank_factor, out);
    optional_number("minhash_permutations", index.minhash_permutations, out);
    optional_number("minhash_bands", index.minhash_bands, out);
    optional_number("learned_range_epsilon", index.learned_range_epsilon, out);
    out.end_object();
}

void write_table(const Table& table, json::JsonWriter& out) {
    out.begin_object();
    out.key("id");
    out.number(table.id);
    out.key("name");
    out.string(table.name);
    out.key("columns");
    out.begin_array();
    for (const Column& column : table.columns) write_column(column, out);
    out.end_array();
    out.key("primary_key");
    write_strings(table.primary_key, out);
    optional_list("indexes", table.indexes, &write_index, out);
    optional_list("foreign_keys", table.foreign_keys, &write_foreign_key, out);
    optional_list("unique_constraints", table.unique_constraints, &write_unique, out);
    optional_list("check_constraints", table.check_constraints, &write_check, out);
    out.end_object();
}

std::string schema_file_text(const Schema& schema) {
    std::string text;
    json::JsonWriter out(text, "  ");
    out.begin_object();
    out.key("tables");
    out.begin_array();
    for (const Table& table : schema.tables()) write_table(table, out);
    out.end_array();
    out.key("by_name");
    out.begin_object();
    for (const auto& [name, position] : schema.by_name()) {
        out.key(name);
        out.number(position);
    }
    out.end_object();
    out.key("by_id");
    out.begin_object();
    for (const auto& [id, position] : schema.by_id()) {
        out.key(std::to_string(id));
        out.number(position);
    }
    out.end_object();
    out.end_object();
    return text;
}

}  // namespace rerazuder::kit
