#pragma once

// The logical record of every log frame: sequence, transaction id and one
// operation, in the binary record encoding. Row batches and single rows are
// carried as their encoded bytes; the table layer encodes and decodes them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/src/error.h"
#include "platform/include/codec.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// A sorted run announced by a commit; 81 bytes in its binary form.
struct AddedRun {
    uint64_t table_id = 0;
    std::array<uint8_t, 16> run_id{};  // low 64 bits first
    uint64_t row_count = 0;
    uint8_t level = 0;
    uint64_t min_row_id = 0;
    uint64_t max_row_id = 0;
    std::array<uint8_t, 32> content_hash{};

    bool operator==(const AddedRun&) const = default;
};

namespace ddl_ops {
struct CreateTable {
    uint64_t table_id = 0;
    std::string name;
    std::vector<uint8_t> schema_json;
    bool operator==(const CreateTable&) const = default;
};
struct DropTable {
    uint64_t table_id = 0;
    bool operator==(const DropTable&) const = default;
};
struct AlterTable {
    uint64_t table_id = 0;
    std::vector<uint8_t> column_json;
    bool operator==(const AlterTable&) const = default;
};
struct RenameTable {
    uint64_t table_id = 0;
    std::string new_name;
    bool operator==(const RenameTable&) const = default;
};
struct SetTtl {
    uint64_t table_id = 0;
    std::vector<uint8_t> policy_json;
    bool operator==(const SetTtl&) const = default;
};
struct SetMaterializedView {
    std::string name;
    std::vector<uint8_t> definition_json;
    bool operator==(const SetMaterializedView&) const = default;
};
struct SetSecurityCatalog {
    std::vector<uint8_t> security_json;
    bool operator==(const SetSecurityCatalog&) const = default;
};
struct CreateBuildingTable {
    uint64_t table_id = 0;
    std::string build_name;
    std::string intended_name;
    std::string query_id;
    uint64_t created_at_unix_nanos = 0;
    std::vector<uint8_t> schema_json;
    bool operator==(const CreateBuildingTable&) const = default;
};
struct PublishBuildingTable {
    uint64_t table_id = 0;
    std::string name;
    bool operator==(const PublishBuildingTable&) const = default;
};
struct CreateRebuildingTable {
    uint64_t table_id = 0;
    std::string build_name;
    std::string intended_name;
    std::string query_id;
    uint64_t created_at_unix_nanos = 0;
    uint64_t replaces_table_id = 0;
    std::vector<uint8_t> schema_json;
    bool operator==(const CreateRebuildingTable&) const = default;
};
struct ReplaceBuildingTable {
    uint64_t table_id = 0;
    uint64_t replaced_table_id = 0;
    std::string new_name;
    bool operator==(const ReplaceBuildingTable&) const = default;
};
struct SetSqlPragma {
    std::string key;
    int64_t value = 0;
    bool operator==(const SetSqlPragma&) const = default;
};
struct CatalogSnapshot {
    std::vector<uint8_t> catalog_json;
    bool operator==(const CatalogSnapshot&) const = default;
};
struct ResetExternalTableState {
    std::string name;
    uint64_t generation_epoch = 0;
    bool operator==(const ResetExternalTableState&) const = default;
};
struct CommitLogCommand {
    std::vector<uint8_t> envelope;
    bool operator==(const CommitLogCommand&) const = default;
};
}  // namespace ddl_ops

struct DdlOp {

    using CreateTable = ddl_ops::CreateTable;
    using DropTable = ddl_ops::DropTable;
    using AlterTable = ddl_ops::AlterTable;
    using RenameTable = ddl_ops::RenameTable;
    using SetTtl = ddl_ops::SetTtl;
    using SetMaterializedView = ddl_ops::SetMaterializedView;
    using SetSecurityCatalog = ddl_ops::SetSecurityCatalog;
    using CreateBuildingTable = ddl_ops::CreateBuildingTable;
    using PublishBuildingTable = ddl_ops::PublishBuildingTable;
    using CreateRebuildingTable = ddl_ops::CreateRebuildingTable;
    using ReplaceBuildingTable = ddl_ops::ReplaceBuildingTable;
    using SetSqlPragma = ddl_ops::SetSqlPragma;
    using CatalogSnapshot = ddl_ops::CatalogSnapshot;
    using ResetExternalTableState = ddl_ops::ResetExternalTableState;
    using CommitLogCommand = ddl_ops::CommitLogCommand;

    // Alternative order is the variant index on the wire.
    using Variant = std::variant<CreateTable, DropTable, AlterTable, RenameTable, SetTtl,
                                 SetMaterializedView, SetSecurityCatalog, CreateBuildingTable,
                                 PublishBuildingTable, CreateRebuildingTable, ReplaceBuildingTable,
                                 SetSqlPragma, CatalogSnapshot, ResetExternalTableState,
                                 CommitLogCommand>;
    Variant value;

