// Fixed outputs of the security records' writers and readers: every byte
// written and every message given stays as it is when their forms change.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/security/column_mask.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/user_entry.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

// Gathers a record's written forms in one string, so a single golden pins them together: the
// compact JSON, a line each for how the text and tree forms compare with it, the indented JSON,
// and last the debug text. The streaming writer is passed as a lambda that holds the record by
// reference, so it must run before this function returns. Any type can be used that has
// `json::write_own` and the forms the golden helpers ask for.
template <class T>
std::string all_writes(const T& record) {
    // The newline is added here because the indented JSON ends at its closing brace. Without it
    // the debug text would start on that same line and no golden would match.
    return goldens::written_texts([&](json::JsonWriter& out) { json::write_own(out, record); }, goldens::text_of_record(record),
                                  goldens::tree_of_record(record)) +
           "\n" + goldens::debug_of_record(record);
}

// Turns a record that was read into the text that follows "ok" in the read cases. Being generic,
// one lambda serves all four readers tested below. It goes through the debug form, so user cases
// show that a password hash or verifier field was handled but not its value, which prints as
// `<redacted>`.
const auto show_debug = [](const auto& record) { return goldens::debug_of_record(record); };

// Builds a user with every field set, so that no field is left out of the written JSON. The
// username holds a quote to make escaping visible, and the SCRAM byte lists hold 1, 2 and 3 so
// that swapping salt, stored key and server key would change the golden.
UserEntry sample_user() {
    MysqlCachingSha2Verifier caching;
    // Gives the array a repeating 0, 1, 2 pattern, so a dropped or reordered byte shows in the
    // output. The golden holds 32 numbers; the last index is 31 and 31 % 3 = 1, so the list ends
    // in 0, 1 and not in a full group.
    for (std::size_t i = 0; i < caching.stage2.size(); ++i) caching.stage2[i] = static_cast<uint8_t>(i % 3);
    // Designated initializers must follow the order in which the fields are declared, so
    // reordering the fields of `UserEntry` stops this from compiling. The same order appears in
    // the written JSON and in the array form that the reader takes.
    return UserEntry{.id = 3,
                     .username = "al\"ice",
                     .password_hash = "$argon2id$h",
                     .scram_sha_256 = ScramVerifier{"SCRAM-SHA-256", 4096, {1}, {2}, {3}},
                     .mysql_caching_sha2 = caching,
                     .roles = {"reader", "writer"},
                     .is_admin = true,
                     .created_epoch = 9};
}

