#include "core/src/run_lookup/run_lookup_directory.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// The overflow is merged once it holds this many rows and a quarter of the
// flat part's, so each merge is paid for by the changes that filled it.
constexpr std::size_t kOverflowMergeFloor = 4096;

// Before the first locator it outranks, so equal locators keep their order.
template <class It>
It insertion_point(It first, It last, const RunLocator& locator) {
    return std::find_if(first, last, [&](const RunLocator& existing) { return locator_outranks(locator, existing); });
}

}  // namespace

Result<RunLookupDirectory> RunLookupDirectory::build_from_runs(std::span<const platform::uint128> runs,
                                                               const RunEnvelopeReader& read_envelopes) {
    RunLookupDirectory directory;
    for (const platform::uint128 run_id : runs) {
        auto envelopes = read_envelopes(run_id);
        if (!envelopes) return fail(std::move(envelopes.error()));
        if (auto added = directory.add_locators(run_id, *envelopes); !added) return fail(std::move(added.error()));
    }
    directory.merge_overflow(true);
    return directory;
}

Result<void> RunLookupDirectory::add_locators(platform::uint128 run_id, const RowVersionEnvelopes& envelopes) {
    for (const RowVersionEnvelopes::Stretch& stretch : envelopes) {
        if (auto reason = check_version_envelope(stretch.envelope)) {
            return fail(Error::invalid_argument(
                fmt::format("run-lookup builder emitted invalid locator metadata: {}", name(*reason))));
        }
        RunLocator locator;
        static_cast<VersionEnvelope&>(locator) = stretch.envelope;
        locator.run_id = run_id;
        insert_locator_rows(stretch.first, stretch.rows, locator);
    }
    return {};
}

void RunLookupDirectory::insert_locator_rows(uint64_t first, uint64_t rows, const RunLocator& locator) {
    for (uint64_t i = 0; i < rows; ++i) {
        const uint64_t row_id = first + i;
        const bool past_every_row = overflow_.empty() && (!tail_row_ || row_id > *tail_row_);
        insert_locator(row_id, locator);
        if (past_every_row && i + 1 < rows) {
            // The row is the tail now, its list the locator alone, and the
            // rows after it are past every row too: they share that list.
            append_rows_with_tail_list(row_id + 1, rows - (i + 1));
            return;
        }
    }
}

Result<void> RunLookupDirectory::add_run(platform::uint128 run_id, const RowVersionEnvelopes& envelopes) {
    if (auto added = add_locators(run_id, envelopes); !added) return added;
    merge_overflow(true);
    return {};
}

void RunLookupDirectory::insert_locator(uint64_t row_id, const RunLocator& locator) {
    if (overflow_.empty() || !overflow_.contains(row_id)) {
        if (at_flat_end(row_id)) {
            if (!tail_row_ || row_id > *tail_row_) append_flat_row(row_id);
            tail_.insert(insertion_point(tail_.begin(), tail_.end(), locator), locator);
            tail_list_.reset();
            return;
        }
    }
    std::vector<RunLocator>& list = overflow_list(row_id);
    list.insert(insertion_point(list.begin(), list.end(), locator), locator);
    merge_overflow(false);
}

void RunLookupDirectory::assign_locators(uint64_t row_id, std::span<const RunLocator> locators) {
    if (overflow_.empty() || !overflow_.contains(row_id)) {
        if (at_flat_end(row_id)) {
            if (!tail_row_ || row_id > *tail_row_) {
                if (tail_row_ && std::equal(tail_.begin(), tail_.end(), locators.begin(), locators.end())) {
                    // The row shares the last row's list (the rows of one
                    // commit): the list is interned once, the tail kept.
                    append_rows_with_tail_list(row_id, 1);
                    return;
                }
                append_flat_row(row_id);
            }
            tail_.assign(locators.begin(), locators.end());
            tail_list_.reset();
            return;
        }
    }
    overflow_[row_id].assign(locators.begin(), locators.end());
    merge_overflow(false);
}

bool RunLookupDirectory::append_row_sharing_tail(uint64_t row_id, uint64_t rows) {
    if (!overflow_.empty() || !tail_row_ || row_id <= *tail_row_ || rows == 0) return false;
    append_rows_with_tail_list(row_id, rows);
    return true;
}

void RunLookupDirectory::append_rows_with_tail_list(uint64_t row_id, uint64_t rows) {
    if (!tail_list_) tail_list_ = intern_list(tail_);
    push_span_rows(*tail_row_, 1, *tail_list_);
    push_span_rows(row_id, rows - 1, *tail_list_);
    tail_row_ = row_id + (rows - 1);
    flat_rows_ += rows;
}

void RunLookupDirectory::push_span_rows(uint64_t row_id, uint64_t rows, uint32_t list) {
    constexpr uint64_t kMostSpanRows = std::numeric_limits<uint32_t>::max();
    while (rows > 0) {
        if (!spans_.empty()) {
            FlatSpan& last = spans_.back();
            if (last.list == list && row_id - last.first == last.rows && last.rows < kMostSpanRows) {
                const uint64_t joined = std::min(rows, kMostSpanRows - last.rows);
                last.rows += static_cast<uint32_t>(joined);
                row_id += joined;
                rows -= joined;
                continue;
            }
        }
        spans_.push_back({row_id, 0, list});
    }
}

std::optional<std::span<const RunLocator>> RunLookupDirectory::lookup(uint64_t row_id) const {
    if (!overflow_.empty()) {
        if (auto it = overflow_.find(row_id); it != overflow_.end()) return std::span<const RunLocator>(it->second);
    }
    return flat_list(row_id);
}

