// The schema records' exact written forms (compact, indented, tree and debug
// text) and their readers' results and messages, over a table of inputs in
// both reading manners. Each expected text was taken from the forms as first
// written by hand: whatever produces them now must keep every byte.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/debug_text.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

// Every record with values unlike their defaults and unlike each other, so a
// field bound to the wrong member or key shows.
Schema golden_schema() {
    Schema s;
    s.schema_id = 41;
    ColumnDef key;
    key.id = 1;
    key.name = "k";
    key.ty = TypeId(TypeKind::Int64);
    key.flags.bits = 0x22;
    ColumnDef note;
    note.id = 2;
    note.name = "note \"q\"";
    note.ty = TypeId(TypeKind::Bytes);
    note.flags.bits = 5;
    note.default_value = DefaultExpr::static_value(Value::int64(-3));
    ColumnDef vec;
    vec.id = 3;
    vec.name = "v";
    vec.ty = TypeId::embedding(4);
    vec.embedding_source = EmbeddingSource::configured_model("pr", "mo", "ve");
    s.columns = {key, note, vec};
    AnnOptions ann;
    ann.m = 11;
    ann.ef_construction = 12;
    ann.ef_search = 13;
    ann.quantization = AnnQuantization::product(6, 7);
    ann.algorithm = AnnAlgorithm::Ivf;
    ann.diskann = DiskAnnOptions{21, 22, 23, 24};
    ann.ivf = IvfOptions{31, 32, 33};
    ann.product = ProductQuantizerOptions{41, 42, 43};
    s.indexes = {IndexDef{"a", 3, IndexKind::Ann, std::nullopt, IndexOptions{ann, std::nullopt, std::nullopt}},
                 IndexDef{"m", 2, IndexKind::MinHash, std::string("k > 0"),
                          IndexOptions{std::nullopt, MinHashOptions{51, 52}, LearnedRangeOptions{61}}},
                 IndexDef{"plain", 1, IndexKind::Bitmap, std::nullopt, IndexOptions{}}};
    s.colocation = {{2, 1}, {}, {3}};
    s.constraints.uniques = {{7, "u", {2, 1}}};
    s.constraints.foreign_keys = {{8, "f", {1}, "parent", {9, 10}, FkAction::Restrict, FkAction::Cascade}};
    s.constraints.checks = {{9, "c", CheckExpr::binary(CheckExprKind::Or, CheckExpr::is_null(2),
                                                       CheckExpr::regex(2, "x+", false, true))}};
    s.clustered = true;
    return s;
}

std::string tree_text(const Schema& schema) {
    auto tree = schema_to_json_value(schema);
    if (!tree) return "error " + tree.error().message();
    return json::to_json_string(*tree);
}

template <class R>
std::string outcome(R reader, std::string_view text, bool from_tree) {
    if (from_tree) {
        auto document = json::parse_json(text);
        if (!document) return "parse " + document.error().text();
        auto read = reader(json::Node(*document));
        return read ? "ok " + debug_text::value(*read) : "error " + read.error().message;
    }
    auto read = read_record_text(text, reader);
    return read ? "ok " + debug_text::value(*read) : "error " + read.error().message;
}

struct ReadCase {
    std::string_view reader;
    std::string_view input;
    // "ok " and the record's debug text, or "error " and the message: read
    // from text, then from a parsed tree.
    std::string_view from_text;
    std::string_view from_tree;
};

std::string run(const ReadCase& c, bool from_tree) {
    const std::string_view r = c.reader;
    if (r == "schema") return outcome(&read_schema, c.input, from_tree);
    if (r == "column") return outcome(&read_column_def, c.input, from_tree);
    if (r == "flags") return outcome(&read_column_flags, c.input, from_tree);
    if (r == "index") return outcome(&read_index_def, c.input, from_tree);
    if (r == "product") return outcome(&read_product_options, c.input, from_tree);
    if (r == "unique") return outcome(&read_unique_constraint, c.input, from_tree);
    if (r == "fk") return outcome(&read_foreign_key, c.input, from_tree);
    if (r == "check") return outcome(&read_check_constraint, c.input, from_tree);
    if (r == "constraints") return outcome(&read_table_constraints, c.input, from_tree);
    if (r == "source") return outcome(&read_embedding_source, c.input, from_tree);
    return "no reader";
}