// The goldens are raw strings, so their line breaks and leading spaces are part of the expected
// text. Reindenting them to fit the surrounding code would make the comparisons fail.
TEST(SecurityRecordFormsTest, Writers) {
    // Pairs a permission without data with one that carries a table and columns, so both shapes
    // are written inside one list.
    const RoleEntry role{"ops", {Permission::all(), Permission::select_columns("t", {"a", "b"})}, 7};
    // A permission is written as an object tagged by `kind`: `all` has nothing but the tag, while
    // `select_columns` puts its fields beside the tag and not in a nested object. The names differ
    // by form, with `select_columns` in JSON and `SelectColumns` in the debug text.
    goldens::expect_golden(all_writes(role), R"g({"name":"ops","permissions":[{"kind":"all"},{"kind":"select_columns","table":"t","columns":["a","b"]}],"created_epoch":7}
text: same
tree: same
{
  "name": "ops",
  "permissions": [
    {
      "kind": "all"
    },
    {
      "kind": "select_columns",
      "table": "t",
      "columns": [
        "a",
        "b"
      ]
    }
  ],
  "created_epoch": 7
}
RoleEntry { name: "ops", permissions: [All, SelectColumns { table: "t", columns: ["a", "b"] }], created_epoch: 7 })g");
    // A default role still writes all three keys, with an empty string, an empty list and 0. Empty
    // permissions are not left out, although the reader accepts a role without them.
    goldens::expect_golden(all_writes(RoleEntry{}), R"g({"name":"","permissions":[],"created_epoch":0}
text: same
tree: same
{
  "name": "",
  "permissions": [],
  "created_epoch": 0
}
RoleEntry { name: "", permissions: [], created_epoch: 0 })g");
    // The JSON carries the password hash and both verifiers in full, since a stored user has to be
    // read back from it, while the debug text replaces those values with `<redacted>`. In the
    // debug text the mechanism and iteration count stay visible. In this raw string `al\"ice` is a
    // real backslash and quote, the escaped form of the plain quote in the username.
    goldens::expect_golden(all_writes(sample_user()), R"g({"id":3,"username":"al\"ice","password_hash":"$argon2id$h","scram_sha_256":{"mechanism":"SCRAM-SHA-256","iterations":4096,"salt":[1],"stored_key":[2],"server_key":[3]},"mysql_caching_sha2":{"stage2":[0,1,2,0,1,2,0,1,2,0,1,2,0,1,2,0,1,2,0,1,2,0,1,2,0,1,2,0,1,2,0,1]},"roles":["reader","writer"],"is_admin":true,"created_epoch":9}
text: same
tree: same
{
  "id": 3,
  "username": "al\"ice",
  "password_hash": "$argon2id$h",
  "scram_sha_256": {
    "mechanism": "SCRAM-SHA-256",
    "iterations": 4096,
    "salt": [
      1
    ],
    "stored_key": [
      2
    ],
    "server_key": [
      3
    ]
  },
  "mysql_caching_sha2": {
    "stage2": [
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1,
      2,
      0,
      1
    ]
  },
  "roles": [
    "reader",
    "writer"
  ],
  "is_admin": true,
  "created_epoch": 9
}
UserEntry { id: 3, username: "al\"ice", password_hash: <redacted>, scram_sha_256: Some(ScramVerifier { mechanism: "SCRAM-SHA-256", iterations: 4096, salt: <redacted>, stored_key: <redacted>, server_key: <redacted> }), mysql_caching_sha2: Some(MysqlCachingSha2Verifier { stage2: <redacted> }), roles: ["reader", "writer"], is_admin: true, created_epoch: 9 })g");
    // The password hash and the two verifiers vanish from the JSON when they are not set, but
    // `roles` and `is_admin` are written even when empty or false. The debug text still prints
    // `password_hash: <redacted>` here, so it does not tell whether a hash is present; the
    // verifiers do show as `None`.
    goldens::expect_golden(all_writes(UserEntry{.id = 1, .username = "bob", .created_epoch = 2}), R"g({"id":1,"username":"bob","roles":[],"is_admin":false,"created_epoch":2}
text: same
tree: same
{
  "id": 1,
  "username": "bob",
  "roles": [],
  "is_admin": false,
  "created_epoch": 2
}
UserEntry { id: 1, username: "bob", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: [], is_admin: false, created_epoch: 2 })g");
    // The argument holds a real newline, while the raw golden holds a backslash followed by `n`.
    // This checks that the JSON and the debug text both escape control characters and do not break
    // the line.
    goldens::expect_golden(all_writes(MaskStrategy::redact("x\ny")), R"g({"kind":"redact","replacement":"x\ny"}
text: same
tree: same
{
  "kind": "redact",
  "replacement": "x\ny"
}
Redact { replacement: "x\ny" })g");
    // A strategy without data is still an object holding its tag, not a bare string; the reader
    // refuses a bare string for a strategy.
    goldens::expect_golden(all_writes(MaskStrategy::sha256()), R"g({"kind":"sha256"}
text: same
tree: same
{
  "kind": "sha256"
}
Sha256)g");
    // The column is identified by number, not by name, and is written as a plain integer.
    const ColumnMask mask{"m", "t", 4, MaskStrategy::redact("***"), {"alice", "public"}};
    // The strategy nests inside the mask in the same form it has when written alone, as an object
    // with `kind` and its data side by side.
    goldens::expect_golden(all_writes(mask), R"g({"name":"m","table":"t","column":4,"strategy":{"kind":"redact","replacement":"***"},"exempt_subjects":["alice","public"]}
text: same
tree: same
{
  "name": "m",
  "table": "t",
  "column": 4,
  "strategy": {
    "kind": "redact",
    "replacement": "***"
  },
  "exempt_subjects": [
    "alice",
    "public"
  ]
}
ColumnMask { name: "m", table: "t", column: 4, strategy: Redact { replacement: "***" }, exempt_subjects: ["alice", "public"] })g");
    // A default mask has the `null` strategy, which is written as `{"kind":"null"}` and not as a
    // JSON null. The empty subject list is written too.
    goldens::expect_golden(all_writes(ColumnMask{}), R"g({"name":"","table":"","column":0,"strategy":{"kind":"null"},"exempt_subjects":[]}
text: same
tree: same
{
  "name": "",
  "table": "",
  "column": 0,
  "strategy": {
    "kind": "null"
  },
  "exempt_subjects": []
}
ColumnMask { name: "", table: "", column: 0, strategy: Null, exempt_subjects: [] })g");
}

