#pragma once

// Plans shared by statement texts that differ only in their literals. A
// text is split into its shape and literals; a plan made for one text of a
// shape serves another when the literals whose values the binder read are
// spelled alike in both (they are part of the key) and every other literal
// went into the plan as it was written: the plan is given the new values in
// its parameters, its pushed-down conditions and its IR, and every pushed
// conjunct holding one is classified again with its new value (a class that
// changes sends the text to be planned afresh).
//
// Before a plan is shared, the same text with other values in those
// literals is planned too; the plan is shared only when that plan equals
// this one given the other values (nothing derived from a value was baked
// into the plan elsewhere). At most `capacity` shapes and plans are kept.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "query/src/binder/literal_inspection.h"
#include "query/src/parser/literal_slots.h"
#include "query/src/records/query_error.h"
#include "query/src/translate/translation.h"

namespace rerazuder::query::plan {

// Plans `text` afresh.
using LiteralReplanner = std::function<QueryResult<translate::Translation>(std::string_view text)>;

class LiteralPlans {
public:
    explicit LiteralPlans(std::size_t capacity = 1024) : capacity_(capacity) {}

    // The new values of a text's free literals, each under its origin in
    // the shared plan's text, ascending by origin (the literals' order in
    // the text).
    using Values = std::vector<std::pair<std::uint32_t, Value>>;
    static const Value* value_at(const Values& values, std::uint32_t origin);
    // The shared plan a text of `shape` takes: which one (its key, and a
    // serial no other plan learned under that key ever has) and the text's
    // values, checked as find() checks them.
    struct Match {
        std::string key;
        std::uint64_t serial = 0;
        Values values;
    };
    // Whether a text of `shape` takes a shared plan; when it does, `into`
    // is its match, written over what `into` held (its storage kept, so a
    // caller matching text after text allocates nothing for it).
    bool match(const sql::LiteralShape& shape, Match& into) const;
    // The shared plan of `match` given its values; nothing when it went.
    std::optional<translate::Translation> with_values(const Match& match) const;

    // The translation of the text `shape` was taken from, made from an
    // earlier plan of its shape; nothing when none serves it.
    std::optional<translate::Translation> find(const sql::LiteralShape& shape) const;

    // Learns from `planned`, the fresh translation of `text` (whose shape is
    // `shape`) made under `inspection`; `replan` plans the text with other
    // literal values.
    void learn(std::string_view text, const sql::LiteralShape& shape, const translate::Translation& planned,
               const binder::LiteralInspection& inspection, const LiteralReplanner& replan);

    void clear();
    std::size_t size() const;

private:
    struct Slot {
        std::size_t index = 0;    // among the text's literals
        std::uint32_t origin = 0;  // in the planned text
        DataType type;
        bool negated = false;  // folded with the unary minus written before it
    };
    struct Shared {
        translate::Translation translation;
        std::vector<Slot> slots;
        std::vector<binder::ClassifiedConjunct> classified;
        std::uint64_t serial = 0;
        // The classified conjuncts, given each matched text's values in
        // place to be classified again (under mu_): no copy per text.
        mutable std::vector<Expr> judged;
    };

    static void key_of(const sql::LiteralShape& shape, const std::vector<bool>& free, std::string& key);

    std::size_t capacity_;
    mutable std::mutex mu_;
    // Shape to which of its literals are free (empty: none).
    std::unordered_map<std::string, std::vector<bool>> shapes_;
    std::unordered_map<std::string, Shared> shared_;
    std::uint64_t last_serial_ = 0;
};

}  // namespace rerazuder::query::plan
