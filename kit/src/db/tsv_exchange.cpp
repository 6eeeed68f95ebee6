#include "kit/src/db/tsv_exchange.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

KitResult<const Table*> tsv_table(const KitDatabase& db, std::string_view name) {
    const Table* table = db.schema().table(name);
    if (table == nullptr) return kit_fail(KitError::validation(fmt::format("unknown table '{}'", name)));
    return table;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

void write_field(std::string& out, const json::JsonValue* value) {
    if (value == nullptr || value->is_null()) return;
    if (const bool* b = value->as_bool()) {
        out += *b ? "true" : "false";
    } else if (value->is_number()) {
        json::write_json(out, *value);
    } else if (const std::string* s = value->as_string()) {
        out += escape_tsv_field(*s);
    } else {
        out += escape_tsv_field(json::to_json_string(*value));
    }
}

// A field's text as the column's JSON value; text that does not read as
// the column's kind stays a string, for the row check to refuse.
json::JsonValue field_value(std::string_view text, StorageType type) {
    if (integer_storage(type)) {
        std::string_view digits = text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        int64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        const bool sign_only = digits.empty() || digits == "-";
        if (!sign_only && ec == std::errc() && end == digits.data() + digits.size() &&
            !(text.size() > 1 && text.front() == '+' && text[1] == '-')) {
            return json::JsonValue(v);
        }
        return json::JsonValue(std::string(text));
    }
    switch (type) {
        case StorageType::Bool:
            if (text == "true") return json::JsonValue(true);
            if (text == "false") return json::JsonValue(false);
            return json::JsonValue(std::string(text));
        case StorageType::Float32:
        case StorageType::Float64: {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
                return std::isfinite(v) ? json::JsonValue(v) : json::JsonValue(nullptr);
            }
            return json::JsonValue(std::string(text));
        }
        case StorageType::Bytes:
        case StorageType::Json:
        case StorageType::Embedding:
        case StorageType::Sparse: {
            auto parsed = json::parse_json(text);
            if (parsed) return std::move(*parsed);
            return json::JsonValue(std::string(text));
        }
        default: return json::JsonValue(std::string(text));
    }
}

KitResult<uint64_t> insert_once(KitDatabase& db, std::string_view table, const std::vector<json::JsonObject>& rows) {
    KitTransaction txn = db.begin();
    auto inserted = txn.insert_many(table, rows);
    if (!inserted) {
        std::move(txn).rollback();
        return kit_fail(std::move(inserted.error()));
    }
    if (auto committed = std::move(txn).commit(); !committed) return kit_fail(std::move(committed.error()));
    return static_cast<uint64_t>(rows.size());
}

}  // namespace

std::string escape_tsv_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape_tsv_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default:
                out += '\\';
                out += next;
        }
        ++i;
    }
    return out;
}

KitResult<std::string> export_tsv(KitDatabase& db, std::string_view name) {
    auto table = tsv_table(db, name);
    if (!table) return kit_fail(std::move(table.error()));
    // The transaction's read applies row policies and masks; the grant to
    // read every column is checked here.
    if (auto granted = authorize_table_read(*db.engine(), **table); !granted) return kit_fail(std::move(granted.error()));
    KitTransaction txn = db.begin();
    auto rows = txn.table_rows(name);
    std::move(txn).rollback();
    if (!rows) return kit_fail(std::move(rows.error()));
    std::string out;
    const std::vector<Column>& columns = (*table)->columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += '\t';
        // Names are escaped like fields: a tab or line feed in one would
        // otherwise split the header.
        out += escape_tsv_field(columns[i].name);
    }
    out += '\n';
    for (const KitRow& row : *rows) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) out += '\t';
            write_field(out, row.values.find(columns[i].name));
        }
        out += '\n';
    }
    return out;
}

KitResult<uint64_t> import_tsv(KitDatabase& db, std::string_view name, std::string_view text) {
    auto table = tsv_table(db, name);
    if (!table) return kit_fail(std::move(table.error()));
    const std::vector<std::string_view> lines = split(text, '\n');
    if (text.empty() || lines.front().empty()) return uint64_t{0};
    struct HeaderField {
        std::string name;
        const Column* column = nullptr;
    };
    std::vector<HeaderField> header;
    for (std::string_view field : split(lines.front(), '\t')) {
        std::string unescaped = unescape_tsv_field(field);
        const Column* column = (*table)->column(unescaped);
        header.push_back({std::move(unescaped), column});
    }
    std::vector<json::JsonObject> rows;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        if (lines[l].empty()) continue;
        const std::vector<std::string_view> fields = split(lines[l], '\t');
        json::JsonObject row;
        for (std::size_t i = 0; i < fields.size() && i < header.size(); ++i) {
            if (header[i].column == nullptr) continue;
            if (fields[i].empty()) {
                row.insert(header[i].name, json::JsonValue(nullptr));
                continue;
            }
            row.insert(header[i].name, field_value(unescape_tsv_field(fields[i]), header[i].column->storage_type));
        }
        rows.push_back(std::move(row));
    }
    auto inserted = insert_once(db, name, rows);
    if (!inserted && inserted.error().kind == KitErrorKind::Conflict) inserted = insert_once(db, name, rows);
    return inserted;
}

}  // namespace rerazuder::kit
