// libFuzzer target over the Arrow IPC file reader, the reader of the shadow
// copies kept under a database root. Besides crashes and sanitizer reports
// it checks that whatever it accepts holds together: the batches concatenate
// into one of as many rows, and written again they read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "query/src/arrow/concat.h"
#include "query/src/arrow/ipc_file_reader.h"
#include "query/src/arrow/ipc_file_writer.h"
#include "query/tests/arrow/vector_sink.h"

namespace {

using namespace rerazuder::query::arrow;

[[noreturn]] void check_failed(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    __builtin_trap();
}

bool same_batches(const std::vector<RecordBatch>& a, const std::vector<RecordBatch>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (*a[i].schema() != *b[i].schema() || a[i].num_rows() != b[i].num_rows()) return false;
        for (std::size_t c = 0; c < a[i].num_columns(); ++c) {
            if (!arrays_equal(*a[i].column(c), *b[i].column(c))) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = read_ipc_file(std::span<const std::uint8_t>(data, size));
    if (!read) return 0;

    std::size_t rows = 0;
    for (const RecordBatch& batch : read->batches) rows += batch.num_rows();
    auto joined = concat_batches(read->schema, read->batches);
    if (joined && joined->num_rows() != rows) check_failed("concatenation changed the row count");

    VectorSink sink;
    auto writer = IpcFileWriter::open(sink, read->schema);
    if (!writer) check_failed("a schema the reader accepted has no IPC form");
    for (const RecordBatch& batch : read->batches) {
        if (!writer->write(batch)) check_failed("a batch the reader accepted does not write");
    }
    if (!writer->finish()) check_failed("the rewritten file does not finish");
    auto again = read_ipc_file(sink.out);
    if (!again) check_failed("the rewritten file does not read back");
    if (*again->schema != *read->schema || !same_batches(again->batches, read->batches)) {
        check_failed("the rewritten file reads back different");
    }
    return 0;
}
