#include "core/src/run_lookup/run_lookup_directory.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "platform/src/invariant.h"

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

template <class Vector>
void reserve_at_least(Vector& v, std::size_t wanted) {
    if (wanted > v.capacity()) v.reserve(std::max(wanted, 2 * v.capacity()));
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
    reserve_more(envelopes.size());
    for (const auto& [row_id, envelope] : envelopes) {
        if (auto reason = check_version_envelope(envelope)) {
            return fail(Error::invalid_argument(
                fmt::format("run-lookup builder emitted invalid locator metadata: {}", name(*reason))));
        }
        RunLocator locator;
        static_cast<VersionEnvelope&>(locator) = envelope;
        locator.run_id = run_id;
        insert_locator(row_id, locator);
    }
    return {};
}

Result<void> RunLookupDirectory::add_run(platform::uint128 run_id, const RowVersionEnvelopes& envelopes) {
    if (auto added = add_locators(run_id, envelopes); !added) return added;
    merge_overflow(true);
    return {};
}

void RunLookupDirectory::insert_locator(uint64_t row_id, const RunLocator& locator) {
    if (overflow_.empty() || !overflow_.contains(row_id)) {
        if (at_flat_end(row_id)) {
            if (row_ids_.empty() || row_id > row_ids_.back()) append_flat_row(row_id);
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
            if (row_ids_.empty() || row_id > row_ids_.back()) {
                if (!row_ids_.empty() && std::equal(tail_.begin(), tail_.end(), locators.begin(), locators.end())) {
                    // The row shares the last row's list (the rows of one
                    // commit): the list is interned once, the tail kept.
                    if (!tail_list_) tail_list_ = intern_list(tail_);
                    list_of_row_.push_back(*tail_list_);
                    row_ids_.push_back(row_id);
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

bool RunLookupDirectory::append_row_sharing_tail(uint64_t row_id) {
    if (!overflow_.empty() || row_ids_.empty() || row_id <= row_ids_.back()) return false;
    if (!tail_list_) tail_list_ = intern_list(tail_);
    list_of_row_.push_back(*tail_list_);
    row_ids_.push_back(row_id);
    return true;
}

void RunLookupDirectory::reserve_more(std::size_t rows) {
    reserve_at_least(row_ids_, row_ids_.size() + rows);
    reserve_at_least(list_of_row_, list_of_row_.size() + rows);
}

std::optional<std::span<const RunLocator>> RunLookupDirectory::lookup(uint64_t row_id) const {
    if (!overflow_.empty()) {
        if (auto it = overflow_.find(row_id); it != overflow_.end()) return std::span<const RunLocator>(it->second);
    }
    const std::optional<std::size_t> index = flat_index(row_id);
    if (!index) return std::nullopt;
    return flat_list(*index);
}

LookupEntries RunLookupDirectory::entries() const {
    LookupEntries out;
    for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) {
        out.emplace_hint(out.end(), row_id, std::vector<RunLocator>(locators.begin(), locators.end()));
    });
    return out;
}

void RunLookupDirectory::for_each_row(
    const std::function<void(uint64_t, std::span<const RunLocator>)>& visit) const {
    auto extra = overflow_.begin();
    for (std::size_t i = 0; i < row_ids_.size(); ++i) {
        for (; extra != overflow_.end() && extra->first <= row_ids_[i]; ++extra) visit(extra->first, extra->second);
        // A row the overflow holds was just visited from there.
        if (extra != overflow_.begin() && std::prev(extra)->first == row_ids_[i]) continue;
        visit(row_ids_[i], flat_list(i));
    }
    for (; extra != overflow_.end(); ++extra) visit(extra->first, extra->second);
}

std::span<const RunLocator> RunLookupDirectory::flat_list(std::size_t index) const {
    if (index + 1 == row_ids_.size()) return tail_;
    return distinct_list(list_of_row_[index]);
}

std::span<const RunLocator> RunLookupDirectory::distinct_list(uint32_t list) const {
    const std::size_t first = list == 0 ? 0 : list_ends_[list - 1];
    return std::span<const RunLocator>(lists_).subspan(first, list_ends_[list] - first);
}

std::optional<std::size_t> RunLookupDirectory::flat_index(uint64_t row_id) const {
    const auto it = std::lower_bound(row_ids_.begin(), row_ids_.end(), row_id);
    if (it == row_ids_.end() || *it != row_id) return std::nullopt;
    return static_cast<std::size_t>(it - row_ids_.begin());
}

void RunLookupDirectory::append_flat_row(uint64_t row_id) {
    if (!row_ids_.empty()) {
        list_of_row_.push_back(tail_list_ ? *tail_list_ : intern_list(tail_));
        tail_.clear();
        tail_list_.reset();
    }
    row_ids_.push_back(row_id);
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
        if (const std::optional<std::size_t> index = flat_index(row_id)) {
            const std::span<const RunLocator> listed = flat_list(*index);
            it->second.assign(listed.begin(), listed.end());
        }
    }
    return it->second;
}

void RunLookupDirectory::merge_overflow(bool force) {
    if (overflow_.empty()) return;
    if (!force && (overflow_.size() < kOverflowMergeFloor || overflow_.size() * 4 < row_ids_.size())) return;
    RunLookupDirectory merged;
    merged.fingerprint_ = fingerprint_;
    merged.reserve_more(row_ids_.size() + overflow_.size());
    for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) {
        merged.append_flat_row(row_id);
        merged.tail_.assign(locators.begin(), locators.end());
    });
    *this = std::move(merged);
}

void RunLookupDirectory::append_rows_of(RunLookupDirectory later) {
    const bool follows = later.overflow_.empty() && overflow_.empty() &&
                         (row_ids_.empty() || later.row_ids_.empty() || later.row_ids_.front() > row_ids_.back());
    if (!follows) {
        later.for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) { assign_locators(row_id, locators); });
        return;
    }
    if (later.row_ids_.empty()) return;
    if (row_ids_.empty()) {
        later.fingerprint_ = fingerprint_;
        *this = std::move(later);
        return;
    }
    // The last row here gets a list of its own, as a following row gives it.
    list_of_row_.push_back(tail_list_ ? *tail_list_ : intern_list(tail_));
    const auto list_offset = static_cast<uint64_t>(list_ends_.size());
    if (list_offset + later.list_ends_.size() >= std::numeric_limits<uint32_t>::max()) {
        platform::invariant_failed("run-lookup directory holds more distinct lists than it can number");
    }
    const std::size_t locator_offset = lists_.size();
    lists_.insert(lists_.end(), later.lists_.begin(), later.lists_.end());
    list_ends_.reserve(list_ends_.size() + later.list_ends_.size());
    for (const std::size_t end : later.list_ends_) list_ends_.push_back(end + locator_offset);
    row_ids_.insert(row_ids_.end(), later.row_ids_.begin(), later.row_ids_.end());
    list_of_row_.reserve(list_of_row_.size() + later.list_of_row_.size());
    for (const uint32_t list : later.list_of_row_) list_of_row_.push_back(static_cast<uint32_t>(list + list_offset));
    tail_ = std::move(later.tail_);
    tail_list_.reset();
    if (later.tail_list_) tail_list_ = static_cast<uint32_t>(*later.tail_list_ + list_offset);
}

}  // namespace rerazuder::core
