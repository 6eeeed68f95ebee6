#include "core/src/changes/change_capture.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/database/table_handle.h"
#include "core/src/recovery/recovered_record_checks.h"
#include "core/src/row.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/saturating.h"
#include "core/src/table/table_runs.h"
#include "core/src/wal/committed_transactions.h"
#include "core/src/wal/controlled_replay.h"
#include "core/src/wal/replication_files.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

namespace json = platform::json;

// An event's id: its commit epoch and its place among that commit's events.
struct CdcEventId {
    std::uint64_t epoch = 0;
    std::uint32_t index = 0;

    auto operator<=>(const CdcEventId&) const = default;
    std::string text() const { return fmt::format("{}:{}", epoch, index); }
};

// Split at the first ":": an unsigned 64-bit epoch and an unsigned 32-bit
// index, each decimal with an optional leading "+". InvalidArgument "invalid
// CDC event id {}; expected <epoch>:<index>" without a colon, else "invalid
// CDC epoch: {}" or "invalid CDC index: {}" with the number's refusal.
Result<CdcEventId> parse_cdc_event_id(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return fail(Error::invalid_argument(fmt::format("invalid CDC event id {}; expected <epoch>:<index>", text)));
    }
    auto epoch = platform::parse_decimal_u64(text.substr(0, colon));
    if (!epoch) return fail(Error::invalid_argument(fmt::format("invalid CDC epoch: {}", epoch.error())));
    auto index = platform::parse_decimal_u64(text.substr(colon + 1));
    if (index && *index > std::numeric_limits<std::uint32_t>::max()) {
        index = tl::make_unexpected(std::string_view("number too large to fit in target type"));
    }
    if (!index) return fail(Error::invalid_argument(fmt::format("invalid CDC index: {}", index.error())));
    return CdcEventId{*epoch, static_cast<std::uint32_t>(*index)};
}

// What one read may hold and return.
constexpr std::uint64_t kCdcLogRecordLimit = 1'000'000;
constexpr std::uint64_t kCdcLogByteLimit = 268'435'456;
// One encoded row list (a put or a spilled chunk) or one before-image.
constexpr std::uint64_t kCdcEncodedRowsLimit = 33'554'432;
constexpr std::uint64_t kCdcBeforeImageRowLimit = 1'000'000;
constexpr std::uint64_t kCdcDecodedRowLimit = 1'000'000;
constexpr std::uint64_t kCdcRetainedByteLimit = 268'435'456;
constexpr std::uint64_t kCdcEventLimit = 100'000;

constexpr std::uint64_t kCdcTruncateEstimate = 512;

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// How many units a cell counts in an event's estimate.
std::uint64_t event_value_units(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Bytes:
            return value.as_bytes().size();
        case ValueKind::Json:
            return value.as_json().size();
        case ValueKind::Embedding:
            return value.as_embedding().size();
        case ValueKind::GeneratedEmbedding:
            return value.as_generated_embedding().vector.size();
        default:
            return 1;
    }
}

// 32 plus each cell's size: fixed per kind, lengths for bytes, texts and
// vectors.
std::uint64_t estimated_row_bytes(const Row& row) { return estimate_row_bytes(row.columns | std::views::values); }

// A held before-image: the row's estimate plus 96.
std::uint64_t before_image_estimate(const Row& row) { return saturating_add_u64(estimated_row_bytes(row), 96); }

// A list of rows in an event: 512 per row, plus 72 per unit of its cells (a
// byte of bytes or JSON, a vector component, else one per cell).
std::uint64_t event_rows_estimate(const std::vector<Row>& rows) {
    std::uint64_t bytes = 0;
    for (const Row& row : rows) {
        bytes = saturating_add_u64(bytes, 512);
        for (const auto& [column, value] : row.columns) {
            bytes = saturating_add_u64(bytes, multiply_saturating(72, event_value_units(value)));
        }
    }
    return bytes;
}

// An array of the rows' JSON objects in order ({"row_id", "committed_epoch",
// "columns", "deleted"}); Other "CDC JSON: {}" when a cell has no JSON form.
Result<json::JsonValue> cdc_row_json(const std::vector<Row>& rows) {
    auto array = Row::serialize_list(rows);
    if (!array) return fail(Error::other(fmt::format("CDC JSON: {}", array.error().message())));
    return std::move(*array);
}

