/*
 * Checks the JSON forms of single catalog records: tables and their states, materialized views,
 * resource groups, jobs, procedures and triggers. Table-driven cases pair an input with the
 * rewritten text or the exact error message, mostly through expect_cases, while types without a
 * common text form bring their own lambda. The records differ in how they treat unknown keys,
 * absent optionals and short arrays, and these tests fix those differences. One further test
 * covers table lookup by name and state.
 */
#include <gtest/gtest.h>

#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;

// The outcome starts with "=" when the read should succeed, followed by the record as written
// back. Otherwise it is the complete error message.
struct Case {
    std::string input;
    std::string outcome;
};

// The generic lambda lets one helper serve different record types, provided record_text accepts
// them. The input is streamed on failure because the cases carry no names.
template <class R>
void expect_cases(R reader, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(catalog_outcome(reader, [](const auto& r) { return record_text(r); }, c.input), c.outcome)
            << c.input;
    }
}

// The shortest schema used as input. Writing it back gives the longer kSchemaWritten, with
// colocation, constraints and clustered filled in, so tests read the first and expect the second.
const std::string kSchema = R"({"schema_id":1,"columns":[],"indexes":[]})";
const std::string kSchemaWritten =
    R"({"schema_id":1,"columns":[],"indexes":[],"colocation":[],"constraints":{"uniques":[],"foreign_keys":[],)"
    R"("checks":[]},"clustered":false})";

TEST(CatalogEntryJson, FormsStatesAndMessages) {
    const std::string live = R"({"table_id":3,"name":"orders","schema":)" + kSchemaWritten +
                             R"(,"state":"Live","created_epoch":17})";
    // A table entry needs its five fields in both forms. The array ending at "Live" has four
    // elements and fails, since created_epoch has no default. Unknown keys are refused here, and
    // the state may be "Live" or {"Live":null} with the same result.
    expect_cases(&read_catalog_entry,
                 {
                     {R"({"table_id":3,"name":"orders","schema":)" + kSchema + R"(,"state":"Live","created_epoch":17})",
                      "=" + live},
                     {R"([3,"orders",)" + kSchema + R"(,{"Live":null},17])", "=" + live},
                     {R"([3,"orders",)" + kSchema + R"(,"Live"])",
                      "invalid length 4, expected struct CatalogEntry with 5 elements"},
                     {R"([3,"orders",)" + kSchema + R"(,"Live",17,1])",
                      "invalid length 6, expected fewer elements in array"},
                     {R"({"table_id":3,"name":"o","schema":)" + kSchema + R"(,"state":"Live","created_epoch":1,"x":1})",
                      "unknown field `x`, expected one of `table_id`, `name`, `schema`, `state`, `created_epoch`"},
                     {R"({"table_id":3,"name":"o","schema":)" + kSchema + R"(,"state":"Live"})",
                      "missing field `created_epoch`"},
                     {R"({"table_id":-3,"name":"o","schema":)" + kSchema + R"(,"state":"Live","created_epoch":1})",
                      "invalid value: integer `-3`, expected u64"},
                     {R"({"table_id":1.5,"name":"o","schema":)" + kSchema + R"(,"state":"Live","created_epoch":1})",
                      "invalid type: floating point `1.5`, expected u64"},
                     {"true", "invalid type: boolean `true`, expected struct CatalogEntry"},
                 });
    // The state is written by a free function instead of record_text, which is why these cases run
    // in their own loop below rather than through expect_cases.
    auto state = [](const TableState& s) {
        std::string out;
        json::JsonWriter writer(out);
        write_table_state_json(writer, s);
        return out;
    };
    // Inside a state, unknown keys are skipped, although the surrounding table entry refuses them.
    // A missing replaces_table_id is written back as null, not left out. Dropped carries data, so
    // the bare string fails, and so does an empty map that lacks at_epoch. Names are
    // case-sensitive, and a map must hold exactly one state.
    const std::vector<Case> states = {
        {R"({"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":5,"extra":1}})",
         R"(={"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":5,"replaces_table_id":null}})"},
        {R"({"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":5,"replaces_table_id":2}})",
         R"(={"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":5,"replaces_table_id":2}})"},
        {R"({"Dropped":{"at_epoch":4,"extra":1}})", R"(={"Dropped":{"at_epoch":4}})"},
        {R"({"Dropped":{}})", "missing field `at_epoch`"},
        {R"("Dropped")", "invalid type: unit variant, expected struct variant"},
        {R"("live")", "unknown variant `live`, expected one of `Live`, `Dropped`, `Building`"},
        {R"({"Live":null,"Dropped":{}})", "invalid value: map, expected map with a single key"},
        {"3", "invalid type: integer `3`, expected string or map"},
    };
    for (const Case& c : states) EXPECT_EQ(catalog_outcome(&read_table_state, state, c.input), c.outcome) << c.input;
}

