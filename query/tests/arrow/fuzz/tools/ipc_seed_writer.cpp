// Writes the seed corpus of the Arrow IPC file reader's fuzz target with the
// writer itself, into the directory given: run it after a format change and
// commit what it writes (`ipc_seed_writer query/tests/arrow/fuzz/seeds`).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "query/src/arrow/builders.h"
#include "query/src/arrow/ipc_file_writer.h"
#include "query/tests/arrow/vector_sink.h"

namespace {

using namespace rerazuder::query::arrow;

[[noreturn]] void stop(const char* what) {
    std::fprintf(stderr, "ipc_seed_writer: %s\n", what);
    std::exit(1);
}

void write_seed(const std::filesystem::path& dir, const char* name, const SchemaRef& schema,
                const std::vector<RecordBatch>& batches) {
    VectorSink sink;
    auto writer = IpcFileWriter::open(sink, schema);
    if (!writer) stop("open");
    for (const RecordBatch& batch : batches) {
        if (!writer->write(batch)) stop("write");
    }
    if (!writer->finish()) stop("finish");
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sink.out.data()), static_cast<std::streamsize>(sink.out.size()));
}

RecordBatch make(SchemaRef schema, std::vector<ArrayRef> columns) {
    auto batch = RecordBatch::make(std::move(schema), std::move(columns));
    if (!batch) stop("batch");
    return *batch;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) stop("usage: ipc_seed_writer DIR");
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    // An engine table's copy: an id, a text with nulls, a score.
    Int64Builder ids;
    StringBuilder names;
    Float64Builder scores;
    for (std::int64_t i = 0; i < 6; ++i) {
        ids.append(i);
        if (i % 3 == 2) {
            names.append_null();
            scores.append_null();
        } else {
            if (!names.append("n" + std::to_string(i))) stop("text");
            scores.append(static_cast<double>(i) / 4);
        }
    }
    const SchemaRef table = make_schema({{"id", ArrowType::int64()}, {"name", ArrowType::utf8()},
                                         {"score", ArrowType::float64()}});
    const RecordBatch rows = make(table, {ids.finish(), names.finish(), scores.finish()});
    write_seed(dir, "table_one_batch.arrow", table, {rows});
    write_seed(dir, "table_two_batches.arrow", table, {rows.slice(0, 2), rows.slice(2, 4)});
    write_seed(dir, "table_no_batch.arrow", table, {});

    // The other layouts: bits, fixed-width bytes, a list child, nulls only.
    BooleanBuilder flags;
    FixedSizeBinaryBuilder uuids(16);
    FixedSizeListBuilder vectors(2);
    Decimal128Builder amounts(ArrowType::decimal128(10, 2));
    IntervalBuilder spans;
    for (int i = 0; i < 3; ++i) {
        flags.append(i != 1);
        const std::vector<std::uint8_t> uuid(16, static_cast<std::uint8_t>(i));
        uuids.append(uuid);
        if (i == 1) {
            vectors.append_null();
        } else {
            vectors.append(std::vector<float>{0.5f, static_cast<float>(i)});
        }
        amounts.append(static_cast<rerazuder::platform::int128>(i) * 125);
        spans.append(MonthDayNano{i, -i, 1000 * i});
    }
    const SchemaRef layouts = make_schema({{"flag", ArrowType::boolean()}, {"uuid", ArrowType::fixed_size_binary(16)},
                                           {"vector", ArrowType::fixed_size_list_float32(2)},
                                           {"amount", ArrowType::decimal128(10, 2)},
                                           {"span", ArrowType::interval_month_day_nano()},
                                           {"nothing", ArrowType::null()}});
    write_seed(dir, "layouts.arrow", layouts,
               {make(layouts, {flags.finish(), uuids.finish(), vectors.finish(), amounts.finish(), spans.finish(),
                               Array::make_null(ArrowType::null(), 3)})});
    return 0;
}
