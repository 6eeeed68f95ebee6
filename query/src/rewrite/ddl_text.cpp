/*
 * Cuts the text of a table statement into small structs that name the table, its columns and the
 * change asked for. The readers check the leading keywords, drop them by their fixed length and
 * pass the remaining view on, so names are copied only into results. CREATE and ALTER share
 * read_column_type, and ALTER takes its names through read_identifier, whose rest is where the
 * next step reads on. The first problem ends a reader with an error and no partial result. Only
 * column_flags_by_name looks at the database; the others work from the text alone.
 */
#include "query/src/rewrite/ddl_text.h"

#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

// The bare unexpected value converts to whichever QueryResult the calling reader returns, so one
// helper serves them all.
tl::unexpected<QueryError> schema_error(std::string text) { return fail(QueryError::schema(std::move(text))); }

// Takes off the whole run of c at each end and asks for no matching pair. Text made of c alone
// becomes empty, which the table name readers then report as a missing name.
std::string_view strip(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

std::string_view strip_trailing_semicolons(std::string_view text) {
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return text;
}

// Words split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
    // The views point into the argument, so that text must outlive the returned list.
    std::vector<std::string_view> words;
    text = trim(text);
    while (!text.empty()) {
        // A byte starts white space when trim_start would shorten the text from there, which also
        // finds spaces of several bytes. The text never begins with white space here, so end
        // passes at least one byte and the outer loop moves on.
        std::size_t end = 0;
        while (end < text.size() && trim_start(text.substr(end)).size() == text.size() - end) ++end;
        words.push_back(text.substr(0, end));
        text = trim_start(text.substr(end));
    }
    return words;
}

// `text` begins with `prefix` in exactly one of the two given casings.
bool starts_with_either(std::string_view text, std::string_view upper, std::string_view lower) {
    return text.starts_with(upper) || text.starts_with(lower);
}

}  // namespace

QueryResult<core::TypeId> read_column_type(std::string_view word) {
    // White space is trimmed on both sides of the semicolons, so "INT ;" reads as int.
    const std::string lower = ascii_lowercase(trim(strip_trailing_semicolons(trim(word))));
    using K = core::TypeKind;
    for (const char* w : {"int", "int8", "int64", "bigint", "integer"}) {
        if (lower == w) return core::TypeId(K::Int64);
    }
    for (const char* w : {"real", "float", "double", "float8", "float64"}) {
        if (lower == w) return core::TypeId(K::Float64);
    }
    for (const char* w : {"text", "bytes", "string", "varchar"}) {
        if (lower == w) return core::TypeId(K::Bytes);
    }
    if (lower == "bool" || lower == "boolean") return core::TypeId(K::Bool);
    return schema_error("unsupported column type: " + lower);
}