// Reads each input by three routes: from a parsed tree, from buffered content and straight from
// text. Routes that agree share one `tree+buffered` line. Text errors alone carry a position,
// whose column counts from 1.
TEST(SecurityRecordFormsTest, RoleEntryReader) {
    // Keyed roles may come in any order, may hold unknown keys and may lack `permissions`; `name`
    // and `created_epoch` are required. The array form `["r"]` fails at length 1. A repeated key
    // is where the routes part: tree and buffered keep the last value, so `r` then `s` gives `s`,
    // but text refuses at column 18, the end of the second `"name"`. Wrong types, such as the `1`
    // in column 9, are reported at the closing brace, column 28.
    const std::vector<ReadCase> cases = {
        {R"({"name":"r","permissions":[{"kind":"select","table":"t"}],"created_epoch":3,"x":1})", R"g(tree+buffered: ok RoleEntry { name: "r", permissions: [Select { table: "t" }], created_epoch: 3 }
text: ok RoleEntry { name: "r", permissions: [Select { table: "t" }], created_epoch: 3 })g"},
        {R"({"created_epoch":3,"name":"r"})", R"g(tree+buffered: ok RoleEntry { name: "r", permissions: [], created_epoch: 3 }
text: ok RoleEntry { name: "r", permissions: [], created_epoch: 3 })g"},
        {R"(["r",[{"kind":"ddl"}],3])", R"g(tree+buffered: ok RoleEntry { name: "r", permissions: [Ddl], created_epoch: 3 }
text: ok RoleEntry { name: "r", permissions: [Ddl], created_epoch: 3 })g"},
        {R"(["r"])", R"g(tree+buffered: error invalid length 1, expected struct RoleEntry with 3 elements
text: error invalid length 1, expected struct RoleEntry with 3 elements at line 1 column 5)g"},
        {R"(["r",[],3,4])", R"g(tree: error invalid length 4, expected fewer elements in array
buffered: error invalid length 4, expected 3 elements in sequence
text: error trailing characters at line 1 column 11)g"},
        {R"([])", R"g(tree+buffered: error invalid length 0, expected struct RoleEntry with 3 elements
text: error invalid length 0, expected struct RoleEntry with 3 elements at line 1 column 2)g"},
        {R"({"permissions":[],"created_epoch":3})", R"g(tree+buffered: error missing field `name`
text: error missing field `name` at line 1 column 36)g"},
        {R"({"name":"r"})", R"g(tree+buffered: error missing field `created_epoch`
text: error missing field `created_epoch` at line 1 column 12)g"},
        {R"({"name":"r","name":"s","created_epoch":3})", R"g(tree+buffered: ok RoleEntry { name: "s", permissions: [], created_epoch: 3 }
text: error duplicate field `name` at line 1 column 18)g"},
        {R"({"name":"r","created_epoch":3,"created_epoch":4})", R"g(tree+buffered: ok RoleEntry { name: "r", permissions: [], created_epoch: 4 }
text: error duplicate field `created_epoch` at line 1 column 45)g"},
        {R"({"name":1,"created_epoch":3})", R"g(tree+buffered: error invalid type: integer `1`, expected a string
text: error invalid type: integer `1`, expected a string at line 1 column 28)g"},
        {R"({"name":"r","created_epoch":-3})", R"g(tree+buffered: error invalid value: integer `-3`, expected u64
text: error invalid value: integer `-3`, expected u64 at line 1 column 31)g"},
        {R"({"name":"r","permissions":{},"created_epoch":3})", R"g(tree+buffered: error invalid type: map, expected a sequence
text: error invalid type: map, expected a sequence at line 1 column 47)g"},
        {R"({"name":"r","permissions":[{"kind":"nope"}],"created_epoch":3})", R"g(tree+buffered: error unknown variant `nope`, expected one of `all`, `select`, `insert`, `update`, `delete`, `select_columns`, `insert_columns`, `update_columns`, `ddl`, `admin`
text: error unknown variant `nope`, expected one of `all`, `select`, `insert`, `update`, `delete`, `select_columns`, `insert_columns`, `update_columns`, `ddl`, `admin` at line 1 column 62)g"},
        {R"({"name":"r","permissions":[{"table":"t"}],"created_epoch":3})", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 60)g"},
        {R"("r")", R"g(tree+buffered: error invalid type: string "r", expected struct RoleEntry
text: error invalid type: string "r", expected struct RoleEntry at line 1 column 3)g"},
        {R"(null)", R"g(tree+buffered: error invalid type: null, expected struct RoleEntry
text: error invalid type: null, expected struct RoleEntry at line 1 column 4)g"},
    };
    // Success and failure are both compared as text, as a debug form after "ok" or a message after
    // "error", so rewording a message fails the test just as a wrong value does.
    goldens::expect_read_cases(cases, &read_role_entry, show_debug);
}

