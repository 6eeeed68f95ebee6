// Fixed outputs of resource groups' and job definitions' writers and readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/job_definition.h"
#include "core/src/catalog/resource_group.h"
#include "core/src/catalog/ttl_policy.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

// The lambda writes the record to whatever writer written_texts hands it. The result holds the
// compact form first and the indented form after it, so one golden string pins both layouts.
template <class T>
std::string written(const T& record) {
    return goldens::written_texts([&](json::JsonWriter& out) { json::write_own(out, record); });
}

TEST(CatalogRecordFormsTest, Writers) {
    // The numbers run from 1 to 8 in field order, so two swapped fields would change the output.
    // Equal values would hide such a mistake.
    const ResourceGroup group{"etl", 1, 2, 3, 4, 5, 6, 7, 8};
    // The debug text is appended to the two JSON layouts, so a field added to the record has to be
    // added in three places in this golden.
    goldens::expect_golden(written(group) + "\n" + to_debug_text(group), R"g({"name":"etl","max_concurrency":1,"max_queue":2,"memory_bytes":3,"temporary_disk_bytes":4,"work_units":5,"cpu_weight":6,"priority":7,"max_result_bytes":8}
{
  "name": "etl",
  "max_concurrency": 1,
  "max_queue": 2,
  "memory_bytes": 3,
  "temporary_disk_bytes": 4,
  "work_units": 5,
  "cpu_weight": 6,
  "priority": 7,
  "max_result_bytes": 8
}
ResourceGroup { name: "etl", max_concurrency: 1, max_queue: 2, memory_bytes: 3, temporary_disk_bytes: 4, work_units: 5, cpu_weight: 6, priority: 7, max_result_bytes: 8 })g");
    // This job has a target, so the key is written between state and created_epoch. The default
    // job below covers the other case.
    const JobDefinition job{9, JobKind::IndexBuild, JobState::Paused, "t.i", 1, 2};
    goldens::expect_golden(written(job), R"g({"job_id":9,"kind":"IndexBuild","state":"Paused","target":"t.i","created_epoch":1,"updated_epoch":2}
{
  "job_id": 9,
  "kind": "IndexBuild",
  "state": "Paused",
  "target": "t.i",
  "created_epoch": 1,
  "updated_epoch": 2
})g");
    // Without a target the key is left out entirely rather than written as null. This golden also
    // fixes the defaults: kind IndexBuild, state Pending and zero for the numbers.
    goldens::expect_golden(written(JobDefinition{}), R"g({"job_id":0,"kind":"IndexBuild","state":"Pending","created_epoch":0,"updated_epoch":0}
{
  "job_id": 0,
  "kind": "IndexBuild",
  "state": "Pending",
  "created_epoch": 0,
  "updated_epoch": 0
})g");
}

TEST(CatalogRecordFormsTest, ResourceGroupReader) {
    // Expected results name the input route: tree, buffered or text, with tree+buffered where
    // those two agree. Text errors add a position, such as column 19, the closing bracket of the
    // eight-element array. The routes differ on a repeated name: text stops at the second key, in
    // column 18, while the others carry on and report the missing max_queue. They also differ on a
    // tenth element, which the text route calls trailing characters. The unknown key x is skipped,
    // and 256 is refused because priority is a u8.
    const std::vector<ReadCase> cases = {
        {R"({"name":"g","max_concurrency":1,"max_queue":2,"memory_bytes":3,"temporary_disk_bytes":4,"work_units":5,"cpu_weight":6,"priority":7,"max_result_bytes":8,"x":0})", R"g(tree+buffered: ok ResourceGroup { name: "g", max_concurrency: 1, max_queue: 2, memory_bytes: 3, temporary_disk_bytes: 4, work_units: 5, cpu_weight: 6, priority: 7, max_result_bytes: 8 }
text: ok ResourceGroup { name: "g", max_concurrency: 1, max_queue: 2, memory_bytes: 3, temporary_disk_bytes: 4, work_units: 5, cpu_weight: 6, priority: 7, max_result_bytes: 8 })g"},
        {R"(["g",1,2,3,4,5,6,7,8])", R"g(tree+buffered: ok ResourceGroup { name: "g", max_concurrency: 1, max_queue: 2, memory_bytes: 3, temporary_disk_bytes: 4, work_units: 5, cpu_weight: 6, priority: 7, max_result_bytes: 8 }
text: ok ResourceGroup { name: "g", max_concurrency: 1, max_queue: 2, memory_bytes: 3, temporary_disk_bytes: 4, work_units: 5, cpu_weight: 6, priority: 7, max_result_bytes: 8 })g"},
        {R"(["g",1,2,3,4,5,6,7])", R"g(tree+buffered: error invalid length 8, expected struct ResourceGroup with 9 elements
text: error invalid length 8, expected struct ResourceGroup with 9 elements at line 1 column 19)g"},
        {R"(["g",1,2,3,4,5,6,7,8,9])", R"g(tree: error invalid length 10, expected fewer elements in array
buffered: error invalid length 10, expected 9 elements in sequence
text: error trailing characters at line 1 column 22)g"},
        {R"({"name":"g","max_concurrency":1,"max_queue":2,"memory_bytes":3,"temporary_disk_bytes":4,"work_units":5,"cpu_weight":6,"priority":7})", R"g(tree+buffered: error missing field `max_result_bytes`
text: error missing field `max_result_bytes` at line 1 column 131)g"},
        {R"({"name":"g","name":"h","max_concurrency":1})", R"g(tree+buffered: error missing field `max_queue`
text: error duplicate field `name` at line 1 column 18)g"},
        {R"({"name":"g","max_concurrency":1,"max_queue":2,"memory_bytes":3,"temporary_disk_bytes":4,"work_units":5,"cpu_weight":6,"priority":256,"max_result_bytes":8})", R"g(tree+buffered: error invalid value: integer `256`, expected u8
text: error invalid value: integer `256`, expected u8 at line 1 column 154)g"},
        {R"(null)", R"g(tree+buffered: error invalid type: null, expected struct ResourceGroup
text: error invalid type: null, expected struct ResourceGroup at line 1 column 4)g"},
    };
    // Successful reads are shown as debug text, so these goldens depend on to_debug_text as well
    // as on the reader.
    goldens::expect_read_cases(cases, &read_resource_group, [](const ResourceGroup& g) { return to_debug_text(g); });
}