// An array of the ids as unsigned numbers, in order.
json::JsonValue cdc_row_ids_json(std::span<const std::uint64_t> row_ids) {
    json::JsonArray array;
    array.reserve(row_ids.size());
    for (std::uint64_t id : row_ids) array.emplace_back(id);
    return array;
}

// A run id as a string of decimal digits: it may not fit a JSON number.
json::JsonValue cdc_run_id_json(RunId run_id) { return json::JsonValue(u128_decimal(run_id)); }

// Where a transaction logged a row's before-image.
struct BeforeImageKey {
    std::uint64_t txn_id = 0;
    std::uint64_t table_id = 0;
    std::uint64_t row_id = 0;

    auto operator<=>(const BeforeImageKey&) const = default;
};

using BeforeImageStore = std::map<BeforeImageKey, Row>;

// The before-images of `row_ids` that transaction `txn_id` logged for
// `table_id`, in the ids' order; ids without one are left out.
std::vector<Row> collect_before_images(std::span<const std::uint64_t> row_ids, std::uint64_t txn_id,
                                       std::uint64_t table_id, const BeforeImageStore& store) {
    std::vector<Row> rows;
    for (std::uint64_t row_id : row_ids) {
        auto it = store.find(BeforeImageKey{txn_id, table_id, row_id});
        if (it != store.end()) rows.push_back(it->second);
    }
    return rows;
}

// Cancellation is polled before the first record of each pass and then
// before every 256th.
constexpr std::size_t kPollInterval = 256;

Result<void> poll(const CancellationScope& scope, std::size_t position) {
    if (position % kPollInterval != 0) return {};
    return check_cancellation(scope);
}

Result<void> charge(const char* resource, std::uint64_t requested, std::uint64_t limit) {
    if (requested > limit) return fail(Error::resource_limit_exceeded(resource, requested, limit));
    return {};
}

// The durable log's records. The sync is the group-committed one (a failure
// poisons the database); the read then runs under the log's lock, so no
// segment is started or removed while it reads, and covers what is durable.
Result<std::vector<WalRecord>> read_durable_log(const DatabaseCore& core, const CancellationScope& scope) {
    WalLock& log = *core.log();
    std::uint64_t next_sequence = 0;
    {
        std::lock_guard lock(log.mutex);
        next_sequence = log.wal.next_sequence();
    }
    if (next_sequence > 0) {
        if (auto synced = core.sync_log(next_sequence - 1); !synced) return fail(std::move(synced.error()));
    }
    std::lock_guard lock(log.mutex);
    return controlled_wal_replay(core.root(), log.wal.key(), scope, kCdcLogRecordLimit, kCdcLogByteLimit);
}

Result<std::vector<Row>> decode_rows(std::span<const std::uint8_t> bytes) {
    platform::BinaryReader reader(bytes);
    auto rows = Row::decode_list(reader);
    if (!rows) return fail(Error::serialization(std::move(rows.error())));
    return std::move(*rows);
}

using SpilledChunks = std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<const std::vector<std::uint8_t>*>>;

// What the event pass carries from record to record.
class EventBuilder {
public:
    EventBuilder(const DatabaseCore& core, const CancellationScope& scope, std::optional<CdcEventId> since,
                 std::map<std::uint64_t, std::string> names, std::uint64_t decoded_rows,
                 std::uint64_t retained_bytes)
        : core_(core),
          scope_(scope),
          since_(since),
          names_(std::move(names)),
          decoded_rows_(decoded_rows),
          retained_bytes_(retained_bytes) {}

    std::vector<CdcEvent> take_events() { return std::move(events_); }

    Result<void> put(const WalRecord& record, const Op::Put& put, std::uint64_t epoch) {
        if (auto ok = charge("CDC inline row bytes", put.rows.size(), kCdcEncodedRowsLimit); !ok) return ok;
        auto rows = decode_rows(put.rows);
        if (!rows) return fail(std::move(rows.error()));
        decoded_rows_ = saturating_add_u64(decoded_rows_, rows->size());
        if (auto ok = charge("CDC decoded rows", decoded_rows_, kCdcDecodedRowLimit); !ok) return ok;
        const std::uint64_t estimate = saturating_add_u64(event_rows_estimate(*rows), 512);
        if (auto ok = charge_retained(estimate); !ok) return ok;
        auto data = cdc_row_json(*rows);
        if (!data) return fail(std::move(data.error()));
        return append(record.txn_id, put.table_id, epoch, "put", std::move(*data), estimate);
    }

