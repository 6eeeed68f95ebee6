#include "kit-core/src/schema/migration.h"

#include <algorithm>
#include <limits>

#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

void member(std::string& out, std::string_view key, std::string_view value) {
    out += ',';
    json::write_json_string(out, key);
    out += ':';
    json::write_json_string(out, value);
}

void raw_member(std::string& out, std::string_view key, const json::JsonValue& document) {
    out += ',';
    json::write_json_string(out, key);
    out += ':';
    // Integers in decimal, other numbers in their shortest digits.
    json::write_json(out, document);
}

}  // namespace

std::string op_canonical_json(const MigrationOp& op) {
    using K = MigrationOpKind;
    std::string out = "{";
    json::write_json_string(out, "op");
    out += ':';
    json::write_json_string(out, kMigrationOpTags[static_cast<std::size_t>(op.kind)]);
    switch (op.kind) {
        case K::CreateTable:
        case K::DropTable:
        case K::DropProcedure:
        case K::DropTrigger:
        case K::DropVirtualTable:
        case K::DropView: member(out, "name", op.name); break;
        case K::AddColumn:
        case K::DropColumn:
        case K::AlterColumn:
            member(out, "table", op.table);
            member(out, "column", op.member);
            break;
        case K::AddIndex:
        case K::DropIndex:
            member(out, "table", op.table);
            member(out, "index", op.member);
            break;
        case K::AddUnique:
        case K::DropUnique:
        case K::AddForeignKey:
        case K::DropForeignKey:
        case K::AddCheck:
        case K::DropCheck:
            member(out, "table", op.table);
            member(out, "constraint", op.member);
            break;
        case K::CreateProcedure:
        case K::ReplaceProcedure:
            member(out, "name", op.name);
            raw_member(out, "procedure", op.procedure.json);
            break;
        case K::CreateTrigger:
        case K::ReplaceTrigger:
            member(out, "name", op.name);
            raw_member(out, "trigger", op.trigger.json);
            break;
        case K::CreateVirtualTable: {
            member(out, "name", op.virtual_table.name);
            member(out, "module", op.virtual_table.module);
            out += ',';
            json::write_json_string(out, "args");
            out += ":[";
            for (std::size_t i = 0; i < op.virtual_table.args.size(); ++i) {
                if (i > 0) out += ',';
                json::write_json_string(out, op.virtual_table.args[i]);
            }
            out += ']';
            break;
        }
        case K::CreateView:
        case K::ReplaceView:
            member(out, "name", op.name);
            member(out, "sql", op.view.sql);
            break;
        case K::RawSql: member(out, "sql", op.name); break;
    }
    out += '}';
    return out;
}

std::string migration_checksum(const Migration& migration) {
    std::string text = "{";
    json::write_json_string(text, "version");
    text += ':';
    json::write_json_i64(text, migration.version);
    text += ',';
    json::write_json_string(text, "name");
    text += ':';
    json::write_json_string(text, migration.name);
    text += ',';
    json::write_json_string(text, "ops");
    text += ":[";
    for (std::size_t i = 0; i < migration.ops.size(); ++i) {
        if (i > 0) text += ',';
        text += op_canonical_json(migration.ops[i]);
    }
    text += "]}";
    return platform::sha256_hex(text);
}

std::vector<const Migration*> pending_migrations(const std::vector<int64_t>& applied,
                                                 const std::vector<Migration>& given) {
    int64_t highest = std::numeric_limits<int64_t>::min();
    for (int64_t version : applied) highest = std::max(highest, version);
    std::vector<const Migration*> kept;
    for (const Migration& migration : given) {
        if (migration.version > highest) kept.push_back(&migration);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Migration* a, const Migration* b) {
        return a->version < b->version;
    });
    return kept;
}

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

std::string create_view_sql(const ViewSpec& view) {
    return "CREATE VIEW " + quote_ident(view.name) + " AS " + view.sql;
}

std::string create_virtual_table_sql(const VirtualTableSpec& table) {
    std::string joined;
    for (std::size_t i = 0; i < table.args.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += table.args[i];
    }
    std::string out =
        "CREATE VIRTUAL TABLE " + quote_ident(table.name) + " USING " + quote_ident(table.module);
    if (!joined.empty()) out += "(" + joined + ")";
    return out;
}

}  // namespace rerazuder::kit