// Covers the user reader, where more fields are optional than in a role and two of them hold
// nested records.
TEST(SecurityRecordFormsTest, UserEntryReader) {
    // Only `id`, `username` and `created_epoch` are required in the keyed form. Missing roles read
    // as an empty list, a missing `is_admin` as false, and a verifier that is missing or null as
    // `None`. The array form needs a place for all eight fields, so unset verifiers are given as
    // null; seven elements fail because `created_epoch` comes last. Values are not converted: `1`
    // is no boolean and `"2"` is no id.
    const std::vector<ReadCase> cases = {
        {R"({"id":2,"username":"c","password_hash":"h","roles":["r"],"is_admin":true,"created_epoch":4})", R"g(tree+buffered: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: ["r"], is_admin: true, created_epoch: 4 }
text: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: ["r"], is_admin: true, created_epoch: 4 })g"},
        {R"({"created_epoch":4,"username":"c","id":2,"scram_sha_256":null,"mysql_caching_sha2":null})", R"g(tree+buffered: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: [], is_admin: false, created_epoch: 4 }
text: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: [], is_admin: false, created_epoch: 4 })g"},
        {R"({"id":2,"username":"c","created_epoch":4,"scram_sha_256":{"mechanism":"SCRAM-SHA-256","iterations":1,"salt":[1],"stored_key":[2],"server_key":[3]}})", R"g(tree+buffered: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: Some(ScramVerifier { mechanism: "SCRAM-SHA-256", iterations: 1, salt: <redacted>, stored_key: <redacted>, server_key: <redacted> }), mysql_caching_sha2: None, roles: [], is_admin: false, created_epoch: 4 }
text: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: Some(ScramVerifier { mechanism: "SCRAM-SHA-256", iterations: 1, salt: <redacted>, stored_key: <redacted>, server_key: <redacted> }), mysql_caching_sha2: None, roles: [], is_admin: false, created_epoch: 4 })g"},
        {R"([2,"c","h",null,null,["r"],true,4])", R"g(tree+buffered: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: ["r"], is_admin: true, created_epoch: 4 }
text: ok UserEntry { id: 2, username: "c", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: ["r"], is_admin: true, created_epoch: 4 })g"},
        {R"([2,"c","h",null,null,["r"],true])", R"g(tree+buffered: error invalid length 7, expected struct UserEntry with 8 elements
text: error invalid length 7, expected struct UserEntry with 8 elements at line 1 column 32)g"},
        {R"([2,"c"])", R"g(tree+buffered: error invalid length 2, expected struct UserEntry with 8 elements
text: error invalid length 2, expected struct UserEntry with 8 elements at line 1 column 7)g"},
        {R"([2,"c","h",null,null,["r"],true,4,5])", R"g(tree: error invalid length 9, expected fewer elements in array
buffered: error invalid length 9, expected 8 elements in sequence
text: error trailing characters at line 1 column 35)g"},
        {R"({"username":"c","created_epoch":4})", R"g(tree+buffered: error missing field `id`
text: error missing field `id` at line 1 column 34)g"},
        {R"({"id":2,"created_epoch":4})", R"g(tree+buffered: error missing field `username`
text: error missing field `username` at line 1 column 26)g"},
        {R"({"id":2,"username":"c"})", R"g(tree+buffered: error missing field `created_epoch`
text: error missing field `created_epoch` at line 1 column 23)g"},
        {R"({"id":2,"username":"c","username":"d","created_epoch":4})", R"g(tree+buffered: ok UserEntry { id: 2, username: "d", password_hash: <redacted>, scram_sha_256: None, mysql_caching_sha2: None, roles: [], is_admin: false, created_epoch: 4 }
text: error duplicate field `username` at line 1 column 33)g"},
        {R"({"id":2,"username":"c","created_epoch":4,"is_admin":1})", R"g(tree+buffered: error invalid type: integer `1`, expected a boolean
text: error invalid type: integer `1`, expected a boolean at line 1 column 54)g"},
        {R"({"id":2,"username":"c","created_epoch":4,"roles":"r"})", R"g(tree+buffered: error invalid type: string "r", expected a sequence
text: error invalid type: string "r", expected a sequence at line 1 column 53)g"},
        {R"({"id":2,"username":"c","created_epoch":4,"scram_sha_256":5})", R"g(tree+buffered: error invalid type: integer `5`, expected struct ScramVerifier
text: error invalid type: integer `5`, expected struct ScramVerifier at line 1 column 58)g"},
        {R"({"id":"2","username":"c","created_epoch":4})", R"g(tree+buffered: error invalid type: string "2", expected u64
text: error invalid type: string "2", expected u64 at line 1 column 43)g"},
        {R"(true)", R"g(tree+buffered: error invalid type: boolean `true`, expected struct UserEntry
text: error invalid type: boolean `true`, expected struct UserEntry at line 1 column 4)g"},
    };
    // The case with nine elements needs three expected lines, because each route words the surplus
    // differently; text stops at the extra element itself and calls it trailing characters.
    goldens::expect_read_cases(cases, &read_user_entry, show_debug);
}