LookupEntries RunLookupDirectory::entries() const {
    LookupEntries out;
    for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) {
        out.emplace_hint(out.end(), row_id, std::vector<RunLocator>(locators.begin(), locators.end()));
    });
    return out;
}

template <class Visit>
void RunLookupDirectory::for_each_flat_row(Visit&& visit) const {
    for (const FlatSpan& span : spans_) {
        const std::span<const RunLocator> list = distinct_list(span.list);
        for (uint64_t row = 0; row < span.rows; ++row) visit(span.first + row, list);
    }
    if (tail_row_) visit(*tail_row_, std::span<const RunLocator>(tail_));
}

void RunLookupDirectory::for_each_row(
    const std::function<void(uint64_t, std::span<const RunLocator>)>& visit) const {
    auto extra = overflow_.begin();
    for_each_flat_row([&](uint64_t row_id, std::span<const RunLocator> list) {
        for (; extra != overflow_.end() && extra->first <= row_id; ++extra) visit(extra->first, extra->second);
        // A row the overflow holds was just visited from there.
        if (extra != overflow_.begin() && std::prev(extra)->first == row_id) return;
        visit(row_id, list);
    });
    for (; extra != overflow_.end(); ++extra) visit(extra->first, extra->second);
}

std::optional<std::span<const RunLocator>> RunLookupDirectory::flat_list(uint64_t row_id) const {
    if (tail_row_ && row_id == *tail_row_) return std::span<const RunLocator>(tail_);
    // The last span starting at or before the row.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), row_id,
                               [](uint64_t row, const FlatSpan& span) { return row < span.first; });
    if (it == spans_.begin()) return std::nullopt;
    --it;
    if (row_id - it->first >= it->rows) return std::nullopt;
    return distinct_list(it->list);
}

std::span<const RunLocator> RunLookupDirectory::distinct_list(uint32_t list) const {
    const std::size_t first = list == 0 ? 0 : list_ends_[list - 1];
    return std::span<const RunLocator>(lists_).subspan(first, list_ends_[list] - first);
}

void RunLookupDirectory::append_flat_row(uint64_t row_id) {
    if (tail_row_) {
        push_span_rows(*tail_row_, 1, tail_list_ ? *tail_list_ : intern_list(tail_));
        tail_.clear();
        tail_list_.reset();
    }
    tail_row_ = row_id;
    ++flat_rows_;
}

uint32_t RunLookupDirectory::intern_list(std::span<const RunLocator> list) {
    if (!list_ends_.empty()) {
        const auto last = static_cast<uint32_t>(list_ends_.size() - 1);
        const std::span<const RunLocator> previous = distinct_list(last);
        if (std::equal(previous.begin(), previous.end(), list.begin(), list.end())) return last;
    }
    if (list_ends_.size() >= std::numeric_limits<uint32_t>::max()) {
        platform::invariant_failed("run-lookup directory holds more distinct lists than it can number");
    }
    lists_.insert(lists_.end(), list.begin(), list.end());
    list_ends_.push_back(lists_.size());
    return static_cast<uint32_t>(list_ends_.size() - 1);
}

std::vector<RunLocator>& RunLookupDirectory::overflow_list(uint64_t row_id) {
    auto [it, fresh] = overflow_.try_emplace(row_id);
    if (fresh) {
        if (const std::optional<std::span<const RunLocator>> listed = flat_list(row_id)) {
            it->second.assign(listed->begin(), listed->end());
        }
    }
    return it->second;
}

void RunLookupDirectory::merge_overflow(bool force) {
    if (overflow_.empty()) return;
    if (!force && (overflow_.size() < kOverflowMergeFloor || overflow_.size() * 4 < flat_rows_)) return;
    RunLookupDirectory merged;
    merged.fingerprint_ = fingerprint_;
    for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) {
        merged.assign_locators(row_id, locators);
    });
    *this = std::move(merged);
}

void RunLookupDirectory::append_rows_of(RunLookupDirectory later) {
    const std::optional<uint64_t> later_first =
        later.spans_.empty() ? later.tail_row_ : std::optional<uint64_t>(later.spans_.front().first);
    const bool follows = later.overflow_.empty() && overflow_.empty() &&
                         (!tail_row_ || !later_first || *later_first > *tail_row_);
    if (!follows) {
        later.for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) { assign_locators(row_id, locators); });
        return;
    }
    if (!later.tail_row_) return;
    if (!tail_row_) {
        later.fingerprint_ = fingerprint_;
        *this = std::move(later);
        return;
    }
    // The last row here gets a list of its own, as a following row gives it.
    push_span_rows(*tail_row_, 1, tail_list_ ? *tail_list_ : intern_list(tail_));
    const auto list_offset = static_cast<uint64_t>(list_ends_.size());
    if (list_offset + later.list_ends_.size() >= std::numeric_limits<uint32_t>::max()) {
        platform::invariant_failed("run-lookup directory holds more distinct lists than it can number");
    }
    const std::size_t locator_offset = lists_.size();
    lists_.insert(lists_.end(), later.lists_.begin(), later.lists_.end());
    list_ends_.reserve(list_ends_.size() + later.list_ends_.size());
    for (const std::size_t end : later.list_ends_) list_ends_.push_back(end + locator_offset);
    spans_.reserve(spans_.size() + later.spans_.size());
    for (const FlatSpan& span : later.spans_) {
        spans_.push_back({span.first, span.rows, static_cast<uint32_t>(span.list + list_offset)});
    }
    flat_rows_ += later.flat_rows_;
    tail_row_ = later.tail_row_;
    tail_ = std::move(later.tail_);
    tail_list_.reset();
    if (later.tail_list_) tail_list_ = static_cast<uint32_t>(*later.tail_list_ + list_offset);
}

}  // namespace rerazuder::core
