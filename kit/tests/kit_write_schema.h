/*
 * Builds the sixteen-table schema that the kit's write tests create their databases from. Small
 * helpers make a column nullable, assemble a foreign key and key a table by its first column; the
 * builder composes the tables from these, collects them in one vector and hands it to
 * Schema::from_tables. Tests compare exact error texts and row texts, so a change to a table,
 * column or constraint name, or to the column order, changes what they expect.
 */
#pragma once

// A kit schema with every rule the kit's row writes enforce: unique
// constraints, composite keys, restrict, cascade (three levels below
// customers, and a table cascading to itself) and set-null foreign keys,
// key defaults, column rules and a generated `now` column.

#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit::testing {

inline Column nullable(Column c) {
    c.nullable = true;
    return c;
}

// The parent's columns default to id, so a parent keyed by another column has to pass
// parent_columns.
inline ForeignKey foreign_key(std::string name, std::vector<std::string> columns, std::string parent,
                              OnDeleteAction action, std::vector<std::string> parent_columns = {"id"}) {
    return ForeignKey{std::move(name), std::move(columns), std::move(parent), std::move(parent_columns), action};
}

inline Table keyed(uint32_t id, std::string name, std::vector<Column> columns) {
    Table t = table(id, std::move(name), std::move(columns));
    // The name is read from the finished table because columns has been moved from by now. The
    // list must hold at least one column, as front() of an empty vector is undefined.
    t.primary_key = {t.columns.front().name};
    return t;
}