// Tests the strategy reader alone first and then the mask reader that contains a strategy, so a
// fault in the nested part can be told from one in the mask's own fields.
TEST(SecurityRecordFormsTest, MaskReaders) {
    // The tag may follow the data, as in `{"replacement":"x","kind":"redact"}`, so the reader
    // cannot assume that `kind` comes first. In the array form the tag is the first element and
    // lengths count only what follows it: `["redact"]` has length 0 and `["redact","x","y"]`
    // length 2. With `kind` given twice, tree and buffered take the later `redact` and then miss
    // its `replacement`. For `{"kind":3}` only buffered treats the number as a variant index, and
    // 3 is outside 0 to 2.
    const std::vector<ReadCase> strategies = {
        {R"({"kind":"null"})", R"g(tree+buffered: ok Null
text: ok Null)g"},
        {R"({"kind":"sha256","other":1})", R"g(tree+buffered: ok Sha256
text: ok Sha256)g"},
        {R"({"replacement":"x","kind":"redact"})", R"g(tree+buffered: ok Redact { replacement: "x" }
text: ok Redact { replacement: "x" })g"},
        {R"(["redact","x"])", R"g(tree+buffered: ok Redact { replacement: "x" }
text: ok Redact { replacement: "x" })g"},
        {R"(["redact"])", R"g(tree+buffered: error invalid length 0, expected struct variant MaskStrategy::Redact with 1 element
text: error invalid length 0, expected struct variant MaskStrategy::Redact with 1 element at line 1 column 10)g"},
        {R"(["redact","x","y"])", R"g(tree+buffered: error invalid length 2, expected 1 element in sequence
text: error trailing characters at line 1 column 15)g"},
        {R"(["null",1])", R"g(tree+buffered: error invalid length 1, expected 0 elements in sequence
text: error invalid length 1, expected 0 elements in sequence at line 1 column 10)g"},
        {R"(["null"])", R"g(tree+buffered: ok Null
text: ok Null)g"},
        {R"([])", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 2)g"},
        {R"({"kind":"redact"})", R"g(tree+buffered: error missing field `replacement`
text: error missing field `replacement` at line 1 column 17)g"},
        {R"({"kind":"redact","replacement":"x","replacement":"y"})", R"g(tree+buffered: ok Redact { replacement: "y" }
text: error duplicate field `replacement` at line 1 column 48)g"},
        {R"({"kind":"null","kind":"redact"})", R"g(tree+buffered: error missing field `replacement`
text: error duplicate field `kind` at line 1 column 21)g"},
        {R"({"kind":"blur"})", R"g(tree+buffered: error unknown variant `blur`, expected one of `null`, `redact`, `sha256`
text: error unknown variant `blur`, expected one of `null`, `redact`, `sha256` at line 1 column 15)g"},
        {R"({"kind":3})", R"g(tree: error invalid type: integer `3`, expected variant identifier
buffered: error invalid value: integer `3`, expected variant index 0 <= i < 3
text: error invalid type: integer `3`, expected variant identifier at line 1 column 10)g"},
        {R"({"replacement":"x"})", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 19)g"},
        {R"("null")", R"g(tree+buffered: error invalid type: string "null", expected internally tagged enum MaskStrategy
text: error invalid type: string "null", expected internally tagged enum MaskStrategy at line 1 column 6)g"},
        {R"({"kind":"redact","replacement":7})", R"g(tree+buffered: error invalid type: integer `7`, expected a string
text: error invalid type: integer `7`, expected a string at line 1 column 33)g"},
    };
    goldens::expect_read_cases(strategies, &read_mask_strategy, show_debug);

    // `exempt_subjects` may be missing in both forms: an array of four elements reads as an empty
    // subject list, while three elements lack the strategy and fail. The column must fit in 16
    // bits, so 65535 is the largest value and 65536 is refused. Text positions depend on where the
    // error arises: `blur` is reported at column 61, the closing brace of the strategy, but 65536
    // at column 66, the closing brace of the whole mask.
    const std::vector<ReadCase> masks = {
        {R"({"name":"m","table":"t","column":2,"strategy":{"kind":"sha256"},"exempt_subjects":["a"]})", R"g(tree+buffered: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Sha256, exempt_subjects: ["a"] }
text: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Sha256, exempt_subjects: ["a"] })g"},
        {R"({"name":"m","table":"t","column":2,"strategy":{"kind":"null"}})", R"g(tree+buffered: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Null, exempt_subjects: [] }
text: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Null, exempt_subjects: [] })g"},
        {R"(["m","t",2,["redact","x"],["a"]])", R"g(tree+buffered: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Redact { replacement: "x" }, exempt_subjects: ["a"] }
text: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Redact { replacement: "x" }, exempt_subjects: ["a"] })g"},
        {R"(["m","t",2,["redact","x"]])", R"g(tree+buffered: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Redact { replacement: "x" }, exempt_subjects: [] }
text: ok ColumnMask { name: "m", table: "t", column: 2, strategy: Redact { replacement: "x" }, exempt_subjects: [] })g"},
        {R"(["m","t",2])", R"g(tree+buffered: error invalid length 3, expected struct ColumnMask with 5 elements
text: error invalid length 3, expected struct ColumnMask with 5 elements at line 1 column 11)g"},
        {R"(["m","t",2,["redact","x"],[],1])", R"g(tree: error invalid length 6, expected fewer elements in array
buffered: error invalid length 6, expected 5 elements in sequence
text: error trailing characters at line 1 column 30)g"},
        {R"({"table":"t","column":2,"strategy":{"kind":"null"}})", R"g(tree+buffered: error missing field `name`
text: error missing field `name` at line 1 column 51)g"},
        {R"({"name":"m","column":2,"strategy":{"kind":"null"}})", R"g(tree+buffered: error missing field `table`
text: error missing field `table` at line 1 column 50)g"},
        {R"({"name":"m","table":"t","strategy":{"kind":"null"}})", R"g(tree+buffered: error missing field `column`
text: error missing field `column` at line 1 column 51)g"},
        {R"({"name":"m","table":"t","column":2})", R"g(tree+buffered: error missing field `strategy`
text: error missing field `strategy` at line 1 column 35)g"},
        {R"({"name":"m","table":"t","column":2,"column":3,"strategy":{"kind":"null"}})", R"g(tree+buffered: ok ColumnMask { name: "m", table: "t", column: 3, strategy: Null, exempt_subjects: [] }
text: error duplicate field `column` at line 1 column 43)g"},
        {R"({"name":"m","table":"t","column":65536,"strategy":{"kind":"null"}})", R"g(tree+buffered: error invalid value: integer `65536`, expected u16
text: error invalid value: integer `65536`, expected u16 at line 1 column 66)g"},
        {R"({"name":"m","table":"t","column":2,"strategy":{"kind":"blur"}})", R"g(tree+buffered: error unknown variant `blur`, expected one of `null`, `redact`, `sha256`
text: error unknown variant `blur`, expected one of `null`, `redact`, `sha256` at line 1 column 61)g"},
        {R"({"name":"m","table":"t","column":2,"strategy":"null"})", R"g(tree+buffered: error invalid type: string "null", expected internally tagged enum MaskStrategy
text: error invalid type: string "null", expected internally tagged enum MaskStrategy at line 1 column 52)g"},
        {R"({"name":"m","table":"t","column":2,"strategy":{"kind":"null"},"exempt_subjects":[1]})", R"g(tree+buffered: error invalid type: integer `1`, expected a string
text: error invalid type: integer `1`, expected a string at line 1 column 84)g"},
    };
    // Unlike the strategy cases, a surplus element here gives different messages for tree and
    // buffered, as it does for roles and users.
    goldens::expect_read_cases(masks, &read_column_mask, show_debug);
}