TEST(CatalogEntryLookup, ResolvesByStateAndFirstMatch) {
    // Two dropped tables named t come before the live one, so a lookup that ignored the state
    // would return id 1 instead of 3. The fourth table is stored under a prefixed name and keeps u
    // as its intended name.
    std::vector<CatalogEntry> tables = {
        CatalogEntry{1, "t", {}, DroppedTable{2}, 1}, CatalogEntry{2, "t", {}, DroppedTable{3}, 1},
        CatalogEntry{3, "t", {}, LiveTable{}, 1},
        CatalogEntry{4, std::string(kBuildingTablePrefix) + "x", {}, BuildingTable{"u", "q", 0, std::nullopt}, 1}};
    // Stops the test on a null result, because the next line dereferences what the same lookup
    // returns.
    ASSERT_NE(find_live_table(tables, "t"), nullptr);
    EXPECT_EQ(find_live_table(tables, "t")->table_id, 3u);
    EXPECT_EQ(find_live_table(tables, "T"), nullptr);
    // A table still being built is not visible as a live table under its intended name. It is
    // found by that name or by its prefixed stored name, through the two separate lookups below.
    EXPECT_EQ(find_live_table(tables, "u"), nullptr);
    EXPECT_EQ(find_building_table_by_intended_name(tables, "u")->table_id, 4u);
    EXPECT_EQ(find_building_table(tables, std::string(kBuildingTablePrefix) + "x")->table_id, 4u);
    EXPECT_NE(to_debug_text(tables[3]).find(
                  "state: Building { intended_name: \"u\", query_id: \"q\", created_at_unix_nanos: 0, "
                  "replaces_table_id: None }"),
              std::string::npos);
}