// Valid forms (object and array), each required field missing, a repeated
// key, a wrong type, array forms too short and too long, unknown names.
const std::vector<ReadCase> kReadCases = {
    {"schema", R"g({"schema_id":1,"columns":[],"indexes":[]})g",
     R"g(ok Schema { schema_id: 1, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false })g",
     R"g(ok Schema { schema_id: 1, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false })g"},
    {"schema", R"g([1,[],[],[[3]],[[],[],[]],true])g",
     R"g(ok Schema { schema_id: 1, columns: [], indexes: [], colocation: [[3]], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: true })g",
     R"g(ok Schema { schema_id: 1, columns: [], indexes: [], colocation: [[3]], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: true })g"},
    {"schema", R"g([1,[]])g",
     R"g(error invalid length 2, expected struct Schema with 6 elements at line 1 column 6)g",
     R"g(error invalid length 2, expected struct Schema with 6 elements)g"},
    {"schema", R"g([1,[],[],[],{"uniques":[],"foreign_keys":[],"checks":[]},true,7])g",
     R"g(error trailing characters at line 1 column 63)g",
     R"g(error invalid length 7, expected fewer elements in array)g"},
    {"schema", R"g({"columns":[],"indexes":[]})g",
     R"g(error missing field `schema_id` at line 1 column 27)g",
     R"g(error missing field `schema_id`)g"},
    {"schema", R"g({"schema_id":1,"indexes":[]})g",
     R"g(error missing field `columns` at line 1 column 28)g",
     R"g(error missing field `columns`)g"},
    {"schema", R"g({"schema_id":1,"columns":[]})g",
     R"g(error missing field `indexes` at line 1 column 28)g",
     R"g(error missing field `indexes`)g"},
    {"schema", R"g({"schema_id":1,"schema_id":2,"columns":[],"indexes":[]})g",
     R"g(error duplicate field `schema_id` at line 1 column 26)g",
     R"g(ok Schema { schema_id: 2, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false })g"},
    {"schema", R"g({"schema_id":"1","columns":[],"indexes":[]})g",
     R"g(error invalid type: string "1", expected u64 at line 1 column 16)g",
     R"g(error invalid type: string "1", expected u64)g"},
    {"schema", R"g({"schema_id":1,"columns":[],"indexes":[],"clustered":1})g",
     R"g(error invalid type: integer `1`, expected a boolean at line 1 column 54)g",
     R"g(error invalid type: integer `1`, expected a boolean)g"},
    {"schema", R"g({"schema_id":1,"columns":[],"indexes":[],"extra":3})g",
     R"g(ok Schema { schema_id: 1, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false })g",
     R"g(ok Schema { schema_id: 1, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false })g"},
    {"schema", R"g("x")g",
     R"g(error invalid type: string "x", expected struct Schema at line 1 column 3)g",
     R"g(error invalid type: string "x", expected struct Schema)g"},
    {"column", R"g({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":3}})g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: None, embedding_source: None })g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: None, embedding_source: None })g"},
    {"column", R"g([1,"a",{"kind":"int64"},{"bits":3}])g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: None, embedding_source: None })g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: None, embedding_source: None })g"},
    {"column", R"g([1,"a",{"kind":"int64"},{"bits":3},"now",null,9])g",
     R"g(error trailing characters at line 1 column 47)g",
     R"g(error unknown variant `now`, expected one of `Static`, `Now`, `Uuid`)g"},
    {"column", R"g([1,"a",{"kind":"int64"}])g",
     R"g(error invalid length 3, expected struct ColumnDef with 6 elements at line 1 column 24)g",
     R"g(error invalid length 3, expected struct ColumnDef with 6 elements)g"},
    {"column", R"g({"name":"a","ty":{"kind":"int64"},"flags":{"bits":3}})g",
     R"g(error missing field `id` at line 1 column 53)g",
     R"g(error missing field `id`)g"},
    {"column", R"g({"id":1,"ty":{"kind":"int64"},"flags":{"bits":3}})g",
     R"g(error missing field `name` at line 1 column 49)g",
     R"g(error missing field `name`)g"},
    {"column", R"g({"id":1,"name":"a","flags":{"bits":3}})g",
     R"g(error missing field `ty` at line 1 column 38)g",
     R"g(error missing field `ty`)g"},
    {"column", R"g({"id":1,"name":"a","ty":{"kind":"int64"}})g",
     R"g(error missing field `flags` at line 1 column 41)g",
     R"g(error missing field `flags`)g"},
    {"column", R"g({"id":1,"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":3}})g",
     R"g(error duplicate field `id` at line 1 column 12)g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: None, embedding_source: None })g"},
    {"column", R"g({"id":70000,"name":"a","ty":{"kind":"int64"},"flags":{"bits":3}})g",
     R"g(error invalid value: integer `70000`, expected u16 at line 1 column 11)g",
     R"g(error invalid value: integer `70000`, expected u16)g"},
    {"column", R"g({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":3},"default_value":"soon"})g",
     R"g(error unknown variant `soon`, expected one of `Static`, `Now`, `Uuid` at line 1 column 82)g",
     R"g(error unknown variant `soon`, expected one of `Static`, `Now`, `Uuid`)g"},
    {"column", R"g({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":3},"default_value":{"Static":{"Int64":2}},"embedding_source":{"kind":"local_model","model_id":"x"}})g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: Some(Static(Int64(2))), embedding_source: Some(LocalModel { model_id: "x" }) })g",
     R"g(ok ColumnDef { id: 1, name: "a", ty: Int64, flags: ColumnFlags { bits: 3 }, default_value: Some(Static(Int64(2))), embedding_source: Some(LocalModel { model_id: "x" }) })g"},
    {"column", R"g({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":3},"embedding_source":{"kind":"remote"}})g",
     R"g(error unknown variant `remote`, expected one of `supplied_by_application`, `local_model`, `generated_column`, `configured_model`, `generated_column_spec` at line 1 column 96)g",
     R"g(error unknown variant `remote`, expected one of `supplied_by_application`, `local_model`, `generated_column`, `configured_model`, `generated_column_spec`)g"},
    {"flags", R"g({"bits":-1})g",
     R"g(error invalid value: integer `-1`, expected u32 at line 1 column 10)g",
     R"g(error invalid value: integer `-1`, expected u32)g"},
    {"flags", R"g({})g",
     R"g(error missing field `bits` at line 1 column 2)g",
     R"g(error missing field `bits`)g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Sparse"})g",
     R"g(ok IndexDef { name: "i", column_id: 2, kind: Sparse, predicate: None, options: IndexOptions { ann: None, minhash: None, learned_range: None } })g",
     R"g(ok IndexDef { name: "i", column_id: 2, kind: Sparse, predicate: None, options: IndexOptions { ann: None, minhash: None, learned_range: None } })g"},
    {"index", R"g(["i",2,"FmIndex","p",{"ann":["m",1],"minhash":[3],"learned_range":{"epsilon":"e"}}])g",
     R"g(error invalid type: string "m", expected usize at line 1 column 32)g",
     R"g(error invalid type: string "m", expected usize)g"},
    {"index", R"g(["i",2,"FmIndex",null,{"ann":[1,2,3,"dense","disk_ann",[1,2,3,4],[5,6,7],[8,9,10]]}])g",
     R"g(ok IndexDef { name: "i", column_id: 2, kind: FmIndex, predicate: None, options: IndexOptions { ann: Some(AnnOptions { m: 1, ef_construction: 2, ef_search: 3, quantization: Dense, algorithm: DiskAnn, diskann: Some(DiskAnnOptions { r: 1, l: 2, beam_width: 3, alpha: 4 }), ivf: Some(IvfOptions { nlist: 5, nprobe: 6, training_samples: 7 }), product: Some(ProductQuantizerOptions { training_samples: 8, seed: 9, rerank_factor: 10 }) }), minhash: None, learned_range: None } })g",
     R"g(ok IndexDef { name: "i", column_id: 2, kind: FmIndex, predicate: None, options: IndexOptions { ann: Some(AnnOptions { m: 1, ef_construction: 2, ef_search: 3, quantization: Dense, algorithm: DiskAnn, diskann: Some(DiskAnnOptions { r: 1, l: 2, beam_width: 3, alpha: 4 }), ivf: Some(IvfOptions { nlist: 5, nprobe: 6, training_samples: 7 }), product: Some(ProductQuantizerOptions { training_samples: 8, seed: 9, rerank_factor: 10 }) }), minhash: None, learned_range: None } })g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Hash"})g",
     R"g(error unknown variant `Hash`, expected one of `Bitmap`, `FmIndex`, `Ann`, `LearnedRange`, `MinHash`, `Sparse` at line 1 column 39)g",
     R"g(error unknown variant `Hash`, expected one of `Bitmap`, `FmIndex`, `Ann`, `LearnedRange`, `MinHash`, `Sparse`)g"},
    {"index", R"g({"name":"i","kind":"Ann"})g",
     R"g(error missing field `column_id` at line 1 column 25)g",
     R"g(error missing field `column_id`)g"},
    {"index", R"g({"name":"i","column_id":2})g",
     R"g(error missing field `kind` at line 1 column 26)g",
     R"g(error missing field `kind`)g"},
    {"index", R"g({"column_id":2,"kind":"Ann"})g",
     R"g(error missing field `name` at line 1 column 28)g",
     R"g(error missing field `name`)g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Ann","options":{"ann":{"algorithm":"hnsw2"}}})g",
     R"g(error unknown variant `hnsw2`, expected one of `hnsw`, `disk_ann`, `ivf` at line 1 column 76)g",
     R"g(error unknown variant `hnsw2`, expected one of `hnsw`, `disk_ann`, `ivf`)g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Ann","options":{"ann":{"quantization":{"product":{"bits":1}}}}})g",
     R"g(error missing field `num_subvectors` at line 1 column 93)g",
     R"g(error missing field `num_subvectors`)g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Ann","options":{"ann":{"quantization":{"product":[4,2]}}}})g",
     R"g(ok IndexDef { name: "i", column_id: 2, kind: Ann, predicate: None, options: IndexOptions { ann: Some(AnnOptions { m: 16, ef_construction: 64, ef_search: 64, quantization: Product { num_subvectors: 4, bits: 2 }, algorithm: Hnsw, diskann: None, ivf: None, product: None }), minhash: None, learned_range: None } })g",
     R"g(error invalid type: sequence, expected struct variant)g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Ann","options":{"ann":{"diskann":{"r":1,"r":2}}}})g",
     R"g(error duplicate field `r` at line 1 column 77)g",
     R"g(ok IndexDef { name: "i", column_id: 2, kind: Ann, predicate: None, options: IndexOptions { ann: Some(AnnOptions { m: 16, ef_construction: 64, ef_search: 64, quantization: BinarySign, algorithm: Hnsw, diskann: Some(DiskAnnOptions { r: 2, l: 128, beam_width: 8, alpha: 120 }), ivf: None, product: None }), minhash: None, learned_range: None } })g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Ann","options":{"ann":{"ivf":[1,2,3,4]}}})g",
     R"g(error trailing characters at line 1 column 71)g",
     R"g(error invalid length 4, expected fewer elements in array)g"},
    {"index", R"g({"name":"i","column_id":2,"kind":"Ann","predicate":7})g",
     R"g(error invalid type: integer `7`, expected a string at line 1 column 52)g",
     R"g(error invalid type: integer `7`, expected a string)g"},
    {"product", R"g({"seed":-1})g",
     R"g(error invalid value: integer `-1`, expected u64 at line 1 column 10)g",
     R"g(error invalid value: integer `-1`, expected u64)g"},
    {"product", R"g([1,2,3])g",
     R"g(ok ProductQuantizerOptions { training_samples: 1, seed: 2, rerank_factor: 3 })g",
     R"g(ok ProductQuantizerOptions { training_samples: 1, seed: 2, rerank_factor: 3 })g"},
    {"product", R"g([1,2,3,4])g",
     R"g(error trailing characters at line 1 column 8)g",
     R"g(error invalid length 4, expected fewer elements in array)g"},
    {"unique", R"g({"id":1,"name":"u","columns":[1,2]})g",
     R"g(ok UniqueConstraint { id: 1, name: "u", columns: [1, 2] })g",
     R"g(ok UniqueConstraint { id: 1, name: "u", columns: [1, 2] })g"},
    {"unique", R"g([1,"u"])g",
     R"g(error invalid length 2, expected struct UniqueConstraint with 3 elements at line 1 column 7)g",
     R"g(error invalid length 2, expected struct UniqueConstraint with 3 elements)g"},
    {"unique", R"g({"id":1,"name":"u"})g",
     R"g(error missing field `columns` at line 1 column 19)g",
     R"g(error missing field `columns`)g"},
    {"unique", R"g({"id":1,"columns":[]})g",
     R"g(error missing field `name` at line 1 column 21)g",
     R"g(error missing field `name`)g"},
    {"unique", R"g({"name":"u","columns":[]})g",
     R"g(error missing field `id` at line 1 column 25)g",
     R"g(error missing field `id`)g"},
    {"unique", R"g({"id":1,"name":"u","columns":[1,"2"]})g",
     R"g(error invalid type: string "2", expected u16 at line 1 column 35)g",
     R"g(error invalid type: string "2", expected u16)g"},
    {"fk", R"g({"id":1,"name":"f","columns":[1],"ref_table":"t","ref_columns":[2]})g",
     R"g(ok ForeignKey { id: 1, name: "f", columns: [1], ref_table: "t", ref_columns: [2], on_delete: Restrict, on_update: Restrict })g",
     R"g(ok ForeignKey { id: 1, name: "f", columns: [1], ref_table: "t", ref_columns: [2], on_delete: Restrict, on_update: Restrict })g"},
    {"fk", R"g([1,"f",[1],"t",[2],"SetNull","Cascade"])g",
     R"g(ok ForeignKey { id: 1, name: "f", columns: [1], ref_table: "t", ref_columns: [2], on_delete: SetNull, on_update: Cascade })g",
     R"g(ok ForeignKey { id: 1, name: "f", columns: [1], ref_table: "t", ref_columns: [2], on_delete: SetNull, on_update: Cascade })g"},
    {"fk", R"g([1,"f",[1],"t",[2],"SetNull","Cascade",0])g",
     R"g(error trailing characters at line 1 column 40)g",
     R"g(error invalid length 8, expected fewer elements in array)g"},
    {"fk", R"g([1,"f",[1],"t"])g",
     R"g(error invalid length 4, expected struct ForeignKey with 7 elements at line 1 column 15)g",
     R"g(error invalid length 4, expected struct ForeignKey with 7 elements)g"},
    {"fk", R"g({"id":1,"name":"f","columns":[1],"ref_table":"t"})g",
     R"g(error missing field `ref_columns` at line 1 column 49)g",
     R"g(error missing field `ref_columns`)g"},
    {"fk", R"g({"id":1,"name":"f","columns":[1],"ref_columns":[2]})g",
     R"g(error missing field `ref_table` at line 1 column 51)g",
     R"g(error missing field `ref_table`)g"},
    {"fk", R"g({"id":1,"name":"f","ref_table":"t","ref_columns":[2]})g",
     R"g(error missing field `columns` at line 1 column 53)g",
     R"g(error missing field `columns`)g"},
    {"fk", R"g({"id":1,"name":"f","columns":[1],"ref_table":"t","ref_columns":[2],"on_delete":"Nothing"})g",
     R"g(error unknown variant `Nothing`, expected one of `Restrict`, `Cascade`, `SetNull` at line 1 column 88)g",
     R"g(error unknown variant `Nothing`, expected one of `Restrict`, `Cascade`, `SetNull`)g"},
    {"fk", R"g({"id":1,"name":"f","columns":[1],"ref_table":"t","ref_columns":[2],"on_update":"Restrict","on_update":"Restrict"})g",
     R"g(error duplicate field `on_update` at line 1 column 101)g",
     R"g(ok ForeignKey { id: 1, name: "f", columns: [1], ref_table: "t", ref_columns: [2], on_delete: Restrict, on_update: Restrict })g"},
    {"check", R"g({"id":1,"name":"c","expr":"True"})g",
     R"g(ok CheckConstraint { id: 1, name: "c", expr: True })g",
     R"g(ok CheckConstraint { id: 1, name: "c", expr: True })g"},
    {"check", R"g([1,"c",{"Regex":{"col":1,"pattern":"a","negated":true,"case_insensitive":false}}])g",
     R"g(ok CheckConstraint { id: 1, name: "c", expr: Regex { col: 1, pattern: "a", negated: true, case_insensitive: false, cached: None } })g",
     R"g(ok CheckConstraint { id: 1, name: "c", expr: Regex { col: 1, pattern: "a", negated: true, case_insensitive: false, cached: None } })g"},
    {"check", R"g({"id":1,"name":"c"})g",
     R"g(error missing field `expr` at line 1 column 19)g",
     R"g(error missing field `expr`)g"},
    {"check", R"g({"id":1,"expr":"True"})g",
     R"g(error missing field `name` at line 1 column 22)g",
     R"g(error missing field `name`)g"},
    {"check", R"g({"id":1,"name":"c","expr":{"Maybe":1}})g",
     R"g(error unknown variant `Maybe`, expected one of `True`, `Col`, `Lit`, `Add`, `Sub`, `Mul`, `Div`, `Mod`, `IsNull`, `IsNotNull`, `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `And`, `Or`, `Not`, `Regex` at line 1 column 37)g",
     R"g(error unknown variant `Maybe`, expected one of `True`, `Col`, `Lit`, `Add`, `Sub`, `Mul`, `Div`, `Mod`, `IsNull`, `IsNotNull`, `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `And`, `Or`, `Not`, `Regex`)g"},
    {"check", R"g([1,"c","True",4])g",
     R"g(error trailing characters at line 1 column 15)g",
     R"g(error invalid length 4, expected fewer elements in array)g"},
    {"constraints", R"g({})g",
     R"g(ok TableConstraints { uniques: [], foreign_keys: [], checks: [] })g",
     R"g(ok TableConstraints { uniques: [], foreign_keys: [], checks: [] })g"},
    {"constraints", R"g([[[1,"u",[1]]],[],[[2,"c",{"Not":{"Col":3}}]]])g",
     R"g(ok TableConstraints { uniques: [UniqueConstraint { id: 1, name: "u", columns: [1] }], foreign_keys: [], checks: [CheckConstraint { id: 2, name: "c", expr: Not(Col(3)) }] })g",
     R"g(ok TableConstraints { uniques: [UniqueConstraint { id: 1, name: "u", columns: [1] }], foreign_keys: [], checks: [CheckConstraint { id: 2, name: "c", expr: Not(Col(3)) }] })g"},
    {"constraints", R"g([[],[],[],[]])g",
     R"g(error trailing characters at line 1 column 11)g",
     R"g(error invalid length 4, expected fewer elements in array)g"},
    {"constraints", R"g({"checks":{}})g",
     R"g(error invalid type: map, expected a sequence at line 1 column 13)g",
     R"g(error invalid type: map, expected a sequence)g"},
    {"constraints", R"g({"uniques":[],"uniques":[]})g",
     R"g(error duplicate field `uniques` at line 1 column 23)g",
     R"g(ok TableConstraints { uniques: [], foreign_keys: [], checks: [] })g"},
    {"source", R"g({"kind":"generated_column_spec","spec":{"provider_id":"p","model_id":"m","model_version":"v","source_columns":[1],"input_template":"t","dimension":2,"normalization":"l2","failure_policy":"abort_write"}})g",
     R"g(ok GeneratedColumnSpec { spec: GeneratedEmbeddingSpec { provider_id: "p", model_id: "m", model_version: "v", source_columns: [1], input_template: "t", dimension: 2, normalization: L2, failure_policy: AbortWrite } })g",
     R"g(ok GeneratedColumnSpec { spec: GeneratedEmbeddingSpec { provider_id: "p", model_id: "m", model_version: "v", source_columns: [1], input_template: "t", dimension: 2, normalization: L2, failure_policy: AbortWrite } })g"},
    {"source", R"g({"kind":"generated_column_spec","spec":{"provider_id":"p","model_id":"m","model_version":"v","source_columns":[1],"input_template":"t","dimension":2,"normalization":"l2"}})g",
     R"g(error missing field `failure_policy` at line 1 column 170)g",
     R"g(error missing field `failure_policy`)g"},
    {"source", R"g({"kind":"generated_column_spec","spec":{"provider_id":"p","model_id":"m","model_version":"v","source_columns":[1],"input_template":"t","dimension":2,"normalization":"l2","failure_policy":"skip"}})g",
     R"g(error unknown variant `skip`, expected `abort_write` at line 1 column 193)g",
     R"g(error unknown variant `skip`, expected `abort_write`)g"},
    {"source", R"g({"kind":"configured_model","provider_id":"p","model_id":"m"})g",
     R"g(error missing field `model_version` at line 1 column 60)g",
     R"g(error missing field `model_version`)g"},
};