// The levels a record opens once written, as its forms measure them, agree
// with its written tree; text the reader would refuse is noted.
TEST(SecurityRecordFormsTest, WrittenDepthAgreesWithTheTree) {
    // Measures a record as if `above` levels were already open around it. Returns the deepest
    // level reached, counted from the outermost one, and whether some text was noted as
    // unreadable. A new `WrittenDepth` is made for each call, so no depth or note carries over
    // from one record to the next.
    const auto measured = [](const auto& record, std::size_t above) {
        json::WrittenDepth depth(json::WrittenDepth::Past::measured);
        // This call must come before the two queries below, since it is what fills `depth`.
        measure_json_depth(depth, record, above);
        return std::pair(depth.deepest(), depth.unreadable().has_value());
    };
    // The two masks differ in strategy and in having subjects or none, so the depth is checked
    // with and without strategy data and with a filled and an empty list.
    const ColumnMask redacted{"m", "t", 2, MaskStrategy::redact("x"), {"alice"}};
    const ColumnMask nulled{"n", "t", 1, MaskStrategy::null(), {}};
    // Starting at 3 as well as 0 shows that outer levels are added to the result: a mask two
    // levels deep must then give 3 + 2 = 5. A measure that ignored `above` would still pass at 0.
    for (const std::size_t above : {std::size_t{0}, std::size_t{3}}) {
        EXPECT_EQ(measured(redacted, above), std::pair(above + json::nesting_depth(to_json_value(redacted)), false));
        EXPECT_EQ(measured(nulled, above), std::pair(above + json::nesting_depth(to_json_value(nulled)), false));
        // A strategy is one flat object, so it adds a single level: 1 when nothing is above it and
        // 4 when three levels are.
        EXPECT_EQ(measured(redacted.strategy, above), std::pair(above + 1, false));
    }
    // Pins the actual number, because the checks above compare two computed depths and would still
    // pass if both were off by the same amount. The mask object is level 1, and its strategy
    // object and subject list are both level 2.
    EXPECT_EQ(measured(redacted, 0).first, 2u);
    // The byte 0xFF occurs nowhere in valid UTF-8. This case shows that text inside the strategy
    // is checked, not just the mask's own fields.
    EXPECT_TRUE(measured(ColumnMask{"m", "t", 2, MaskStrategy::redact("\xff"), {}}, 0).second);
    // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the text is cut short. The
    // strategy holds no text here, which leaves the subject list as the only source of the note.
    EXPECT_TRUE(measured(ColumnMask{"m", "t", 2, MaskStrategy::null(), {"\xc3"}}, 0).second);
}

}  // namespace
}  // namespace rerazuder::core