TEST(CatalogRecordFormsTest, JobDefinitionReader) {
    // Shows a job through its own JSON writer. An input with "target":null therefore comes back
    // without the key, the same as one that never had a target.
    const auto show = [](const JobDefinition& job) {
        std::string out;
        json::JsonWriter writer(out);
        job.write_json(writer);
        return out;
    };
    // Unlike resource groups, jobs refuse unknown keys. A state may be a plain string or a one-key
    // map holding null, as in {"Failed":null}. In an array the target needs its slot even when
    // absent: without the null, the 2 meant for created_epoch lands in the target and fails as a
    // non-string. Text positions vary by error. An unknown variant is placed at its value, column
    // 46 for Done, whereas a wrongly typed target or an unknown key is placed at the closing
    // brace, columns 97 and 92.
    const std::vector<ReadCase> cases = {
        {R"({"job_id":1,"kind":"IndexBuild","state":"Running","target":"t","created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: ok {"job_id":1,"kind":"IndexBuild","state":"Running","target":"t","created_epoch":2,"updated_epoch":3}
text: ok {"job_id":1,"kind":"IndexBuild","state":"Running","target":"t","created_epoch":2,"updated_epoch":3})g"},
        {R"({"job_id":1,"kind":"IndexBuild","state":{"Failed":null},"created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: ok {"job_id":1,"kind":"IndexBuild","state":"Failed","created_epoch":2,"updated_epoch":3}
text: ok {"job_id":1,"kind":"IndexBuild","state":"Failed","created_epoch":2,"updated_epoch":3})g"},
        {R"({"job_id":1,"kind":"IndexBuild","state":"Running","target":null,"created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: ok {"job_id":1,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3}
text: ok {"job_id":1,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3})g"},
        {R"([1,"IndexBuild","Running",null,2,3])", R"g(tree+buffered: ok {"job_id":1,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3}
text: ok {"job_id":1,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3})g"},
        {R"([1,"IndexBuild","Running",2,3])", R"g(tree+buffered: error invalid type: integer `2`, expected a string
text: error invalid type: integer `2`, expected a string at line 1 column 30)g"},
        {R"([1,"IndexBuild","Running",null,2,3,4])", R"g(tree: error invalid length 7, expected fewer elements in array
buffered: error invalid length 7, expected 6 elements in sequence
text: error trailing characters at line 1 column 36)g"},
        {R"({"job_id":1,"kind":"IndexBuild","state":"Running","created_epoch":2})", R"g(tree+buffered: error missing field `updated_epoch`
text: error missing field `updated_epoch` at line 1 column 68)g"},
        {R"({"job_id":1,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3,"x":1})", R"g(tree+buffered: error unknown field `x`, expected one of `job_id`, `kind`, `state`, `target`, `created_epoch`, `updated_epoch`
text: error unknown field `x`, expected one of `job_id`, `kind`, `state`, `target`, `created_epoch`, `updated_epoch` at line 1 column 92)g"},
        {R"({"job_id":1,"kind":"IndexBuild","state":"Done","created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: error unknown variant `Done`, expected one of `Pending`, `Running`, `Paused`, `Cancelling`, `Succeeded`, `Failed`, `RollingBack`
text: error unknown variant `Done`, expected one of `Pending`, `Running`, `Paused`, `Cancelling`, `Succeeded`, `Failed`, `RollingBack` at line 1 column 46)g"},
        {R"({"job_id":1,"kind":"Nope","state":"Running","created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: error unknown variant `Nope`, expected one of `IndexBuild`, `ColumnBackfill`, `SchemaValidation`, `MaterializedViewRebuild`, `KeyRotation`, `LargeImport`, `EmbeddingGeneration`
text: error unknown variant `Nope`, expected one of `IndexBuild`, `ColumnBackfill`, `SchemaValidation`, `MaterializedViewRebuild`, `KeyRotation`, `LargeImport`, `EmbeddingGeneration` at line 1 column 25)g"},
        {R"({"job_id":1,"job_id":2,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: ok {"job_id":2,"kind":"IndexBuild","state":"Running","created_epoch":2,"updated_epoch":3}
text: error duplicate field `job_id` at line 1 column 20)g"},
        {R"({"job_id":1,"kind":"IndexBuild","state":"Running","target":5,"created_epoch":2,"updated_epoch":3})", R"g(tree+buffered: error invalid type: integer `5`, expected a string
text: error invalid type: integer `5`, expected a string at line 1 column 97)g"},
    };
    // The same function pointer serves the three routes, so a change in read_job_definition has to
    // keep the tree, buffered and text expectations in step.
    goldens::expect_read_cases(cases, &read_job_definition, show);
}

