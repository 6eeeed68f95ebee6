#include "kit/src/txn/row_overlay.h"

#include <algorithm>

namespace rerazuder::kit {

void TableOverlay::drop_appended(const std::string& pk) {
    const auto found = live_.find(pk);
    if (!found) return;
    live_rows_[*found] = false;
    live_.erase(pk);
}

void TableOverlay::pop_record() {
    live_rows_.pop_back();
    if (!row_ids_.empty()) row_ids_.pop_back();
}

void TableOverlay::insert(std::string pk, KitRow row) {
    ++row_writes_;
    drop_appended(pk);
    if (!truncated_) removed_.insert(pk);
    live_.assign(std::move(pk), live_rows_.size());
    append_record(row.row_id);
    rows_.push_back(std::move(row.values));
}

void TableOverlay::withdraw_new(std::size_t count, const Table& table) {
    for (; count > 0 && !live_rows_.empty(); --count) {
        live_.erase(encode_row_pk(table, recent_row(0)));
        pop_record();
        rows_.pop_back();
        --row_writes_;
    }
}

void TableOverlay::reserve(std::size_t count) {
    // Grown geometrically: batch after batch stays linear.
    const std::size_t rows = live_rows_.size() + count;
    if (rows > live_rows_.capacity()) live_rows_.reserve(std::max(rows, 2 * live_rows_.capacity()));
    if (!row_ids_.empty() && rows > row_ids_.capacity()) row_ids_.reserve(std::max(rows, 2 * row_ids_.capacity()));
    rows_.reserve(count);
    live_.reserve(count);
}

void TableOverlay::update(const std::string& old_key, std::string pk, KitRow row) {
    remove(old_key);
    insert(std::move(pk), std::move(row));
}

void TableOverlay::remove(const std::string& key) {
    ++row_writes_;
    drop_appended(key);
    if (!truncated_) removed_.insert(key);
}

void TableOverlay::truncate() {
    truncated_ = true;
    removed_.clear();
    live_rows_.clear();
    row_ids_.clear();
    rows_.clear();
    live_.clear();
}

std::vector<KitRow> TableOverlay::over(std::vector<KitRow> engine_rows, const Table& table) const {
    std::vector<KitRow> out;
    if (!truncated_) {
        out.reserve(engine_rows.size() + live_.size());
        for (KitRow& row : engine_rows) {
            if (!removed_.contains(encode_row_pk(table, row.values))) out.push_back(std::move(row));
        }
    }
    for (std::size_t i = 0; i < live_rows_.size(); ++i) {
        if (live_rows_[i]) out.push_back(KitRow{rows_.at(i), row_id_at(i)});
    }
    return out;
}

std::optional<KitRow> TableOverlay::staged_row(const std::string& pk) const {
    const auto found = live_.find(pk);
    if (!found) return std::nullopt;
    return KitRow{rows_.at(*found), row_id_at(*found)};
}

}  // namespace rerazuder::kit