TEST(SchemaRecordGoldens, WrittenForms) {
    const Schema schema = golden_schema();
    EXPECT_EQ(to_compact_json(schema),
              R"g({"schema_id":41,"columns":[{"id":1,"name":"k","ty":{"kind":"int64"},"flags":{"bits":34}},{"id":2,"name":"note \"q\"","ty":{"kind":"bytes"},"flags":{"bits":5},"default_value":{"Static":{"Int64":-3}}},{"id":3,"name":"v","ty":{"kind":"embedding","dim":4},"flags":{"bits":0},"embedding_source":{"kind":"configured_model","provider_id":"pr","model_id":"mo","model_version":"ve"}}],"indexes":[{"name":"a","column_id":3,"kind":"Ann","options":{"ann":{"m":11,"ef_construction":12,"ef_search":13,"quantization":{"product":{"num_subvectors":6,"bits":7}},"algorithm":"ivf","diskann":{"r":21,"l":22,"beam_width":23,"alpha":24},"ivf":{"nlist":31,"nprobe":32,"training_samples":33},"product":{"training_samples":41,"seed":42,"rerank_factor":43}}}},{"name":"m","column_id":2,"kind":"MinHash","predicate":"k > 0","options":{"minhash":{"permutations":51,"bands":52},"learned_range":{"epsilon":61}}},{"name":"plain","column_id":1,"kind":"Bitmap","options":{}}],"colocation":[[2,1],[],[3]],"constraints":{"uniques":[{"id":7,"name":"u","columns":[2,1]}],"foreign_keys":[{"id":8,"name":"f","columns":[1],"ref_table":"parent","ref_columns":[9,10],"on_delete":"Restrict","on_update":"Cascade"}],"checks":[{"id":9,"name":"c","expr":{"Or":[{"IsNull":2},{"Regex":{"col":2,"pattern":"x+","negated":false,"case_insensitive":true}}]}}]},"clustered":true})g");
    EXPECT_EQ(schema_to_pretty_json(schema),
              R"g({
  "schema_id": 41,
  "columns": [
    {
      "id": 1,
      "name": "k",
      "ty": {
        "kind": "int64"
      },
      "flags": {
        "bits": 34
      }
    },
    {
      "id": 2,
      "name": "note \"q\"",
      "ty": {
        "kind": "bytes"
      },
      "flags": {
        "bits": 5
      },
      "default_value": {
        "Static": {
          "Int64": -3
        }
      }
    },
    {
      "id": 3,
      "name": "v",
      "ty": {
        "kind": "embedding",
        "dim": 4
      },
      "flags": {
        "bits": 0
      },
      "embedding_source": {
        "kind": "configured_model",
        "provider_id": "pr",
        "model_id": "mo",
        "model_version": "ve"
      }
    }
  ],
  "indexes": [
    {
      "name": "a",
      "column_id": 3,
      "kind": "Ann",
      "options": {
        "ann": {
          "m": 11,
          "ef_construction": 12,
          "ef_search": 13,
          "quantization": {
            "product": {
              "num_subvectors": 6,
              "bits": 7
            }
          },
          "algorithm": "ivf",
          "diskann": {
            "r": 21,
            "l": 22,
            "beam_width": 23,
            "alpha": 24
          },
          "ivf": {
            "nlist": 31,
            "nprobe": 32,
            "training_samples": 33
          },
          "product": {
            "training_samples": 41,
            "seed": 42,
            "rerank_factor": 43
          }
        }
      }
    },
    {
      "name": "m",
      "column_id": 2,
      "kind": "MinHash",
      "predicate": "k > 0",
      "options": {
        "minhash": {
          "permutations": 51,
          "bands": 52
        },
        "learned_range": {
          "epsilon": 61
        }
      }
    },
    {
      "name": "plain",
      "column_id": 1,
      "kind": "Bitmap",
      "options": {}
    }
  ],
  "colocation": [
    [
      2,
      1
    ],
    [],
    [
      3
    ]
  ],
  "constraints": {
    "uniques": [
      {
        "id": 7,
        "name": "u",
        "columns": [
          2,
          1
        ]
      }
    ],
    "foreign_keys": [
      {
        "id": 8,
        "name": "f",
        "columns": [
          1
        ],
        "ref_table": "parent",
        "ref_columns": [
          9,
          10
        ],
        "on_delete": "Restrict",
        "on_update": "Cascade"
      }
    ],
    "checks": [
      {
        "id": 9,
        "name": "c",
        "expr": {
          "Or": [
            {
              "IsNull": 2
            },
            {
              "Regex": {
                "col": 2,
                "pattern": "x+",
                "negated": false,
                "case_insensitive": true
              }
            }
          ]
        }
      }
    ]
  },
  "clustered": true
})g");
    EXPECT_EQ(tree_text(schema),
              R"g({"schema_id":41,"columns":[{"id":1,"name":"k","ty":{"kind":"int64"},"flags":{"bits":34}},{"id":2,"name":"note \"q\"","ty":{"kind":"bytes"},"flags":{"bits":5},"default_value":{"Static":{"Int64":-3}}},{"id":3,"name":"v","ty":{"kind":"embedding","dim":4},"flags":{"bits":0},"embedding_source":{"kind":"configured_model","provider_id":"pr","model_id":"mo","model_version":"ve"}}],"indexes":[{"name":"a","column_id":3,"kind":"Ann","options":{"ann":{"m":11,"ef_construction":12,"ef_search":13,"quantization":{"product":{"num_subvectors":6,"bits":7}},"algorithm":"ivf","diskann":{"r":21,"l":22,"beam_width":23,"alpha":24},"ivf":{"nlist":31,"nprobe":32,"training_samples":33},"product":{"training_samples":41,"seed":42,"rerank_factor":43}}}},{"name":"m","column_id":2,"kind":"MinHash","predicate":"k > 0","options":{"minhash":{"permutations":51,"bands":52},"learned_range":{"epsilon":61}}},{"name":"plain","column_id":1,"kind":"Bitmap","options":{}}],"colocation":[[2,1],[],[3]],"constraints":{"uniques":[{"id":7,"name":"u","columns":[2,1]}],"foreign_keys":[{"id":8,"name":"f","columns":[1],"ref_table":"parent","ref_columns":[9,10],"on_delete":"Restrict","on_update":"Cascade"}],"checks":[{"id":9,"name":"c","expr":{"Or":[{"IsNull":2},{"Regex":{"col":2,"pattern":"x+","negated":false,"case_insensitive":true}}]}}]},"clustered":true})g");
    EXPECT_EQ(to_debug_text(schema),
              R"g(Schema { schema_id: 41, columns: [ColumnDef { id: 1, name: "k", ty: Int64, flags: ColumnFlags { bits: 34 }, default_value: None, embedding_source: None }, ColumnDef { id: 2, name: "note \"q\"", ty: Bytes, flags: ColumnFlags { bits: 5 }, default_value: Some(Static(Int64(-3))), embedding_source: None }, ColumnDef { id: 3, name: "v", ty: Embedding { dim: 4 }, flags: ColumnFlags { bits: 0 }, default_value: None, embedding_source: Some(ConfiguredModel { provider_id: "pr", model_id: "mo", model_version: "ve" }) }], indexes: [IndexDef { name: "a", column_id: 3, kind: Ann, predicate: None, options: IndexOptions { ann: Some(AnnOptions { m: 11, ef_construction: 12, ef_search: 13, quantization: Product { num_subvectors: 6, bits: 7 }, algorithm: Ivf, diskann: Some(DiskAnnOptions { r: 21, l: 22, beam_width: 23, alpha: 24 }), ivf: Some(IvfOptions { nlist: 31, nprobe: 32, training_samples: 33 }), product: Some(ProductQuantizerOptions { training_samples: 41, seed: 42, rerank_factor: 43 }) }), minhash: None, learned_range: None } }, IndexDef { name: "m", column_id: 2, kind: MinHash, predicate: Some("k > 0"), options: IndexOptions { ann: None, minhash: Some(MinHashOptions { permutations: 51, bands: 52 }), learned_range: Some(LearnedRangeOptions { epsilon: 61 }) } }, IndexDef { name: "plain", column_id: 1, kind: Bitmap, predicate: None, options: IndexOptions { ann: None, minhash: None, learned_range: None } }], colocation: [[2, 1], [], [3]], constraints: TableConstraints { uniques: [UniqueConstraint { id: 7, name: "u", columns: [2, 1] }], foreign_keys: [ForeignKey { id: 8, name: "f", columns: [1], ref_table: "parent", ref_columns: [9, 10], on_delete: Restrict, on_update: Cascade }], checks: [CheckConstraint { id: 9, name: "c", expr: Or(IsNull(2), Regex { col: 2, pattern: "x+", negated: false, case_insensitive: true, cached: None }) }] }, clustered: true })g");
}

TEST(SchemaRecordGoldens, ReadsInBothManners) {
    for (const ReadCase& c : kReadCases) {
        EXPECT_EQ(run(c, false), c.from_text) << c.reader << " " << c.input;
        EXPECT_EQ(run(c, true), c.from_tree) << c.reader << " " << c.input << " (tree)";
    }
}

}  // namespace
}  // namespace rerazuder::core
