#include "core/src/wal/wal_record.h"

#include "core/src/wal/wal_record_pieces.h"

#include <limits>
#include <type_traits>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

using platform::BinaryReader;
using platform::CodecError;
using platform::CodecResult;
using platform::Overloaded;

template <class Sink>
void put_added_run(Sink& out, const AddedRun& run) {
    out.put_u64(run.table_id);
    out.put_raw(run.run_id);
    out.put_u64(run.row_count);
    out.put_u8(run.level);
    out.put_u64(run.min_row_id);
    out.put_u64(run.max_row_id);
    out.put_raw(run.content_hash);
}

template <class Sink>
void put_ddl(Sink& out, const DdlOp& ddl) {
    out.put_variant(static_cast<uint32_t>(ddl.value.index()));
    std::visit(
        Overloaded{
            [&](const DdlOp::CreateTable& v) {
                out.put_u64(v.table_id);
                out.put_string(v.name);
                out.put_bytes(v.schema_json);
            },
            [&](const DdlOp::DropTable& v) { out.put_u64(v.table_id); },
            [&](const DdlOp::AlterTable& v) {
                out.put_u64(v.table_id);
                out.put_bytes(v.column_json);
            },
            [&](const DdlOp::RenameTable& v) {
                out.put_u64(v.table_id);
                out.put_string(v.new_name);
            },
            [&](const DdlOp::SetTtl& v) {
                out.put_u64(v.table_id);
                out.put_bytes(v.policy_json);
            },
            [&](const DdlOp::SetMaterializedView& v) {
                out.put_string(v.name);
                out.put_bytes(v.definition_json);
            },
            [&](const DdlOp::SetSecurityCatalog& v) { out.put_bytes(v.security_json); },
            [&](const DdlOp::CreateBuildingTable& v) {
                out.put_u64(v.table_id);
                out.put_string(v.build_name);
                out.put_string(v.intended_name);
                out.put_string(v.query_id);
                out.put_u64(v.created_at_unix_nanos);
                out.put_bytes(v.schema_json);
            },
            [&](const DdlOp::PublishBuildingTable& v) {
                out.put_u64(v.table_id);
                out.put_string(v.name);
            },
            [&](const DdlOp::CreateRebuildingTable& v) {
                out.put_u64(v.table_id);
                out.put_string(v.build_name);
                out.put_string(v.intended_name);
                out.put_string(v.query_id);
                out.put_u64(v.created_at_unix_nanos);
                out.put_u64(v.replaces_table_id);
                out.put_bytes(v.schema_json);
            },
            [&](const DdlOp::ReplaceBuildingTable& v) {
                out.put_u64(v.table_id);
                out.put_u64(v.replaced_table_id);
                out.put_string(v.new_name);
            },
            [&](const DdlOp::SetSqlPragma& v) {
                out.put_string(v.key);
                out.put_i64(v.value);
            },
            [&](const DdlOp::CatalogSnapshot& v) { out.put_bytes(v.catalog_json); },
            [&](const DdlOp::ResetExternalTableState& v) {
                out.put_string(v.name);
                out.put_u64(v.generation_epoch);
            },
            [&](const DdlOp::CommitLogCommand& v) { out.put_bytes(v.envelope); },
        },
        ddl.value);
}