QueryResult<CreateTableText> parse_create_table_text(std::string_view text) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) return schema_error("CREATE TABLE missing '('");
    // The last ')' closes the list, so parentheses within a column's own words stay inside it.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return schema_error("CREATE TABLE missing ')'");
    // Catches text such as "t)(". Past this check, close - open - 1 below cannot wrap around.
    if (close < open) return schema_error("CREATE TABLE missing column list");
    std::string_view head = trim(text.substr(0, open));
    std::string_view name_part;
    // 12 is the length of "create table". Any other start leaves name_part empty and ends in the
    // missing name error below.
    if (head.size() >= 12 && starts_with_ascii_ci(head, "create table")) name_part = trim(head.substr(12));
    // IF NOT EXISTS in any letter case; nothing records that it was there.
    if (name_part.size() > 12 && starts_with_ascii_ci(name_part, "if not exists")) {
        // 13 is the length of "if not exists"; the size test above keeps the cut within the text.
        name_part = trim(name_part.substr(13));
    }
    CreateTableText out;
    out.name = std::string(strip(name_part, '"'));
    if (out.name.empty()) return schema_error("CREATE TABLE missing table name");

    const std::string_view list = text.substr(open + 1, close - open - 1);
    std::uint16_t id = 0;
    std::size_t start = 0;
    // With <= the loop also visits start == size, which gives an empty piece for an empty list or
    // after a trailing comma. That piece is skipped, so an empty list yields a schema without
    // columns and no error.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        // Ids start at 1 and are counted before the empty check, so an empty piece uses one up: a
        // int,,b int gives a the id 1 and b the id 3.
        ++id;
        const std::string_view piece = trim(list.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        const auto words = words_of(piece);
        core::ColumnDef column;
        column.id = id;
        // words[0] exists because the piece is not empty after trimming.
        column.name = std::string(strip(words[0], '"'));
        if (words.size() < 2) return schema_error("missing column type");
        auto ty = read_column_type(ascii_lowercase(words[1]));
        if (!ty) return fail(std::move(ty.error()));
        column.ty = *ty;
        std::string rest;
        // Lower case and single spaces let the searches below find "primary key" in PRIMARY   KEY
        // too. Words that match none of the searches are passed over, such as the second word of
        // DOUBLE PRECISION.
        for (std::size_t i = 2; i < words.size(); ++i) rest += (i > 2 ? " " : "") + ascii_lowercase(words[i]);
        if (rest.find("primary key") != std::string::npos) column.flags.bits |= core::ColumnFlags::kPrimaryKey;
        if (rest.find("autoincrement") != std::string::npos || rest.find("auto_increment") != std::string::npos) {
            column.flags.bits |= core::ColumnFlags::kAutoIncrement;
        }
        out.schema.columns.push_back(std::move(column));
    }
    return out;
}

QueryResult<DropTableText> parse_drop_table_text(std::string_view text) {
    const std::string_view trimmed = trim(text);
    std::string_view rest;
    // 10 is the length of "drop table". Any other start leaves rest empty, which becomes the
    // missing name error.
    if (trimmed.size() >= 10 && starts_with_ascii_ci(trimmed, "drop table")) rest = trimmed.substr(10);
    rest = trim(rest);
    DropTableText out;
    if (rest.size() >= 9 && starts_with_either(rest, "IF EXISTS", "if exists")) {
        rest = trim(rest.substr(9));
        out.if_exists = true;
    }
    // Semicolons go first, since they stand outside the quotes: "t"; becomes "t" and then t.
    out.name = std::string(trim(strip(strip(rest, ';'), '"')));
    if (out.name.empty()) return schema_error("DROP TABLE missing table name");
    return out;
}

// Reads one name from the front; rest is a view of the caller's text just past it and is valid
// only as long as that text. missing is the message for an absent or empty name.
QueryResult<Identifier> read_identifier(std::string_view text, std::string_view missing) {
    text = trim(text);
    if (text.empty()) return schema_error(std::string(missing));
    if (text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        if (close == std::string_view::npos) return schema_error("unterminated quoted identifier");
        // A closing quote at 1 directly follows the opening one, so the name is empty.
        if (close == 1) return schema_error(std::string(missing));
        return Identifier{std::string(text.substr(1, close - 1)), text.substr(close + 1)};
    }
    // An unquoted name runs to the next separator, so punctuation stays part of it.
    std::size_t end = 0;
    while (end < text.size() && !is_ascii_separator(text[end])) ++end;
    const std::string_view name = strip(text.substr(0, end), '"');
    if (name.empty()) return schema_error(std::string(missing));
    return Identifier{std::string(name), text.substr(end)};
}

QueryResult<std::string> read_single_identifier(std::string_view text, std::string_view missing) {
    auto id = read_identifier(text, missing);
    if (!id) return fail(std::move(id.error()));
    // Semicolons can be left here after a quoted name, which ends at its quote.
    if (!trim(strip_trailing_semicolons(trim(id->rest))).empty()) {
        return schema_error("unexpected tokens after identifier");
    }
    return std::move(id->name);
}

