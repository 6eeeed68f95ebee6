// The DDL text readers as case tables.

#include "query/src/rewrite/ddl_text.h"

#include <gtest/gtest.h>

namespace rerazuder::query::rewrite {
namespace {

// Gives the full text with its "schema error: " prefix, so the tables check the kind of error
// along with the message.
std::string error_of(const QueryError& error) { return to_string(error); }

TEST(DdlText, CreateTableCases) {
    // One statement covers several rules: a quoted name with a space, an empty piece between two
    // commas, and extra spaces inside PRIMARY KEY.
    auto read = parse_create_table_text("CREATE TABLE \"my t\" (a INT, , b TEXT, id INTEGER PRIMARY   KEY AUTOINCREMENT, c INT NOT NULL)");
    ASSERT_TRUE(read) << error_of(read.error());
    EXPECT_EQ(read->name, "my t");
    // ASSERT, because the lines below index up to 3 and would run past the end of a shorter list.
    ASSERT_EQ(read->schema.columns.size(), 4u);
    EXPECT_EQ(read->schema.columns[0].id, 1);
    // The empty piece yields no column but still uses up id 2, so b gets 3. An id is therefore not
    // always the index plus one.
    EXPECT_EQ(read->schema.columns[1].id, 3);
    EXPECT_EQ(read->schema.columns[1].ty, core::TypeId(core::TypeKind::Bytes));
    EXPECT_EQ(read->schema.columns[2].flags.bits, 0x22u);
    EXPECT_EQ(read->schema.columns[3].flags.bits, 0u) << "no nullable bit, NOT NULL ignored";

    // IF NOT EXISTS in any letter case is the clause, not part of the name.
    for (const char* text : {"CREATE TABLE IF NOT EXISTS t (a INT)", "create table if not exists t (a INT)",
                             "Create Table If Not Exists t (a INT)"}) {
        auto clause = parse_create_table_text(text);
        ASSERT_TRUE(clause) << text;
        EXPECT_EQ(clause->name, "t") << text;
    }
    // An empty column list is accepted here and gives a schema without columns.
    auto empty = parse_create_table_text("CREATE TABLE t ()");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->schema.columns.empty());

    // Pieces are split at every comma, even inside parentheses, so DECIMAL(10,2) leaves the type
    // "decimal(10". The second word of a piece is taken as the type and lower-cased for the
    // message, which is why PRIMARY KEY (a) reports the type "key". In "t ) (" both brackets
    // exist, but in the wrong order, hence a message of its own.
    const std::pair<const char*, const char*> failures[] = {
        {"CREATE TABLE t a INT", "schema error: CREATE TABLE missing '('"},
        {"CREATE TABLE t (a INT", "schema error: CREATE TABLE missing ')'"},
        {"CREATE TABLE t ) (", "schema error: CREATE TABLE missing column list"},
        {"CREATE  TABLE t (a INT)", "schema error: CREATE TABLE missing table name"},
        {"CREATE TABLE t (a VARCHAR(20))", "schema error: unsupported column type: varchar(20)"},
        {"CREATE TABLE t (a DECIMAL(10,2))", "schema error: unsupported column type: decimal(10"},
        {"CREATE TABLE t (a INT, PRIMARY KEY (a))", "schema error: unsupported column type: key"},
        {"CREATE TABLE t (a)", "schema error: missing column type"},
    };
    for (const auto& [text, message] : failures) {
        auto failed = parse_create_table_text(text);
        // An accepted text ends the whole test here, because error() below needs a failed result;
        // the rows after it are then not run.
        ASSERT_FALSE(failed) << text;
        EXPECT_EQ(error_of(failed.error()), message) << text;
    }
}

TEST(DdlText, DropTableCases) {
    // The quotes and the closing semicolon are not part of the name.
    auto quoted = parse_drop_table_text("DROP TABLE IF EXISTS \"a b\";");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->name, "a b");
    EXPECT_TRUE(quoted->if_exists);
    // Unlike in CREATE TABLE, a mixed-case If Exists is not taken as the clause: it stays in the
    // name and the flag stays false, while lower-case drop table is still recognised.
    auto mixed = parse_drop_table_text("drop table If Exists t");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->name, "If Exists t");
    EXPECT_FALSE(mixed->if_exists);
    auto bare = parse_drop_table_text("DROP TABLE");
    ASSERT_FALSE(bare);
    EXPECT_EQ(error_of(bare.error()), "schema error: DROP TABLE missing table name");
}

TEST(DdlText, AlterTableCases) {
    auto rename = parse_alter_table_text("ALTER TABLE t RENAME TO u;");
    ASSERT_TRUE(rename);
    // std::get throws if the statement was read as another alternative, so this line checks the
    // kind of change as well as the name.
    EXPECT_EQ(std::get<RenameTable>(*rename).new_name, "u");
    auto column = parse_alter_table_text("alter table \"a b\" rename column c to d");
    ASSERT_TRUE(column);
    EXPECT_EQ(std::get<RenameColumn>(*column).table, "a b");
    EXPECT_EQ(std::get<RenameColumn>(*column).new_name, "d");
    // COLUMN may be left out after ALTER, and the type may be two words.
    auto precision = parse_alter_table_text("ALTER TABLE t ALTER c TYPE DOUBLE PRECISION");
    ASSERT_TRUE(precision);
    EXPECT_EQ(std::get<AlterColumnType>(*precision).ty, core::TypeId(core::TypeKind::Float64));
    // SET DATA TYPE gives the same alternative as plain TYPE.
    auto data_type = parse_alter_table_text("ALTER TABLE t ALTER COLUMN c SET DATA TYPE text");
    ASSERT_TRUE(data_type);
    EXPECT_EQ(std::get<AlterColumnType>(*data_type).ty, core::TypeId(core::TypeKind::Bytes));
    EXPECT_TRUE(std::holds_alternative<SetNotNull>(*parse_alter_table_text("ALTER TABLE t ALTER COLUMN c SET NOT NULL")));
    EXPECT_TRUE(std::holds_alternative<DropNotNull>(*parse_alter_table_text("ALTER TABLE t ALTER c DROP NOT NULL")));

    // A quote that is never closed is reported as such, before any search for RENAME, while an
    // empty pair of quotes counts as a missing table name. Words left over after the new name are
    // refused instead of being joined to it.
    const std::pair<const char*, const char*> failures[] = {
        {"ALTER TABLE t RENAME TO u v", "schema error: unexpected tokens after identifier"},
        {"ALTER TABLE \"a b\" RENAME COLUMN c d", "schema error: ALTER TABLE RENAME COLUMN missing TO"},
        {"ALTER TABLE t ALTER COLUMN c SET DEFAULT 1", "schema error: unsupported ALTER COLUMN action"},
        {"ALTER TABLE t ADD COLUMN c INT", "schema error: ALTER TABLE must be RENAME TO, RENAME COLUMN, or ALTER COLUMN"},
        {"ALTER TABLE \"t RENAME TO u", "schema error: unterminated quoted identifier"},
        {"ALTER TABLE \"\" RENAME TO u", "schema error: ALTER TABLE missing table name"},
        {"ALTER TABLE t ALTER c TYPE", "schema error: ALTER COLUMN TYPE missing type"},
        {"SELECT 1", "schema error: not an ALTER TABLE statement"},
    };
    for (const auto& [text, message] : failures) {
        auto failed = parse_alter_table_text(text);
        ASSERT_FALSE(failed) << text;
        EXPECT_EQ(error_of(failed.error()), message) << text;
    }
}

}  // namespace
}  // namespace rerazuder::query::rewrite
