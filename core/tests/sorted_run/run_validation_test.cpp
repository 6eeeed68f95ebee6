#include <functional>

#include <gtest/gtest.h>

#include "core/src/sorted_run/page_cache.h"
#include "core/tests/sorted_run/run_test_support.h"

namespace rerazuder::core {
namespace {

using namespace testing;

// Writes `rows` with `options`, optionally patches the header flags (re-sealing
// both digests), opens with `schema` and validates.
Result<void> validate(const std::vector<Row>& rows, RunWriteOptions options, const RunSchema& schema,
                      std::optional<uint8_t> patched_flags = std::nullopt) {
    RunScratch dir;
    if (auto w = write_run_at(dir.at("r.sr"), options, rows); !w) return fail(std::move(w.error()));
    if (patched_flags) {
        std::vector<uint8_t> bytes = read_file(dir.at("r.sr"));
        bytes[77] = *patched_flags;
        reseal_digests(bytes, true);
        write_file(dir.at("r.sr"), bytes);
    }
    auto run = open_run(dir.at("r.sr"), schema);
    if (!run) return fail(std::move(run.error()));
    return run->validate_rows();
}

std::string refusal(const Result<void>& r) { return r ? "passed" : r.error().message(); }

TEST(RunValidation, ContentMustAgreeWithFlagsEpochsAndSchema) {
    const RunSchema schema = two_column_schema();
    std::vector<Row> duplicate_ids = sample_rows(3);
    duplicate_ids[2].row_id = duplicate_ids[1].row_id;
    std::vector<Row> unordered = sample_rows(3);
    std::swap(unordered[1].row_id, unordered[2].row_id);
    std::vector<Row> with_tombstone = sample_rows(3);
    with_tombstone[1].deleted = true;
    with_tombstone[1].columns.clear();
    RunWriteOptions deferred = options_for(schema);
    deferred.deferred_epoch = true;

    RunSchema extra_column = schema;
    extra_column.columns.push_back({3, TypeId(TypeKind::Float64)});
    RunSchema fewer_columns = schema;
    fewer_columns.columns.pop_back();
    RunSchema newer = extra_column;
    newer.schema_id = 8;
    RunSchema strict = schema;
    strict.check_row = [](RowCells& cells) -> Result<void> {
        if (cells[0].second.as_int64() == 20) return fail(Error::schema("value 20 is not allowed"));
        return {};
    };

    struct Case {
        std::string name;
        std::vector<Row> rows;
        RunWriteOptions options;
        RunSchema schema;
        std::optional<uint8_t> flags;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sound", sample_rows(3), options_for(schema), schema, std::nullopt, "passed"},
        {"repeated ids", duplicate_ids, options_for(schema), schema, std::nullopt, "passed"},
        {"repeated ids flagged unique", duplicate_ids, options_for(schema), schema, kRunFlagUniqueRowIds,
         "invalid argument: sorted run row ids are not ordered"},
        {"unordered", unordered, options_for(schema), schema, std::nullopt,
         "invalid argument: sorted run row ids are not ordered"},
        {"tombstone flagged unique", with_tombstone, options_for(schema), schema, kRunFlagUniqueRowIds,
         "invalid argument: sorted run with unique row ids contains a tombstone"},
        {"epoch equals creation", sample_rows(3, 1, 5), options_for(schema), schema, std::nullopt, "passed"},
        {"epoch after creation", sample_rows(3, 1, 6), options_for(schema), schema, std::nullopt,
         "invalid argument: sorted run commit epoch exceeds its creation epoch"},
        {"deferred nonzero epoch", sample_rows(3, 1, 1), deferred, schema, std::nullopt,
         "invalid argument: sorted run commit epoch exceeds its creation epoch"},
        {"deferred zero epoch", sample_rows(3, 1, 0), deferred, schema, std::nullopt, "passed"},
        {"schema lacks a column", sample_rows(3), options_for(schema), fewer_columns, std::nullopt,
         "invalid argument: sorted run column type or encoding is invalid"},
        {"run lacks a declared column", sample_rows(3), options_for(schema), extra_column, std::nullopt,
         "invalid argument: sorted run is missing a column from its declared schema"},
        {"older schema may lack it", sample_rows(3), options_for(schema), newer, std::nullopt, "passed"},
        {"row check", sample_rows(3), options_for(schema), strict, std::nullopt,
         "invalid argument: sorted run row violates its schema: schema error: value 20 is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(validate(c.rows, c.options, c.schema, c.flags)), c.expected);
    }

    // Only the deleted row holds the refused value: it is not checked.
    std::vector<Row> refused_only_in_tombstone = sample_rows(3);
    refused_only_in_tombstone[2].deleted = true;
    EXPECT_EQ(refusal(validate(refused_only_in_tombstone, options_for(schema), strict)), "passed");
}

// The sample run written to "r.sr" with its column directory changed by
// `change` (both digests re-sealed), written to "m.sr".
void write_with_changed_directory(RunScratch& dir, const std::function<void(ColumnDirectory&)>& change) {
    const RunSchema schema = two_column_schema();
    ASSERT_TRUE(write_run_at(dir.at("r.sr"), options_for(schema), sample_rows(4)));
    std::vector<uint8_t> bytes = read_file(dir.at("r.sr"));
    const RunHeader h = *decode_run_header(bytes);
    const auto directory = *decode_column_directory(std::span(bytes).subspan(h.directory_offset));
    auto changed = directory;
    change(changed);
    const auto encoded = encode_column_directory(changed);
    ASSERT_EQ(encoded.size(), encode_column_directory(directory).size());
    std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(h.directory_offset));
    reseal_digests(bytes, true);
    write_file(dir.at("m.sr"), bytes);
}

TEST(RunValidation, StatisticsMustMatchTheDecodedPages) {
    struct Case {
        std::string name;
        std::function<void(ColumnDirectory&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"null count", [](ColumnDirectory& d) { d[3].pages[0].null_count = 1; },
         "invalid argument: sorted run page statistics differ from decoded values"},
        {"row-id bounds", [](ColumnDirectory& d) { d[0].pages[0].last_row_id = 9; },
         "invalid argument: sorted run row-id page bounds are stale"},
        {"encoding", [](ColumnDirectory& d) { d[3].encoding = 7; },
         "invalid argument: sorted run column type or encoding is invalid"},
        {"type code", [](ColumnDirectory& d) { d[3].type_code = 9; },
         "invalid argument: sorted run column type or encoding is invalid"},
        {"page length", [](ColumnDirectory& d) { d[3].pages[0].uncompressed_len -= 1; },
         "invalid argument: sorted run page length differs from its metadata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScratch dir;
        write_with_changed_directory(dir, c.change);
        auto run = open_run(dir.at("m.sr"), two_column_schema());
        ASSERT_TRUE(run) << describe(run.error());
        EXPECT_EQ(refusal(run->validate_rows()), c.expected);
    }
}

// Reads that do not validate the run first meet the same check.
TEST(RunValidation, EveryPageReadRefusesALengthTheDirectoryDoesNotRecord) {
    for (const uint16_t column_id : {uint16_t{1}, uint16_t{2}, kRowIdColumn}) {
        SCOPED_TRACE(column_id);
        RunScratch dir;
        write_with_changed_directory(dir, [&](ColumnDirectory& d) {
            for (ColumnPageHeader& entry : d) {
                if (entry.column_id == column_id) entry.pages[0].uncompressed_len += 1;
            }
        });
        auto run = open_run(dir.at("m.sr"), two_column_schema());
        ASSERT_TRUE(run) << describe(run.error());
        const std::string expected = "invalid argument: sorted run page length differs from its metadata";
        auto values = run->column_values(column_id);
        EXPECT_EQ(values ? "passed" : values.error().message(), expected);
        auto column = PageCache::read_column_cached(*run, column_id);
        EXPECT_EQ(column ? "passed" : column.error().message(), expected);
    }
}

TEST(RunValidation, EveryPageTypeOfASoundRunPasses) {
    RunSchema schema;
    schema.schema_id = 3;
    schema.columns = {{1, TypeId(TypeKind::Json)},     {2, TypeId(TypeKind::Int32)},  {3, TypeId(TypeKind::Uuid)},
                      {4, TypeId::embedding(2)},       {5, TypeId(TypeKind::Float64)}, {6, TypeId(TypeKind::Bool)},
                      {7, TypeId(TypeKind::TimestampNanos)}};
    std::vector<Row> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].row_id = RowId{i};
        rows[i].columns = {{1, Value::json("{}")},           {2, Value::int64(-3)},
                           {3, Value::uuid(Uuid{1})},        {4, Value::embedding({1, 2})},
                           {5, Value::float64(0.5 * i)},     {6, Value::boolean(i == 1)},
                           {7, Value::int64(1000)}};
    }
    EXPECT_EQ(refusal(validate(rows, options_for(schema), schema)), "passed");
}

TEST(RunValidation, AssignedEpochReplacesTheStoredOne) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    RunWriteOptions deferred = options_for(schema, 1, 0);
    deferred.deferred_epoch = true;
    ASSERT_TRUE(write_run_at(dir.at("r.sr"), deferred, sample_rows(3, 1, 0)));
    auto run = open_run(dir.at("r.sr"), schema);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->validate_rows());
    run->assign_epoch(9);
    EXPECT_EQ(**run->column_values(kEpochColumn), std::vector<Value>(3, Value::int64(9)));
    EXPECT_EQ(refusal(run->validate_rows()), "invalid argument: sorted run commit epoch exceeds its creation epoch");
    EXPECT_EQ(run->column_values(77).error().message(), "column not found: column 77");
}

}  // namespace
}  // namespace rerazuder::core
