#include "core/src/database/history_retention.h"

#include <span>

#include <fmt/format.h>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/unicode_text.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {

std::string history_retention_text(std::uint64_t retention, std::uint64_t floor) {
    return fmt::format("{} {}\n", retention, floor);
}

namespace {

Result<HistoryRetentionSetting> parse_history_retention(std::span<const std::uint8_t> bytes, std::uint64_t db_epoch) {
    if (auto invalid = platform::describe_invalid_utf8(bytes)) {
        return fail(Error::other(fmt::format("history retention encoding: {}", *invalid)));
    }
    const auto words =
        split_unicode_whitespace(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (words.empty()) return fail(Error::other("history retention file is empty"));
    auto retention = platform::parse_decimal_u64(words[0]);
    if (!retention) return fail(Error::other(fmt::format("history retention epochs: {}", retention.error())));
    if (words.size() < 2) return fail(Error::other("history retention start is missing"));
    auto floor = platform::parse_decimal_u64(words[1]);
    if (!floor) return fail(Error::other(fmt::format("history retention start: {}", floor.error())));
    if (words.size() > 2 || *floor > db_epoch) {
        return fail(Error::other("history retention file has trailing fields or a future start epoch"));
    }
    return HistoryRetentionSetting{*retention, *floor};
}

}  // namespace

namespace {

// The window stored at `rel` under `dir`.
Result<HistoryRetentionSetting> read_history_retention_at(const DurableDir& dir, std::string_view rel,
                                                          std::uint64_t db_epoch) {
    auto file = open_durable_file_for_read(dir, rel);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return HistoryRetentionSetting{0, db_epoch};
        return fail(Error::io(std::move(file.error())));
    }
    const platform::FileDamage damage{join_path(dir.path, rel), std::nullopt};
    using Refusal = platform::fs::BoundedReadError::Kind;
    auto bytes = platform::fs::read_whole_file_bounded(file->get(), kHistoryRetentionMaxBytes);
    if (!bytes) {
        const platform::fs::BoundedReadError& refusal = bytes.error();
        if (refusal.kind == Refusal::OverLimit) {
            return fail(
                Error::resource_limit_exceeded("history retention bytes", refusal.file_size, kHistoryRetentionMaxBytes)
                    .in_file(damage));
        }
        if (refusal.kind == Refusal::LengthChanged) {
            return fail(Error::other("history retention length changed while reading").in_file(damage));
        }
        return fail(Error::io(platform::IoError(*refusal.io).in_file(damage)));
    }
    auto setting = parse_history_retention(*bytes, db_epoch);
    if (!setting) return fail(std::move(setting.error()).in_file(damage));
    return *setting;
}

}  // namespace

Result<HistoryRetentionSetting> read_history_retention(const DurableDir& root, std::uint64_t db_epoch) {
    return read_history_retention_at(root, kHistoryRetentionPath, db_epoch);
}

Result<HistoryRetentionSetting> read_history_retention(const MetaDir& meta, std::uint64_t db_epoch) {
    return read_history_retention_at(meta.dir, name_in_meta(kHistoryRetentionPath), db_epoch);
}

std::uint64_t history_retention_epochs(const DatabaseCore& core) { return core.epoch_pins()->retention(); }

std::uint64_t earliest_retained_epoch(const DatabaseCore& core) {
    return core.epoch_pins()->earliest_retained(core.data_version());
}

Result<void> set_history_retention(DatabaseCore& core, std::uint64_t retention) {
    std::lock_guard metadata(core.metadata_mutex());
    EpochPins& pins = *core.epoch_pins();
    const std::uint64_t visible = core.data_version();
    const std::uint64_t old_retention = pins.retention();
    const std::uint64_t floor = old_retention != 0 && retention != 0
                                    ? earliest_retained_epoch(visible, old_retention, pins.floor())
                                    : visible;
    const std::string text = history_retention_text(retention, floor);
    bool published = false;
    auto outcome = publish_atomic(core.root(), kHistoryRetentionPath,
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                  published);
    if (published) pins.set_window(retention, floor);
    if (outcome) return {};
    if (!published) return fail(Error::io(std::move(outcome.error())));
    return fail(Error::commit_outcome_unknown(
        visible, fmt::format("history-retention publication was not durable: {}", Error::io(outcome.error()).message())));
}

}  // namespace rerazuder::core