template <class Sink>
void put_record(Sink& out, const WalRecord& record) {
    out.put_u64(record.sequence);
    out.put_u64(record.txn_id);
    out.put_variant(static_cast<uint32_t>(record.op.value.index()));
    std::visit(Overloaded{
                   [&](const Op::Put& v) {
                       out.put_u64(v.table_id);
                       out.put_bytes(v.rows);
                   },
                   [&](const Op::Delete& v) {
                       out.put_u64(v.table_id);
                       out.put_len(v.row_ids.size());
                       for (uint64_t id : v.row_ids) out.put_u64(id);
                   },
                   [&](const Op::Truncate& v) { out.put_u64(v.table_id); },
                   [&](const Op::ExternalTableState& v) {
                       out.put_string(v.name);
                       out.put_bytes(v.state);
                   },
                   [&](const Op::Flush& v) {
                       out.put_u64(v.table_id);
                       out.put_u64(v.epoch);
                   },
                   [&](const Op::TxnCommit& v) {
                       out.put_u64(v.epoch);
                       out.put_len(v.added_runs.size());
                       for (const AddedRun& run : v.added_runs) put_added_run(out, run);
                   },
                   [&](const Op::TxnAbort&) {},
                   [&](const Op::Ddl& v) { put_ddl(out, v.op); },
                   [&](const Op::BeforeImage& v) {
                       out.put_u64(v.table_id);
                       out.put_u64(v.row_id);
                       out.put_bytes(v.row);
                   },
                   [&](const Op::CommitTimestamp& v) { out.put_u64(v.unix_nanos); },
                   [&](const Op::SpilledRows& v) {
                       out.put_u64(v.table_id);
                       out.put_bytes(v.rows);
                   },
                   [&](const Op::IdempotencyKey& v) {
                       out.put_string(v.owner);
                       out.put_string(v.key);
                       out.put_u64(v.fingerprint);
                       out.put_option_marker(v.ttl_micros.has_value());
                       if (v.ttl_micros) out.put_u64(*v.ttl_micros);
                       out.put_u64(v.commit_ts.physical_micros);
                       out.put_u32(v.commit_ts.logical);
                       out.put_u32(v.commit_ts.node_tiebreaker);
                   },
               },
               record.op.value);
}

// Reads fields in order, stopping at the first failure.
class FieldReader {
public:
    explicit FieldReader(BinaryReader& in, RecordBytes bytes = RecordBytes::Kept) : in_(in), bytes_(bytes) {}

    // A field of plain type: integers, strings, fixed byte arrays.
    template <class T>
    void field(T& out) {
        if (failed()) return;
        if (auto read = in_.read_into(out); !read) error_ = std::move(read.error());
    }
    void bytes(std::vector<uint8_t>& out) {
        if (failed()) return;
        // The span is checked against the input before anything is copied,
        // so a corrupt length never drives an allocation.
        auto span = in_.bytes();
        if (!span) {
            error_ = span.error();
            return;
        }
        if (bytes_ == RecordBytes::Kept) out.assign(span->begin(), span->end());
    }
    void u64_list(std::vector<uint64_t>& out) {
        if (failed()) return;
        auto list = platform::read_list<uint64_t>(in_, [](BinaryReader& r) { return r.u64(); });
        take(std::move(list), out);
    }
    void optional_u64(std::optional<uint64_t>& out) {
        if (failed()) return;
        auto v = platform::read_option<uint64_t>(in_, [](BinaryReader& r) { return r.u64(); });
        take(std::move(v), out);
    }
    template <class T>
    void take(CodecResult<T> result, T& out) {
        if (failed()) return;
        if (!result) {
            error_ = std::move(result.error());
            return;
        }
        out = std::move(*result);
    }

    bool failed() const { return error_.has_value(); }
    CodecError error() const { return *error_; }

private:
    BinaryReader& in_;
    RecordBytes bytes_ = RecordBytes::Kept;
    std::optional<CodecError> error_;
};

CodecResult<AddedRun> read_added_run(BinaryReader& in) {
    AddedRun run;
    FieldReader f(in);
    f.field(run.table_id);
    f.field(run.run_id);
    f.field(run.row_count);
    f.field(run.level);
    f.field(run.min_row_id);
    f.field(run.max_row_id);
    f.field(run.content_hash);
    if (f.failed()) return tl::make_unexpected(f.error());
    return run;
}