TEST(MaterializedViewJson, FormsAndMessages) {
    const std::string plain = R"({"name":"v","query":"q","last_refresh_epoch":3,"incremental":null})";
    // The plan holds one Count and one Sum output, so both shapes are covered: a plain string and
    // a map with a body.
    const std::string plan =
        R"({"source_table":"t","source_table_id":1,"group_column":1,"group_output_column":1,"outputs":[)"
        R"({"output_column":2,"kind":"Count"},{"output_column":3,"kind":{"Sum":{"source_column":2}}}],)"
        R"("count_output_column":2,"checkpoint_event_id":"3:4294967295"})";
    const std::string with_plan = R"({"name":"v","query":"q","last_refresh_epoch":3,"incremental":)" + plan + "}";
    // The incremental plan is optional in both forms: the object may omit it and the array may
    // stop after three elements. It is still written back as null. Two elements are too few,
    // because last_refresh_epoch is required.
    expect_cases(&read_materialized_view_entry,
                 {
                     {R"({"name":"v","query":"q","last_refresh_epoch":3})", "=" + plain},
                     {R"(["v","q",3])", "=" + plain},
                     {R"(["v","q",3,null])", "=" + plain},
                     {R"(["v","q"])", "invalid length 2, expected struct MaterializedViewEntry with 4 elements"},
                     {R"(["v","q",3,null,1])", "invalid length 5, expected fewer elements in array"},
                     {with_plan, "=" + with_plan},
                     {R"({"name":"v","query":"q","last_refresh_epoch":3,"x":1})",
                      "unknown field `x`, expected one of `name`, `query`, `last_refresh_epoch`, `incremental`"},
                     {R"({"name":"v","query":"q","last_refresh_epoch":-1})", "invalid value: integer `-1`, expected u64"},
                     {R"({"name":"v","query":"q","last_refresh_epoch":18446744073709551615})",
                      R"(={"name":"v","query":"q","last_refresh_epoch":18446744073709551615,"incremental":null})"},
                     {"1", "invalid type: integer `1`, expected struct MaterializedViewEntry"},
                 });
    // Turns the variant into a short label, such as "Sum 65535", so that the chosen kind and its
    // column can be checked in one comparison.
    auto kind = [](std::string_view text) {
        return catalog_outcome(&read_incremental_aggregate_kind, [](const IncrementalAggregateKind& k) {
            return std::holds_alternative<CountAggregate>(k) ? std::string("Count")
                                                             : "Sum " + std::to_string(std::get<SumAggregate>(k).source_column);
        }, text);
    };
    EXPECT_EQ(kind(R"({"Count":null})"), "=Count");
    EXPECT_EQ(kind(R"("Sum")"), "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(kind(R"("count")"), "unknown variant `count`, expected `Count` or `Sum`");
    EXPECT_EQ(kind(R"({"Sum":{"source_column":65535,"x":1}})"), "=Sum 65535");
    EXPECT_EQ(kind(R"({"Sum":{"source_column":65536}})"), "invalid value: integer `65536`, expected u16");
    // This reader refuses an array as the body of Sum. The text reader used next accepts one, so
    // the two must not be assumed to take the same forms.
    EXPECT_EQ(kind(R"({"Sum":[7]})"), "invalid type: sequence, expected struct variant");
    // Copies the plan and swaps {"source_column":2} for [2]. The position is searched in the
    // original, which works because the copy is identical up to the replacement. The positional
    // body must read as the same plan, so writing it gives the object form again.
    auto from_text = read_materialized_view_entry_text(
        R"({"name":"v","query":"q","last_refresh_epoch":3,"incremental":)" + std::string(plan).replace(
            plan.find(R"({"source_column":2})"), std::string_view(R"({"source_column":2})").size(), "[2]") + "}");
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(to_json_text(*from_text), with_plan);
}

TEST(ResourceGroupJson, FormsAndMessages) {
    const std::string group =
        R"({"name":"batch","max_concurrency":4,"max_queue":16,"memory_bytes":512,"temporary_disk_bytes":0,)"
        R"("work_units":100,"cpu_weight":10,"priority":5,"max_result_bytes":64})";
    const std::string zeros =
        R"({"name":"z","max_concurrency":0,"max_queue":0,"memory_bytes":0,"temporary_disk_bytes":0,)"
        R"("work_units":0,"cpu_weight":0,"priority":0,"max_result_bytes":0})";
    // Replaces one numeric value in group. For priority, the value begins 11 characters after the
    // match: 8 for the key, 2 for the quotes and 1 for the colon. It ends at the next comma or
    // closing brace, so the last field works too. The key must exist in group, and the old value
    // must not contain a comma or brace.
    auto with = [&](std::string_view key, std::string_view value) {
        std::string out = group;
        const std::size_t at = out.find(std::string("\"") + std::string(key) + "\":");
        const std::size_t start = at + key.size() + 3;
        out.replace(start, out.find_first_of(",}", start) - start, value);
        return out;
    };
    // Zero is accepted in the numeric fields, and unknown keys are skipped, so the extra key
    // vanishes from the output. 256 and 4294967296 are each one above the limit of their types, u8
    // and u32. Arrays must have exactly nine elements, because no field has a default.
    expect_cases(&read_resource_group,
                 {
                     {group, "=" + group},
                     {zeros, "=" + zeros},
                     {group.substr(0, group.size() - 1) + R"(,"extra":1})", "=" + group},
                     {R"({"name":"b","max_concurrency":4,"max_queue":16,"memory_bytes":512,"temporary_disk_bytes":0,)"
                      R"("work_units":100,"cpu_weight":10,"max_result_bytes":64})",
                      "missing field `priority`"},
                     {with("priority", "256"), "invalid value: integer `256`, expected u8"},
                     {with("cpu_weight", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
                     {R"(["b",1,2,3,4,5,6,7])", "invalid length 8, expected struct ResourceGroup with 9 elements"},
                     {R"(["b",1,2,3,4,5,6,7,8,9])", "invalid length 10, expected fewer elements in array"},
                     {"null", "invalid type: unit value, expected struct ResourceGroup"},
                 });
}

TEST(JobDefinitionJson, FormsAndMessages) {
    // A null target counts as absent and is not written back. When several keys are missing, the
    // first in field order is reported: the third input lacks both kind and created_epoch, and the
    // message names kind.
    expect_cases(&read_job_definition,
                 {
                     {R"({"job_id":7,"kind":"IndexBuild","state":"Running","target":null,"created_epoch":1,"updated_epoch":2})",
                      R"(={"job_id":7,"kind":"IndexBuild","state":"Running","created_epoch":1,"updated_epoch":2})"},
                     {R"({"job_id":7,"kind":"IndexBuild","state":"Failed","target":"t","created_epoch":1,"updated_epoch":2})",
                      R"(={"job_id":7,"kind":"IndexBuild","state":"Failed","target":"t","created_epoch":1,"updated_epoch":2})"},
                     {R"({"job_id":7,"state":"Running","updated_epoch":2})", "missing field `kind`"},
                     {R"({"job_id":7,"kind":"IndexBuild","state":"Running","created_epoch":1,"updated_epoch":2,"x":0})",
                      "unknown field `x`, expected one of `job_id`, `kind`, `state`, `target`, `created_epoch`, "
                      "`updated_epoch`"},
                     {R"([7,"IndexBuild","Running",null,1])", "invalid length 5, expected struct JobDefinition with 6 elements"},
                 });
}

TEST(RoutineEntryJson, WrapsTheRoutineAndSkipsUnknownKeys) {
    // The sample catalog must contain at least one procedure and one trigger, since the first of
    // each is used without a size check.
    const Catalog catalog = every_field_catalog();
    // Writing can fail, so its result is checked here as well. The generic parameter lets the same
    // lambda print procedure and trigger entries.
    auto text = [](const auto& entry) {
        std::string out;
        json::JsonWriter writer(out);
        EXPECT_TRUE(entry.write_json(writer));
        return out;
    };
    const std::string procedure = text(catalog.procedures[0]);
    // Cuts out the wrapped routine: {"procedure": is 13 characters, and the closing brace makes 14
    // to remove in total. A renamed key would shift this offset.
    const std::string inner = procedure.substr(13, procedure.size() - 14);
    auto read = [&](std::string_view input) { return catalog_outcome(&read_procedure_entry, text, input); };
    EXPECT_EQ(read(procedure), "=" + procedure);
    // The wrapper has a single field, so its positional form is an array of one. The object form
    // also tolerates an unknown key placed before the real one.
    EXPECT_EQ(read("[" + inner + "]"), "=" + procedure);
    EXPECT_EQ(read(R"({"x":1,"procedure":)" + inner + "}"), "=" + procedure);
    EXPECT_EQ(read("{}"), "missing field `procedure`");
    EXPECT_EQ(read(R"("p")"), R"(invalid type: string "p", expected struct ProcedureEntry)");
    const std::string trigger = text(catalog.triggers[0]);
    EXPECT_EQ(catalog_outcome(&read_trigger_entry, text, trigger), "=" + trigger);
    // With one expected element the message uses the singular word, unlike the other length errors
    // here.
    EXPECT_EQ(catalog_outcome(&read_trigger_entry, text, "[]"),
              "invalid length 0, expected struct TriggerEntry with 1 element");
}

}  // namespace
}  // namespace rerazuder::core