QueryResult<AlterTableText> parse_alter_table_text(std::string_view text) {
    // Final semicolons must go before any name is read, because an unquoted name at the end would
    // keep them.
    const std::string_view trimmed = trim(strip_trailing_semicolons(trim(text)));
    if (trimmed.size() < 11 || !starts_with_ascii_ci(trimmed, "alter table")) {
        return schema_error("not an ALTER TABLE statement");
    }
    auto table = read_identifier(trimmed.substr(11), "ALTER TABLE missing table name");
    if (!table) return fail(std::move(table.error()));
    const std::string_view action = trim(table->rest);
    if (starts_with_ascii_ci(action, "rename to")) {
        auto name = read_single_identifier(action.substr(9), "ALTER TABLE missing new table name");
        if (!name) return fail(std::move(name.error()));
        return RenameTable{table->name, std::move(*name)};
    }
    // The order in the text is column, TO, new name. Each read continues from the rest of the one
    // before, and the new name must be the last thing in the statement.
    if (starts_with_ascii_ci(action, "rename column")) {
        auto column = read_identifier(action.substr(13), "ALTER TABLE RENAME COLUMN missing column name");
        if (!column) return fail(std::move(column.error()));
        const std::string_view after = trim(column->rest);
        if (!starts_with_ascii_ci(after, "to")) return schema_error("ALTER TABLE RENAME COLUMN missing TO");
        auto name = read_single_identifier(after.substr(2), "ALTER TABLE RENAME COLUMN missing new column name");
        if (!name) return fail(std::move(name.error()));
        return RenameColumn{table->name, column->name, std::move(*name)};
    }
    std::string_view target;
    // The longer keyword is tried first; otherwise ALTER COLUMN c TYPE int would take COLUMN for
    // the column's name.
    if (starts_with_ascii_ci(action, "alter column")) {
        target = action.substr(12);
    } else if (starts_with_ascii_ci(action, "alter")) {
        target = action.substr(5);
    } else {
        return schema_error("ALTER TABLE must be RENAME TO, RENAME COLUMN, or ALTER COLUMN");
    }
    auto column = read_identifier(target, "ALTER TABLE ALTER COLUMN missing column name");
    if (!column) return fail(std::move(column.error()));
    const std::string_view change = trim(column->rest);
    std::string_view type_text;
    // type_text can be empty when nothing follows TYPE, so this flag, not the view, tells that a
    // type change was asked for.
    bool has_type = false;
    if (starts_with_ascii_ci(change, "type")) {
        type_text = change.substr(4);
        has_type = true;
    } else if (starts_with_ascii_ci(change, "set data type")) {
        type_text = change.substr(13);
        has_type = true;
    }
    if (has_type) {
        const auto words = words_of(trim(strip_trailing_semicolons(trim(type_text))));
        if (words.empty()) return schema_error("ALTER COLUMN TYPE missing type");
        // The first word alone decides the type: DOUBLE PRECISION gives Float64 through "double".
        auto ty = read_column_type(words[0]);
        if (!ty) return fail(std::move(ty.error()));
        return AlterColumnType{table->name, column->name, *ty};
    }
    if (starts_with_ascii_ci(change, "set not null")) return SetNotNull{table->name, column->name};
    if (starts_with_ascii_ci(change, "drop not null")) return DropNotNull{table->name, column->name};
    return schema_error("unsupported ALTER COLUMN action");
}

QueryResult<core::ColumnFlags> column_flags_by_name(const core::Database& database, std::string_view table,
                                                    std::string_view column) {
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    // Holds the table's lock while its schema is walked. The flags are returned by value, so the
    // result refers to nothing in the schema once the guard is gone.
    const core::TableLockGuard guard = core::lock_table(*handle);
    for (const core::ColumnDef& def : guard.table().schema().columns) {
        if (def.name == column) return def.flags;
    }
    return schema_error("unknown column " + std::string(column));
}

}  // namespace rerazuder::query::rewrite
