#pragma once

// One table's staged writes folded into what they do to the rows a read
// sees: which engine rows are gone (by primary-key string, or all after a
// truncate) and which rows the transaction appended, in staging order.
// Folding as the writes are staged keeps a key lookup on a written table a
// hash lookup instead of a whole-table read and overlay.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kit/src/txn/key_positions.h"
#include "kit/src/txn/packed_rows.h"
#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class TableOverlay {
public:
    // An insert with `pk` (its row's key string), an update from `old_key`
    // to `pk`, a delete of `key`, a truncate.
    void insert(std::string pk, KitRow row);
    // An insert whose key string neither a live appended row nor a visible
    // engine row holds (the insert's duplicate check said so): nothing to
    // hide or drop, only the row to append. The overlay keeps its own copy.
    // `names`: as PackedRows::push_back takes it.
    // Inline: a load's rows come through here one at a time.
    void insert_new(KeyText&& pk, const platform::json::JsonObject& values,
                    PackedRows::NamesKey names = PackedRows::kUnknownNames) {
        ++row_writes_;
        live_.add_absent(std::move(pk), live_rows_.size());
        append_record(0);
        rows_.push_back(values, names);
    }
    // Takes back the last `count` rows appended, each by insert_new with
    // nothing staged after it: their keys are free again.
    void withdraw_new(std::size_t count, const Table& table);
    // Room for `count` more appended rows.
    void reserve(std::size_t count);
    void update(const std::string& old_key, std::string pk, KitRow row);
    void remove(const std::string& key);
    void truncate();

    // The engine rows (in scan order) that survive, then the appended rows
    // in staging order.
    std::vector<KitRow> over(std::vector<KitRow> engine_rows, const Table& table) const;

    // The row appended `back` appends before the last one (0: the last).
    platform::json::JsonObject recent_row(std::size_t back) const { return rows_.at(rows_.size() - 1 - back); }
    // The live appended row with that key string, if there is one.
    std::optional<KitRow> staged_row(const std::string& pk) const;
    bool has_staged_row(const std::string& pk) const { return live_.find(pk).has_value(); }
    bool has_staged_row(KeyText& pk) const { return live_.find(pk).has_value(); }
    // Readies a coming staged_row or insert_new of that key string
    // (KeyPositions::prefetch).
    void prefetch(KeyText& pk) const { live_.prefetch(pk); }
    // Whether the engine's row with that key string is hidden.
    bool hides_engine_row(const std::string& pk) const { return truncated_ || removed_.contains(pk); }
    // Whether an insert, update or delete is staged (one taken back does
    // not count); whether any write is, a truncate too.
    bool rows_written() const { return row_writes_ > 0; }
    bool written() const { return truncated_ || row_writes_ > 0; }

private:
    void drop_appended(const std::string& pk);
    // Records a row appended to rows_, live, with that engine row id. Until
    // a row has an id, every row's is 0 and none is kept; from then on each
    // row's is, those before it 0.
    void append_record(uint64_t row_id) {
        if (row_id != 0 || !row_ids_.empty()) [[unlikely]] {
            row_ids_.resize(live_rows_.size(), 0);
            row_ids_.push_back(row_id);
        }
        live_rows_.push_back(true);
    }
    void pop_record();
    uint64_t row_id_at(std::size_t index) const { return row_ids_.empty() ? 0 : row_ids_[index]; }

    bool truncated_ = false;
    // Inserts, updates and deletes staged, less those taken back.
    std::size_t row_writes_ = 0;
    std::unordered_set<std::string> removed_;
    // The appended rows' records, at their rows' indexes in rows_: whether
    // each is live, a bit a row, and their engine row ids, kept only once
    // one is not 0. The rows of a load (new rows, without one) then cost no
    // record beside the bit: an entry a row, grown and copied as the load
    // goes, would cost it page faults.
    std::vector<bool> live_rows_;
    std::vector<uint64_t> row_ids_;
    PackedRows rows_;
    // Key string to its live row's index: at most one live row a key.
    KeyPositions live_;
};

}  // namespace rerazuder::kit