CodecResult<DdlOp> read_ddl(BinaryReader& in, RecordBytes bytes) {
    auto index = in.variant(kDdlOpVariantCount);
    if (!index) return tl::make_unexpected(index.error());
    FieldReader f(in, bytes);
    DdlOp ddl;
    switch (*index) {
        case 0: {
            DdlOp::CreateTable v;
            f.field(v.table_id);
            f.field(v.name);
            f.bytes(v.schema_json);
            ddl.value = std::move(v);
            break;
        }
        case 1: {
            DdlOp::DropTable v;
            f.field(v.table_id);
            ddl.value = v;
            break;
        }
        case 2: {
            DdlOp::AlterTable v;
            f.field(v.table_id);
            f.bytes(v.column_json);
            ddl.value = std::move(v);
            break;
        }
        case 3: {
            DdlOp::RenameTable v;
            f.field(v.table_id);
            f.field(v.new_name);
            ddl.value = std::move(v);
            break;
        }
        case 4: {
            DdlOp::SetTtl v;
            f.field(v.table_id);
            f.bytes(v.policy_json);
            ddl.value = std::move(v);
            break;
        }
        case 5: {
            DdlOp::SetMaterializedView v;
            f.field(v.name);
            f.bytes(v.definition_json);
            ddl.value = std::move(v);
            break;
        }
        case 6: {
            DdlOp::SetSecurityCatalog v;
            f.bytes(v.security_json);
            ddl.value = std::move(v);
            break;
        }
        case 7: {
            DdlOp::CreateBuildingTable v;
            f.field(v.table_id);
            f.field(v.build_name);
            f.field(v.intended_name);
            f.field(v.query_id);
            f.field(v.created_at_unix_nanos);
            f.bytes(v.schema_json);
            ddl.value = std::move(v);
            break;
        }
        case 8: {
            DdlOp::PublishBuildingTable v;
            f.field(v.table_id);
            f.field(v.name);
            ddl.value = std::move(v);
            break;
        }
        case 9: {
            DdlOp::CreateRebuildingTable v;
            f.field(v.table_id);
            f.field(v.build_name);
            f.field(v.intended_name);
            f.field(v.query_id);
            f.field(v.created_at_unix_nanos);
            f.field(v.replaces_table_id);
            f.bytes(v.schema_json);
            ddl.value = std::move(v);
            break;
        }
        case 10: {
            DdlOp::ReplaceBuildingTable v;
            f.field(v.table_id);
            f.field(v.replaced_table_id);
            f.field(v.new_name);
            ddl.value = std::move(v);
            break;
        }
        case 11: {
            DdlOp::SetSqlPragma v;
            f.field(v.key);
            f.field(v.value);
            ddl.value = std::move(v);
            break;
        }
        case 12: {
            DdlOp::CatalogSnapshot v;
            f.bytes(v.catalog_json);
            ddl.value = std::move(v);
            break;
        }
        case 13: {
            DdlOp::ResetExternalTableState v;
            f.field(v.name);
            f.field(v.generation_epoch);
            ddl.value = std::move(v);
            break;
        }
        default: {
            DdlOp::CommitLogCommand v;
            f.bytes(v.envelope);
            ddl.value = std::move(v);
            break;
        }
    }
    if (f.failed()) return tl::make_unexpected(f.error());
    return ddl;
}