    bool operator==(const DdlOp&) const = default;
};

inline constexpr uint32_t kDdlOpVariantCount = 15;

namespace wal_ops {
struct Put {
    uint64_t table_id = 0;
    std::vector<uint8_t> rows;  // encoded row batch
    bool operator==(const Put&) const = default;
};
struct Delete {
    uint64_t table_id = 0;
    std::vector<uint64_t> row_ids;
    bool operator==(const Delete&) const = default;
};
struct Truncate {
    uint64_t table_id = 0;
    bool operator==(const Truncate&) const = default;
};
struct ExternalTableState {
    std::string name;
    std::vector<uint8_t> state;
    bool operator==(const ExternalTableState&) const = default;
};
struct Flush {
    uint64_t table_id = 0;
    uint64_t epoch = 0;
    bool operator==(const Flush&) const = default;
};
struct TxnCommit {
    uint64_t epoch = 0;
    std::vector<AddedRun> added_runs;
    bool operator==(const TxnCommit&) const = default;
};
struct TxnAbort {
    bool operator==(const TxnAbort&) const = default;
};
struct Ddl {
    DdlOp op;
    bool operator==(const Ddl&) const = default;
};
struct BeforeImage {
    uint64_t table_id = 0;
    uint64_t row_id = 0;
    std::vector<uint8_t> row;  // one encoded row
    bool operator==(const BeforeImage&) const = default;
};
struct CommitTimestamp {
    uint64_t unix_nanos = 0;
    bool operator==(const CommitTimestamp&) const = default;
};
struct SpilledRows {
    uint64_t table_id = 0;
    std::vector<uint8_t> rows;  // encoded row batch
    bool operator==(const SpilledRows&) const = default;
};
// The idempotency key a keyed commit carries into the log, so that a
// crash between the log sync and the ledger save cannot lose the fact that
// the key committed: recovery re-records it from here.
struct IdempotencyKey {
    std::string owner;
    std::string key;
    uint64_t fingerprint = 0;
    std::optional<uint64_t> ttl_micros;
    types::HlcTimestamp commit_ts;
    bool operator==(const IdempotencyKey&) const = default;
};
}  // namespace wal_ops

struct Op {

    using Put = wal_ops::Put;
    using Delete = wal_ops::Delete;
    using Truncate = wal_ops::Truncate;
    using ExternalTableState = wal_ops::ExternalTableState;
    using Flush = wal_ops::Flush;
    using TxnCommit = wal_ops::TxnCommit;
    using TxnAbort = wal_ops::TxnAbort;
    using Ddl = wal_ops::Ddl;
    using BeforeImage = wal_ops::BeforeImage;
    using CommitTimestamp = wal_ops::CommitTimestamp;
    using SpilledRows = wal_ops::SpilledRows;
    using IdempotencyKey = wal_ops::IdempotencyKey;

    // Alternative order is the variant index on the wire.
    using Variant = std::variant<Put, Delete, Truncate, ExternalTableState, Flush, TxnCommit,
                                 TxnAbort, Ddl, BeforeImage, CommitTimestamp, SpilledRows,
                                 IdempotencyKey>;
    Variant value;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const Op&) const = default;
};

inline constexpr uint32_t kOpVariantCount = 12;

struct WalRecord {
    uint64_t sequence = 0;
    uint64_t txn_id = 0;
    Op op;

    bool operator==(const WalRecord&) const = default;
};

// The exact encoded length of a record.
uint64_t wal_record_encoded_len(const WalRecord& record);

// Every field is an integer, a string or a byte string, so encoding cannot
// fail; the buffer is sized exactly before writing.
std::vector<uint8_t> encode_wal_record(const WalRecord& record);
// What a decode keeps of the record's byte strings (row batches, rows,
// JSON, external state). A reader that judges records by their kind,
// transaction, tables and epochs alone (a log trim) leaves them empty: each
// is still checked against the payload's bounds, so the same payloads are
// refused, but its bytes are neither copied nor held.
enum class RecordBytes : uint8_t { Kept, LeftOut };

// Bytes after the record's last field are not examined.
platform::CodecResult<WalRecord> decode_wal_record(std::span<const uint8_t> payload,
                                                   RecordBytes bytes = RecordBytes::Kept);

// A commit timestamp record's value: physical microseconds times 1,000,
// u64::MAX when the product overflows.
uint64_t commit_timestamp_nanos(const types::HlcTimestamp& ts);

}  // namespace rerazuder::core
