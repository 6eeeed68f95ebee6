#include "kit/src/txn/row_overlay.h"

#include <algorithm>

namespace rerazuder::kit {

void TableOverlay::drop_appended(const std::string& pk) {
    const auto found = live_.find(pk);
    if (!found) return;
    appended_[*found].live = false;
    live_.erase(pk);
}

void TableOverlay::insert(std::string pk, KitRow row) {
    ++row_writes_;
    drop_appended(pk);
    if (!truncated_) removed_.insert(pk);
    live_.assign(std::move(pk), appended_.size());
    appended_.push_back({row.row_id, true});
    rows_.push_back(std::move(row.values));
}

void TableOverlay::insert_new(KeyText&& pk, const platform::json::JsonObject& values,
                              PackedRows::NamesKey names) {
    ++row_writes_;
    live_.add_absent(std::move(pk), appended_.size());
    appended_.push_back({0, true});
    rows_.push_back(values, names);
}

void TableOverlay::withdraw_new(std::size_t count, const Table& table) {
    for (; count > 0 && !appended_.empty(); --count) {
        live_.erase(encode_row_pk(table, recent_row(0)));
        appended_.pop_back();
        rows_.pop_back();
        --row_writes_;
    }
}

void TableOverlay::reserve(std::size_t count) {
    // Grown geometrically: batch after batch stays linear.
    const std::size_t rows = appended_.size() + count;
    if (rows > appended_.capacity()) appended_.reserve(std::max(rows, 2 * appended_.capacity()));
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
    appended_.clear();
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
    for (std::size_t i = 0; i < appended_.size(); ++i) {
        if (appended_[i].live) out.push_back(KitRow{rows_.at(i), appended_[i].row_id});
    }
    return out;
}

std::optional<KitRow> TableOverlay::staged_row(const std::string& pk) const {
    const auto found = live_.find(pk);
    if (!found) return std::nullopt;
    return KitRow{rows_.at(*found), appended_[*found].row_id};
}

}  // namespace rerazuder::kit
