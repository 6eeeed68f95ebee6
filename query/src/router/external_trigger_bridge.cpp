/*
 * Applies one trigger write to an external table and returns the table's new state to the engine
 * instead of staging it. An insert becomes an appended row; an update or delete by primary key
 * loads the rows from the given state, edits or drops the matches and replaces the whole set. The
 * module then produces the new state, and the table's name is recorded under a mutex so that
 * written_tables can report what was touched.
 */
#include "query/src/router/external_trigger_bridge.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/reads.h"
#include "core/include/values.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::external {

namespace {

core::Error engine_error(const QueryError& error) { return query_error_to_engine_error(error); }

// Compares encoded key bytes rather than values; a row without a key cell never matches.
bool key_matches(const ExternalRow& row, std::uint16_t key_column, const std::vector<std::uint8_t>& key) {
    const auto cell = row.find(key_column);
    return cell != row.end() && core::value_key_bytes(cell->second) == key;
}

}  // namespace

core::Result<core::ExternalTriggerOutcome> SqlExternalTriggerBridge::apply(const core::ExternalTableEntry& table,
                                                                           const std::string& state,
                                                                           const core::ExternalTriggerWrite& write) const {
    auto entry = read_entry_record(table);
    if (!entry) return core::fail(engine_error(entry.error()));
    QueryControl& query = call_.query;
    const auto checkpoint = [&]() -> core::Result<void> {
        if (auto checked = query.query_checkpoint(); !checked) return core::fail(engine_error(checked.error()));
        return {};
    };
    ExternalTableChange change;
    if (write.kind == core::ExternalTriggerWrite::Kind::Insert) {
        ExternalRow row;
        for (const core::Cell& cell : write.cells) row.insert_or_assign(cell.column_id, cell.value);
        std::vector<ExternalRow> rows;
        rows.push_back(std::move(row));
        change = ExternalTableChange::append(std::move(rows));
    } else {
        const bool update = write.kind == core::ExternalTriggerWrite::Kind::UpdateByPk;
        const std::string_view verb = update ? "update" : "delete";
        if (auto checked = checkpoint(); !checked) return core::fail(std::move(checked.error()));
        // The rows come from the state passed in by the engine, and the same state is the base of
        // the module call below, so both must describe the same point of the table.
        auto rows = apply_external_table_state(call_, *entry, state);
        if (!rows) return core::fail(engine_error(rows.error()));
        if (auto checked = checkpoint(); !checked) return core::fail(std::move(checked.error()));
        const core::ColumnDef* key_column = entry->declared_schema.primary_key_column();
        if (key_column == nullptr) {
            return core::fail(core::Error::invalid_argument(
                fmt::format("external trigger {} target {} has no primary key", verb, entry->name)));
        }
        const std::vector<std::uint8_t> key = core::value_key_bytes(write.pk);
        std::vector<ExternalRow> kept;
        std::uint64_t matched = 0;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (i % 256 == 0) {
                if (auto checked = checkpoint(); !checked) return core::fail(std::move(checked.error()));
            }
            ExternalRow& row = (*rows)[i];
            if (!key_matches(row, key_column->id, key)) {
                // A delete collects the survivors, while an update leaves each row in place in the
                // loaded vector, which is then handed over whole.
                if (!update) kept.push_back(std::move(row));
                continue;
            }
            matched = core::saturating_add_u64(matched, 1);
            if (update) {
                for (const core::Cell& cell : write.cells) row.insert_or_assign(cell.column_id, cell.value);
            }
        }
        // A key that matches nothing is an error here, unlike an SQL UPDATE or DELETE, which
        // finishes with a count of zero.
        if (matched == 0) {
            return core::fail(core::Error::not_found(
                fmt::format("external trigger {} target {} row not found", verb, entry->name)));
        }
        // For a delete of one row out of four, this carries the three kept rows and a matched
        // count of one.
        change = ExternalTableChange::replace(update ? std::move(*rows) : std::move(kept), matched);
    }
    if (auto checked = checkpoint(); !checked) return core::fail(std::move(checked.error()));
    auto inserted = insert_into_external_table(call_, *entry, state, std::move(change));
    if (!inserted) return core::fail(engine_error(inserted.error()));
    if (auto checked = checkpoint(); !checked) return core::fail(std::move(checked.error()));
    {
        // Reached after the module call and the last checkpoint have succeeded, so a failed write
        // adds no name; the search keeps a table written several times to one entry.
        std::lock_guard lock(mu_);
        if (std::find(written_.begin(), written_.end(), entry->name) == written_.end()) written_.push_back(entry->name);
    }
    return core::ExternalTriggerOutcome{std::move(inserted->state), {}};
}

std::vector<std::string> SqlExternalTriggerBridge::written_tables() const {
    // The list is copied under the lock, so the caller's copy is unaffected by later writes.
    std::lock_guard lock(mu_);
    return written_;
}

}  // namespace rerazuder::query::external