TEST(CatalogRecordFormsTest, TtlPolicy) {
    // The duration is the largest u64, which must come out digit for digit; a trip through a
    // double would round it. An absent policy is written as null, which differs from a default
    // policy with two zeros.
    goldens::expect_golden(ttl_policy_json_text(TtlPolicy{3, 18446744073709551615ULL}) + "\n" +
                               ttl_policy_json_text(TtlPolicy{}) + "\n" + ttl_policy_json_text(std::nullopt),
                           R"g({"column_id":3,"duration_nanos":18446744073709551615}
{"column_id":0,"duration_nanos":0}
null)g");
    // Takes the optional rather than the policy itself, because reading null succeeds with an
    // empty result and must print as null instead of counting as an error.
    const auto show = [](const std::optional<TtlPolicy>& policy) { return ttl_policy_json_text(policy); };
    // The reader works on raw text, so syntax is covered along with field rules: blanks around the
    // value are accepted, while text after it or a missing closing brace is an error. Keys may
    // come in either order and unknown ones are skipped, but a repeated key is refused. 65536 is
    // one more than the u16 column_id can hold.
    const char* inputs[] = {
        R"({"column_id":1,"duration_nanos":2})",
        R"({"duration_nanos":2,"column_id":1,"x":[]})",
        R"([1,2])",
        R"(null)",
        R"( [1,2] )",
        R"([1])",
        R"([1,2,3])",
        R"({"column_id":1})",
        R"({"duration_nanos":2})",
        R"({"column_id":1,"column_id":2,"duration_nanos":2})",
        R"({"column_id":65536,"duration_nanos":2})",
        R"({"column_id":1,"duration_nanos":-2})",
        R"({"column_id":1,"duration_nanos":"2"})",
        R"("x")",
        R"({"column_id":1,"duration_nanos":2} x)",
        R"({"column_id":1,"duration_nanos":2)",
    };
    std::string all;
    // Results are collected into one string in input order, with the input itself at the start of
    // its line. A new input therefore needs a matching line at the same place in the golden, and a
    // mismatch shows which input caused it.
    for (const char* input : inputs) {
        all += std::string(input) + " => " + goldens::outcome_of(read_ttl_policy_text(input), show) + "\n";
    }
    // Columns count from 1 and point at the last character consumed when the error arose. In
    // {"column_id":65536 the number ends at column 18, so the range error is reported there. The
    // final newline belongs to the golden because the loop ends its lines with one.
    goldens::expect_golden(all, R"g({"column_id":1,"duration_nanos":2} => ok {"column_id":1,"duration_nanos":2}
{"duration_nanos":2,"column_id":1,"x":[]} => ok {"column_id":1,"duration_nanos":2}
[1,2] => ok {"column_id":1,"duration_nanos":2}
null => ok null
 [1,2]  => ok {"column_id":1,"duration_nanos":2}
[1] => error invalid length 1, expected struct TtlPolicy with 2 elements at line 1 column 3
[1,2,3] => error trailing characters at line 1 column 6
{"column_id":1} => error missing field `duration_nanos` at line 1 column 15
{"duration_nanos":2} => error missing field `column_id` at line 1 column 20
{"column_id":1,"column_id":2,"duration_nanos":2} => error duplicate field `column_id` at line 1 column 26
{"column_id":65536,"duration_nanos":2} => error invalid value: integer `65536`, expected u16 at line 1 column 18
{"column_id":1,"duration_nanos":-2} => error invalid value: integer `-2`, expected u64 at line 1 column 34
{"column_id":1,"duration_nanos":"2"} => error invalid type: string "2", expected u64 at line 1 column 35
"x" => error invalid type: string "x", expected struct TtlPolicy at line 1 column 3
{"column_id":1,"duration_nanos":2} x => error trailing characters at line 1 column 36
{"column_id":1,"duration_nanos":2 => error EOF while parsing an object at line 1 column 33
)g");
}

}  // namespace
}  // namespace rerazuder::core