inline Schema write_schema() {
    std::vector<Table> tables;
    // users(id, email unique u_email, name, score 0..100)
    Column score = nullable(column(4, "score"));
    score.max = 100;
    Table users = keyed(1, "users", {column(1, "id"), nullable(column(2, "email", StorageType::Text)),
                                     nullable(column(3, "name", StorageType::Text)), score});
    // Nulls never clash here, so many users may leave email out.
    users.unique_constraints = {UniqueConstraint{"u_email", {"email"}}};
    tables.push_back(users);
    Table orders = keyed(2, "orders", {column(1, "id"), nullable(column(2, "user_id"))});
    // Restrict also blocks changing a referenced user's id, not just deleting the user.
    orders.foreign_keys = {foreign_key("fk_user", {"user_id"}, "users", OnDeleteAction::Restrict)};
    tables.push_back(orders);
    Table members = keyed(3, "members", {column(1, "id"), nullable(column(2, "user_id"))});
    // Set-null needs user_id to be nullable: deleting user 2 leaves member 5 in place with a null
    // user_id.
    members.foreign_keys = {foreign_key("fk_member", {"user_id"}, "users", OnDeleteAction::SetNull)};
    tables.push_back(members);
    tables.push_back(keyed(4, "customers", {column(1, "id")}));
    Table corders = keyed(5, "corders", {column(1, "id"), nullable(column(2, "customer_id"))});
    corders.foreign_keys = {foreign_key("fk_customer", {"customer_id"}, "customers", OnDeleteAction::Cascade)};
    tables.push_back(corders);
    Table lines = keyed(6, "lines", {column(1, "id"), nullable(column(2, "order_id"))});
    lines.foreign_keys = {foreign_key("fk_order", {"order_id"}, "corders", OnDeleteAction::Cascade)};
    tables.push_back(lines);
    Table notes = keyed(7, "notes", {column(1, "id"), nullable(column(2, "line_id"))});
    // Last link of the chain: deleting a customer stages the deletes children first, so a note
    // goes before its line, the line before its corder and the customer last.
    notes.foreign_keys = {foreign_key("fk_line", {"line_id"}, "lines", OnDeleteAction::Cascade)};
    tables.push_back(notes);
    Table nodes = keyed(8, "nodes", {column(1, "id"), nullable(column(2, "parent_id"))});
    nodes.foreign_keys = {foreign_key("fk_parent", {"parent_id"}, "nodes", OnDeleteAction::Cascade)};
    tables.push_back(nodes);
    // t(i with a static default, v)
    Column i = column(1, "i");
    // A row without i gets key 1, so a second such insert is refused as a duplicate of i=1.
    i.default_value = ColumnDefault::static_value(platform::json::JsonValue(1));
    tables.push_back(keyed(9, "t", {i, nullable(column(2, "v"))}));
    Table pairs = table(10, "pairs", {column(1, "a"), column(2, "b", StorageType::Text), nullable(column(3, "v"))});
    // Set by hand because keyed() would take a alone; with both columns, (1, x) and (1, y) can
    // coexist.
    pairs.primary_key = {"a", "b"};
    tables.push_back(pairs);
    // stamped(id, note, touched generated now)
    Column touched = nullable(column(3, "touched", StorageType::DateTime));
    touched.generated = true;
    touched.default_value = ColumnDefault::now();
    Column seq = nullable(column(4, "seq"));
    seq.default_value = ColumnDefault::sequence("stamped_seq");
    Column note = nullable(column(2, "note", StorageType::Text));
    // A note of "too long" has 8 characters and fails validation.
    note.max_length = 5;
    tables.push_back(keyed(11, "stamped", {column(1, "id"), note, touched, seq}));
    tables.push_back(keyed(12, "teams", {column(1, "id")}));
    // tasks and plain_tasks refer to a parent of each delete action; only
    // tasks has a unique code.
    for (const auto& [id, name] : {std::pair<uint32_t, std::string>{13, "tasks"}, {14, "plain_tasks"}}) {
        Table tasks = keyed(id, name, {column(1, "id"), nullable(column(2, "owner_id")), nullable(column(3, "customer_id")),
                                       nullable(column(4, "team_id")), nullable(column(5, "code", StorageType::Text)),
                                       nullable(column(6, "note", StorageType::Text))});
        tasks.foreign_keys = {foreign_key(name + "_owner", {"owner_id"}, "users", OnDeleteAction::Restrict),
                              foreign_key(name + "_customer", {"customer_id"}, "customers", OnDeleteAction::Cascade),
                              foreign_key(name + "_team", {"team_id"}, "teams", OnDeleteAction::SetNull)};
        // The unique code sends updates of tasks down the full road, while plain_tasks, otherwise
        // alike, takes the single-row one.
        if (name == "tasks") tasks.unique_constraints = {UniqueConstraint{"u_task_code", {"code"}}};
        tables.push_back(tasks);
    }
    // stamped_codes(id, note, touched generated now, code): a unique key over
    // the stamp and one over the code.
    Column stamp = nullable(column(3, "touched", StorageType::TimestampNanos));
    // Each update stamps the row anew, so its u_stamp key moves even when the patch names only
    // note.
    stamp.generated = true;
    stamp.default_value = ColumnDefault::now();
    Table stamped_codes = keyed(15, "stamped_codes", {column(1, "id"), nullable(column(2, "note", StorageType::Text)),
                                                      stamp, nullable(column(4, "code", StorageType::Text))});
    stamped_codes.unique_constraints = {UniqueConstraint{"u_stamp", {"touched"}}, UniqueConstraint{"u_code", {"code"}}};
    tables.push_back(stamped_codes);
    // accounts(id, email unique, code unique): a row holding two unique keys.
    Table accounts = keyed(16, "accounts", {column(1, "id"), nullable(column(2, "email", StorageType::Text)),
                                            nullable(column(3, "code", StorageType::Text))});
    // Two separate constraints, not one over both columns: a new row with a free email is still
    // refused if its code is taken.
    accounts.unique_constraints = {UniqueConstraint{"u_acct_email", {"email"}},
                                   UniqueConstraint{"u_acct_code", {"code"}}};
    tables.push_back(accounts);
    auto schema = Schema::from_tables(std::move(tables));
    // EXPECT rather than ASSERT, whose bare return would not compile in a function returning a
    // Schema. After a failure the caller gets an empty schema.
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

}  // namespace rerazuder::kit::testing