    Result<void> remove(const WalRecord& record, const Op::Delete& deleted, std::uint64_t epoch,
                        const BeforeImageStore& images) {
        std::vector<Row> before = collect_before_images(deleted.row_ids, record.txn_id, deleted.table_id, images);
        const std::uint64_t estimate =
            saturating_add_u64(saturating_add_u64(event_rows_estimate(before), 72 * deleted.row_ids.size()), 512);
        if (auto ok = charge_retained(estimate); !ok) return ok;
        auto before_json = cdc_row_json(before);
        if (!before_json) return fail(std::move(before_json.error()));
        json::JsonObject data;
        data.insert("row_ids", cdc_row_ids_json(deleted.row_ids));
        data.insert("before", std::move(*before_json));
        return append(record.txn_id, deleted.table_id, epoch, "delete", json::JsonValue(std::move(data)), estimate);
    }

    Result<void> truncate(const WalRecord& record, const Op::Truncate& truncate, std::uint64_t epoch) {
        return append(record.txn_id, truncate.table_id, epoch, "truncate", json::JsonValue(nullptr),
                      kCdcTruncateEstimate);
    }

    // False when the run's rows are gone: the batch is then incomplete.
    Result<bool> put_run(std::uint64_t txn_id, std::uint64_t epoch, const AddedRun& run,
                         const SpilledChunks& spilled) {
        if (auto ok = check_cancellation(scope_); !ok) return fail(std::move(ok.error()));
        const CdcEventId id{epoch, next_index(txn_id)};
        if (!after_since(id)) return true;
        std::vector<Row> rows;
        if (auto chunks = spilled.find({txn_id, run.table_id}); chunks != spilled.end()) {
            auto gathered = gather_spilled(chunks->second);
            if (!gathered) return fail(std::move(gathered.error()));
            rows = std::move(*gathered);
        } else {
            auto read = read_run_rows(run);
            if (!read) return fail(std::move(read.error()));
            if (!*read) return false;
            rows = std::move(**read);
        }
        for (Row& row : rows) row.committed_epoch = epoch;
        decoded_rows_ = saturating_add_u64(decoded_rows_, rows.size());
        retained_bytes_ = saturating_add_u64(retained_bytes_, saturating_add_u64(event_rows_estimate(rows), 768));
        if (auto ok = charge("CDC retained event bytes", retained_bytes_, kCdcRetainedByteLimit); !ok) {
            return fail(std::move(ok.error()));
        }
        if (auto ok = charge("CDC events", events_.size() + 1, kCdcEventLimit); !ok) return fail(std::move(ok.error()));
        auto rows_json = cdc_row_json(rows);
        if (!rows_json) return fail(std::move(rows_json.error()));
        json::JsonObject data;
        data.insert("run_id", cdc_run_id_json(added_run_id(run)));
        data.insert("row_count", run.row_count);
        data.insert("min_row_id", run.min_row_id);
        data.insert("max_row_id", run.max_row_id);
        data.insert("rows", std::move(*rows_json));
        events_.push_back(event(txn_id, run.table_id, epoch, "put_run", id, json::JsonValue(std::move(data))));
        return true;
    }

private:
    // The transaction's next index; it stays at the largest u32 rather than
    // wrap, and counts events the `since` filter drops, so ids are stable.
    std::uint32_t next_index(std::uint64_t txn_id) {
        std::uint32_t& counter = indexes_[txn_id];
        const std::uint32_t index = counter;
        if (counter != UINT32_MAX) ++counter;
        return index;
    }

    bool after_since(const CdcEventId& id) const { return !since_ || id > *since_; }

    Result<void> charge_retained(std::uint64_t estimate) {
        return charge("CDC retained event bytes", saturating_add_u64(retained_bytes_, estimate),
                      kCdcRetainedByteLimit);
    }

    Result<void> append(std::uint64_t txn_id, std::uint64_t table_id, std::uint64_t epoch, const char* op,
                        json::JsonValue data, std::uint64_t estimate) {
        const CdcEventId id{epoch, next_index(txn_id)};
        if (!after_since(id)) return {};
        if (auto ok = charge("CDC events", events_.size() + 1, kCdcEventLimit); !ok) return ok;
        retained_bytes_ = saturating_add_u64(retained_bytes_, estimate);
        if (auto ok = charge("CDC retained event bytes", retained_bytes_, kCdcRetainedByteLimit); !ok) return ok;
        events_.push_back(event(txn_id, table_id, epoch, op, id, std::move(data)));
        return {};
    }