CodecResult<Op> read_op(BinaryReader& in, RecordBytes bytes) {
    auto index = in.variant(kOpVariantCount);
    if (!index) return tl::make_unexpected(index.error());
    FieldReader f(in, bytes);
    Op op;
    switch (*index) {
        case 0: {
            Op::Put v;
            f.field(v.table_id);
            f.bytes(v.rows);
            op.value = std::move(v);
            break;
        }
        case 1: {
            Op::Delete v;
            f.field(v.table_id);
            f.u64_list(v.row_ids);
            op.value = std::move(v);
            break;
        }
        case 2: {
            Op::Truncate v;
            f.field(v.table_id);
            op.value = v;
            break;
        }
        case 3: {
            Op::ExternalTableState v;
            f.field(v.name);
            f.bytes(v.state);
            op.value = std::move(v);
            break;
        }
        case 4: {
            Op::Flush v;
            f.field(v.table_id);
            f.field(v.epoch);
            op.value = v;
            break;
        }
        case 5: {
            Op::TxnCommit v;
            f.field(v.epoch);
            if (!f.failed()) f.take(platform::read_list<AddedRun>(in, read_added_run), v.added_runs);
            op.value = std::move(v);
            break;
        }
        case 6:
            op.value = Op::TxnAbort{};
            break;
        case 7: {
            Op::Ddl v;
            if (!f.failed()) f.take(read_ddl(in, bytes), v.op);
            op.value = std::move(v);
            break;
        }
        case 8: {
            Op::BeforeImage v;
            f.field(v.table_id);
            f.field(v.row_id);
            f.bytes(v.row);
            op.value = std::move(v);
            break;
        }
        case 9: {
            Op::CommitTimestamp v;
            f.field(v.unix_nanos);
            op.value = v;
            break;
        }
        case 10: {
            Op::SpilledRows v;
            f.field(v.table_id);
            f.bytes(v.rows);
            op.value = std::move(v);
            break;
        }
        default: {
            Op::IdempotencyKey v;
            f.field(v.owner);
            f.field(v.key);
            f.field(v.fingerprint);
            f.optional_u64(v.ttl_micros);
            f.field(v.commit_ts.physical_micros);
            f.field(v.commit_ts.logical);
            f.field(v.commit_ts.node_tiebreaker);
            op.value = std::move(v);
            break;
        }
    }
    if (f.failed()) return tl::make_unexpected(f.error());
    return op;
}

}  // namespace

uint64_t wal_record_encoded_len(const WalRecord& record) {
    platform::BinarySizer sizer;
    put_record(sizer, record);
    return sizer.size();
}

std::vector<uint8_t> encode_wal_record(const WalRecord& record) {
    return platform::encode_exact([&](auto& sink) { put_record(sink, record); });
}

namespace {

// A writer that leaves a large byte string out of its buffer, borrowed,
// while nothing is written after it. A later byte string puts it in first;
// any other later write shows as a size past the point the string was left
// at, which the caller checks.
class TailBorrowingWriter : public platform::BinaryWriter {
public:
    TailBorrowingWriter() = default;
    explicit TailBorrowingWriter(std::size_t capacity) : platform::BinaryWriter(capacity) {}

    void put_bytes(std::span<const uint8_t> bytes) {
        put_borrowed();
        put_len(bytes.size());
        if (bytes.size() < kBorrowedTailBytes) {
            put_raw(bytes);
            return;
        }
        borrowed_ = bytes;
        borrowed_at_ = size();
    }

    // Whether the borrowed bytes (if any) are the last of the encoding.
    bool borrowed_last() const { return borrowed_.empty() || size() == borrowed_at_; }
    std::span<const uint8_t> borrowed() const { return borrowed_; }

private:
    void put_borrowed() {
        if (borrowed_.empty()) return;
        put_raw(borrowed_);
        borrowed_ = {};
    }

    std::span<const uint8_t> borrowed_;
    std::size_t borrowed_at_ = 0;
};

}  // namespace

WalRecordPieces encode_wal_record_pieces(const WalRecord& record, std::size_t encoded_len) {
    // No tail is borrowed below kBorrowedTailBytes: the head is the record.
    TailBorrowingWriter writer(encoded_len < kBorrowedTailBytes ? encoded_len : 0);
    put_record(writer, record);
    if (!writer.borrowed_last()) return WalRecordPieces{encode_wal_record(record), {}};
    const std::span<const uint8_t> tail = writer.borrowed();
    return WalRecordPieces{writer.take(), tail};
}

CodecResult<WalRecord> decode_wal_record(std::span<const uint8_t> payload, RecordBytes bytes) {
    BinaryReader in(payload);
    WalRecord record;
    FieldReader f(in);
    f.field(record.sequence);
    f.field(record.txn_id);
    if (f.failed()) return tl::make_unexpected(f.error());
    auto op = read_op(in, bytes);
    if (!op) return tl::make_unexpected(op.error());
    record.op = std::move(*op);
    return record;
}

uint64_t commit_timestamp_nanos(const types::HlcTimestamp& ts) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (ts.physical_micros > kMax / 1000) return kMax;
    return ts.physical_micros * 1000;
}

}  // namespace rerazuder::core
