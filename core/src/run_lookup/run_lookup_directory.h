#pragma once

// The row-id-to-run directory of one table: for each row id, the runs that
// hold versions of it, newest first. It is valid only for the run set whose
// fingerprint it carries; on disk it is a set of shard files in `_runs`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/run_lookup/row_version_envelopes.h"
#include "core/src/run_lookup/run_locator.h"
#include "core/src/run_lookup/shard_result.h"

namespace rerazuder::core {

// Opens one run, reads its rows' envelopes and closes it again.
using RunEnvelopeReader = std::function<Result<RowVersionEnvelopes>(platform::uint128 run_id)>;

// A directory's rows as one list per row id: the form checks compare.
using LookupEntries = std::map<uint64_t, std::vector<RunLocator>>;

// The shard budget the table maintenance step asks for.
inline constexpr uint64_t kRunLookupShardBudget = 16'777'216;

// Rows are kept flat, as spans a load or a build fills in row-id order:
// each span is a stretch of consecutive row ids that share one of the
// distinct lists. Neighbouring rows written by the same commits share one
// list, so a table of millions of rows loaded in a few commits keeps a few
// spans and lists, not an entry per row. The last row and its list stay
// apart until another row follows it, so that a build can still add to it.
// A row changed out of that order goes to a small overflow that shadows the
// flat part until the next merge; the builds and the load merge before they
// return, so a published directory answers from the flat part alone.
class RunLookupDirectory {
public:
    // Reads the runs one at a time, in order. A reader error is returned
    // unchanged; an invalid envelope fails the whole build with InvalidArgument.
    static Result<RunLookupDirectory> build_from_runs(std::span<const platform::uint128> runs,
                                                      const RunEnvelopeReader& read_envelopes);

    // Reads a complete shard set written for `expected_fingerprint`. Any bad,
    // foreign or missing shard fails the whole load.
    static ShardResult<RunLookupDirectory> load_shards(const DurableDir& runs_dir,
                                                       uint64_t expected_fingerprint);
    // The same from `listing`, the names in `runs_dir` as its caller listed
    // them just before (any names: the shards are picked from them), so the
    // directory is not listed again.
    static ShardResult<RunLookupDirectory> load_shards(const DurableDir& runs_dir, std::vector<std::string> listing,
                                                       uint64_t expected_fingerprint);

    const std::optional<uint64_t>& fingerprint() const { return fingerprint_; }
    void set_fingerprint(uint64_t fingerprint) { fingerprint_ = fingerprint; }

    // Puts the locator before the first one of the row's it outranks, so
    // equal locators keep the order they came in.
    void insert_locator(uint64_t row_id, const RunLocator& locator);
    // insert_locator for rows first .. first + rows - 1, those past every
    // row held (with nothing out of order) given `locator` alone at once.
    void insert_locator_rows(uint64_t first, uint64_t rows, const RunLocator& locator);
    // Replaces the row's list with `locators` as given (an empty list too).
    void assign_locators(uint64_t row_id, std::span<const RunLocator> locators);
    // assign_locators with the last row's list, for rows row_id ..
    // row_id + rows - 1 after every row held, when nothing is held out of
    // order (so the last list assigned is the last row's); false, and
    // nothing changed, otherwise. `rows` is at least one, and the last row
    // id no more than the largest.
    bool append_row_sharing_tail(uint64_t row_id, uint64_t rows = 1);
    // The run read last by a build: its locators added as build_from_runs
    // adds them, then merged into the flat part. InvalidArgument for an
    // invalid envelope, with the directory then not to be used.
    Result<void> add_run(platform::uint128 run_id, const RowVersionEnvelopes& envelopes);

    // The runs holding versions of the row, newest first; nothing for a row
    // the directory does not list. Valid until the directory next changes.
    std::optional<std::span<const RunLocator>> lookup(uint64_t row_id) const;

    // Every row's list in row-id order: a copy, for checks rather than reads.
    LookupEntries entries() const;

    // Replaces the shard set in `runs_dir` with this directory's shards.
    ShardResult<void> checkpoint(const DurableDir& runs_dir, uint64_t shard_budget) const;

private:
    // The run's locators inserted, the overflow not forced into the flat part.
    Result<void> add_locators(platform::uint128 run_id, const RowVersionEnvelopes& envelopes);
    // Calls `visit(row_id, locators)` for every row, in row-id order.
    void for_each_row(const std::function<void(uint64_t, std::span<const RunLocator>)>& visit) const;
    // Calls `visit(row_id, locators)` for every flat row, in row-id order.
    template <class Visit>
    void for_each_flat_row(Visit&& visit) const;
    // The row's flat list, or none.
    std::optional<std::span<const RunLocator>> flat_list(uint64_t row_id) const;
    // Whether the row may be appended to, or is the last of, the flat part.
    bool at_flat_end(uint64_t row_id) const { return !tail_row_ || row_id >= *tail_row_; }
    // Starts a flat row after the last one, whose list is then shared.
    void append_flat_row(uint64_t row_id);
    // Rows after the last one with the last row's list, which stays the tail.
    void append_rows_with_tail_list(uint64_t row_id, uint64_t rows);
    // Rows row_id .. row_id + rows - 1, just past every span, given distinct
    // list `list`.
    void push_span_rows(uint64_t row_id, uint64_t rows, uint32_t list);
    // The last distinct list when it equals `list`, else `list` added as a
    // new one: rows of one commit lie side by side, so the last list is the
    // one a row shares.
    uint32_t intern_list(std::span<const RunLocator> list);
    std::span<const RunLocator> distinct_list(uint32_t list) const;
    // The overflow list of the row, started from its flat list if it has one.
    std::vector<RunLocator>& overflow_list(uint64_t row_id);
    // Folds the overflow into the flat part once it has grown large enough
    // (always when `force`), so that changes out of order stay amortised.
    void merge_overflow(bool force);
    // Every row of `later` (one shard's, decoded on its own) assigned here
    // in row-id order, as decoding that shard into this directory would;
    // its flat part is appended whole when it starts past this one's rows.
    void append_rows_of(RunLookupDirectory later);

    // Rows first..first+rows-1 have distinct list `list`.
    struct FlatSpan {
        uint64_t first = 0;
        uint32_t rows = 0;
        uint32_t list = 0;
    };

    std::optional<uint64_t> fingerprint_;
    // Ascending and apart, every row before tail_row_, the last flat row,
    // whose list is tail_; there is a tail row whenever there is a span.
    std::vector<FlatSpan> spans_;
    std::optional<uint64_t> tail_row_;
    // The spans' rows and the tail row.
    std::size_t flat_rows_ = 0;
    std::vector<RunLocator> tail_;
    // A distinct list equal to tail_, when one is known.
    std::optional<uint32_t> tail_list_;
    // Distinct list j is lists_[j == 0 ? 0 : list_ends_[j-1], list_ends_[j]).
    std::vector<RunLocator> lists_;
    std::vector<std::size_t> list_ends_;
    // A row here has its whole list here; any flat list of it is stale.
    std::map<uint64_t, std::vector<RunLocator>> overflow_;
};

}  // namespace rerazuder::core