    CdcEvent event(std::uint64_t txn_id, std::uint64_t table_id, std::uint64_t epoch, const char* op,
                   const CdcEventId& id, json::JsonValue data) const {
        auto name = names_.find(table_id);
        return CdcEvent{table_id, txn_id,   "changes", name == names_.end() ? std::string() : name->second,
                        op,       id.text(), std::move(data), epoch};
    }

    Result<std::vector<Row>> gather_spilled(const std::vector<const std::vector<std::uint8_t>*>& chunks) {
        std::vector<Row> rows;
        for (const std::vector<std::uint8_t>* chunk : chunks) {
            if (auto ok = check_cancellation(scope_); !ok) return fail(std::move(ok.error()));
            if (auto ok = charge("CDC spilled row bytes", chunk->size(), kCdcEncodedRowsLimit); !ok) {
                return fail(std::move(ok.error()));
            }
            auto decoded = decode_rows(*chunk);
            if (!decoded) return fail(std::move(decoded.error()));
            const std::uint64_t total = saturating_add_u64(saturating_add_u64(decoded_rows_, rows.size()), decoded->size());
            if (auto ok = charge("CDC decoded rows", total, kCdcDecodedRowLimit); !ok) return fail(std::move(ok.error()));
            std::move(decoded->begin(), decoded->end(), std::back_inserter(rows));
        }
        return rows;
    }

    // The rows of a run the commit wrote straight into the table; none when
    // the table is no longer mounted or the run file no longer opens (it was
    // compacted away or the table dropped).
    Result<std::optional<std::vector<Row>>> read_run_rows(const AddedRun& added) {
        std::optional<TableHandle> handle = core_.mounted_tables().find(added.table_id);
        if (!handle) return std::optional<std::vector<Row>>();
        auto guard = lock_table_cancellable(*handle, std::optional<CancellationScope>(scope_));
        if (!guard) return fail(std::move(guard.error()));
        auto run = open_table_run(guard->table(), added_run_id(added));
        if (!run) return std::optional<std::vector<Row>>();
        const std::uint64_t row_count = run->header().row_count;
        if (auto ok = charge("CDC decoded rows", saturating_add_u64(decoded_rows_, row_count), kCdcDecodedRowLimit);
            !ok) {
            return fail(std::move(ok.error()));
        }
        auto reader = RunRowReader::over(*run);
        if (!reader) return fail(std::move(reader.error()));
        std::vector<Row> rows;
        rows.reserve(row_count);
        for (std::uint64_t position = 0; position < row_count; ++position) {
            if (auto ok = poll(scope_, position); !ok) return fail(std::move(ok.error()));
            rows.push_back(reader->row(position).row);
        }
        return std::optional<std::vector<Row>>(std::move(rows));
    }

    const DatabaseCore& core_;
    const CancellationScope& scope_;
    const std::optional<CdcEventId> since_;
    const std::map<std::uint64_t, std::string> names_;
    std::uint64_t decoded_rows_;
    std::uint64_t retained_bytes_;
    std::unordered_map<std::uint64_t, std::uint32_t> indexes_;
    std::vector<CdcEvent> events_;
};

// Every table entry's name by id, whatever its state.
std::map<std::uint64_t, std::string> table_names(const DatabaseCore& core) {
    std::map<std::uint64_t, std::string> names;
    core.catalog().read([&](const Catalog& catalog) {
        for (const CatalogEntry& entry : catalog.tables) names.emplace(entry.table_id, entry.name);
    });
    return names;
}

// Before-images of committed transactions, keyed for the delete events.
Result<void> hold_before_images(const std::vector<WalRecord>& records,
                                const CommitEpochs& commits,
                                const CancellationScope& scope, BeforeImageStore& images,
                                std::uint64_t& retained_bytes) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (auto ok = poll(scope, i); !ok) return ok;
        const auto* image = records[i].op.get_if<Op::BeforeImage>();
        if (image == nullptr || !commits.contains(records[i].txn_id)) continue;
        if (auto ok = charge("CDC before-image bytes", image->row.size(), kCdcEncodedRowsLimit); !ok) return ok;
        platform::BinaryReader reader(image->row);
        auto row = Row::decode(reader);
        if (!row) return fail(Error::serialization(std::move(row.error())));
        if (auto ok = charge("CDC before-image rows", images.size() + 1, kCdcBeforeImageRowLimit); !ok) return ok;
        retained_bytes = saturating_add_u64(retained_bytes, before_image_estimate(*row));
        if (auto ok = charge("CDC retained bytes", retained_bytes, kCdcRetainedByteLimit); !ok) return ok;
        images.insert_or_assign(BeforeImageKey{records[i].txn_id, image->table_id, image->row_id}, std::move(*row));
    }
    return {};
}

CdcBatch incomplete(std::optional<std::uint64_t> oldest_epoch, std::uint64_t highest_epoch) {
    return CdcBatch{oldest_epoch, {}, highest_epoch, true};
}

}  // namespace

Result<CdcBatch> read_cdc_events(const Database& database, std::optional<std::string_view> since_text,
                                 const CancellationScope& scope) {
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
    if (auto allowed = authorize(database, Permission::admin()); !allowed) return fail(std::move(allowed.error()));
    std::optional<CdcEventId> since;
    if (since_text) {
        auto parsed = parse_cdc_event_id(*since_text);
        if (!parsed) return fail(std::move(parsed.error()));
        since = *parsed;
    }
    const DatabaseCore& core = database.core();
    auto records = read_durable_log(core, scope);
    if (!records) return fail(std::move(records.error()));
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));

    const CommitEpochs commits = committed_epochs(*records);
    SpilledChunks spilled;
    for (std::size_t i = 0; i < records->size(); ++i) {
        if (auto ok = poll(scope, i); !ok) return fail(std::move(ok.error()));
        const WalRecord& record = (*records)[i];
        if (const auto* chunk = record.op.get_if<Op::SpilledRows>()) {
            spilled[{record.txn_id, chunk->table_id}].push_back(&chunk->rows);
        }
    }
    std::optional<std::uint64_t> oldest_epoch;
    for (const auto& [txn_id, epoch] : commits) oldest_epoch = std::min(oldest_epoch.value_or(UINT64_MAX), epoch);
    // Epochs recovered at open count as published, though this open did not
    // publish them.
    const std::uint64_t highest_epoch =
        std::max(core.visibility()->highest_published_epoch(), core.visibility()->visible_epoch());
    auto floor = read_replication_wal_floor(core.root());
    if (!floor) return fail(std::move(floor.error()));
    if (since && since->epoch <= highest_epoch && *floor > 0 && since->epoch <= *floor) {
        return incomplete(oldest_epoch, highest_epoch);
    }

    BeforeImageStore images;
    std::uint64_t retained_bytes = 0;
    if (!commits.empty()) {
        if (auto ok = hold_before_images(*records, commits, scope, images, retained_bytes); !ok) {
            return fail(std::move(ok.error()));
        }
    }

    EventBuilder builder(core, scope, since, table_names(core), images.size(), retained_bytes);
    for (std::size_t i = 0; i < records->size(); ++i) {
        if (auto ok = poll(scope, i); !ok) return fail(std::move(ok.error()));
        const WalRecord& record = (*records)[i];
        auto commit = commits.find(record.txn_id);
        if (commit == commits.end()) continue;
        const std::uint64_t epoch = commit->second;
        Result<void> formed;
        if (const auto* put = record.op.get_if<Op::Put>()) {
            formed = builder.put(record, *put, epoch);
        } else if (const auto* deleted = record.op.get_if<Op::Delete>()) {
            formed = builder.remove(record, *deleted, epoch, images);
        } else if (const auto* truncate = record.op.get_if<Op::Truncate>()) {
            formed = builder.truncate(record, *truncate, epoch);
        } else if (const auto* marker = record.op.get_if<Op::TxnCommit>()) {
            for (const AddedRun& run : marker->added_runs) {
                auto complete = builder.put_run(record.txn_id, epoch, run, spilled);
                if (!complete) return fail(std::move(complete.error()));
                if (!*complete) return incomplete(oldest_epoch, highest_epoch);
            }
        }
        if (!formed) return fail(std::move(formed.error()));
    }
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
    return CdcBatch{oldest_epoch, builder.take_events(), highest_epoch, false};
}

}  // namespace rerazuder::core
