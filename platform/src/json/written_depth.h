#pragma once

// How many levels of arrays and objects a record opens once written, measured
// from the record itself (its description, or its hand-written walker)
// before anything is written, so that nothing is saved that its reader
// refuses for nesting too deeply. A record held in memory can be nested far
// deeper than the call stack allows, so no walk recurses more than `limit`
// levels below where it started:
//
// - a stop walk (Past::stop) descends no further once past the limit: the
//   deepest level then only says the record is too deep;
// - a measured walk (Past::measured) keeps each recursive node it meets past
//   the limit and measures it afterwards from a fresh start, so the deepest
//   level is exact (for messages that quote it) while each walk stays within
//   the limit.
//
// Walkers call open(level) for each array or object they write (a record's
// own outermost one stands at above + 1), reach(level) for a piece measured
// whole, and enter(node, above) before each node of a recursive record.
//
// The reader also refuses text that is not UTF-8, and a record may hold a
// piece whose form it cannot read back (a literal that is not finite): a
// walk notes the first such piece it meets (text(), refuse()), for a
// caller whose record writes pieces its writer does not check.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/src/binary_codec.h"

#include "platform/src/json/json_reader.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

class WrittenDepth {
public:
    enum class Past : std::uint8_t { stop, measured };

    explicit WrittenDepth(Past past = Past::stop, std::size_t limit = max_json_nesting)
        : limit_(limit), past_(past) {}
    WrittenDepth(const WrittenDepth&) = delete;
    WrittenDepth& operator=(const WrittenDepth&) = delete;

    // An array or object opened at `level`: whether to measure inside it.
    // A stop walk answers false past the limit; a measured walk descends
    // (fixed parts are shallow; recursive ones are bounded by enter()).
    bool open(std::size_t level) {
        reach(level);
        return past_ == Past::measured || level - base_ <= limit_;
    }
    // A piece whose levels reach `level`.
    void reach(std::size_t level) {
        if (level > deepest_) deepest_ = level;
    }
    // A JSON value written inside `above` open levels, walked without
    // recursion (and no further than past the limit in a stop walk).
    void reach_value(const JsonValue& value, std::size_t above) {
        const std::size_t room = past_ == Past::stop && limit_ >= above ? limit_ - above : SIZE_MAX;
        reach(above + nesting_depth(value, room));
    }

    // Whether to measure recursive `node`, standing inside `above` open
    // levels, now. Once the walk stands more than the limit below where it
    // started, a stop walk leaves it (an ancestor is already past the
    // limit) and a measured walk keeps it for measure(*this, node, above).
    template <class T, void (*Measure)(WrittenDepth&, const T&, std::size_t)>
    bool enter(const T& node, std::size_t above) {
        if (above - base_ <= limit_) return true;
        if (past_ == Past::measured) {
            kept_.push_back(Kept{&node, [](WrittenDepth& depth, const void* kept, std::size_t at) {
                                     Measure(depth, *static_cast<const T*>(kept), at);
                                 },
                                 above});
        }
        return false;
    }

    // A string the record writes: noted when it is not UTF-8.
    void text(std::string_view value) {
        if (unreadable_) return;
        if (auto invalid = describe_invalid_utf8(as_byte_span(value))) {
            unreadable_ = "text is not valid UTF-8 (" + *invalid + ")";
        }
    }
    // A piece the reader cannot read back, as its reason.
    void refuse(std::string reason) {
        if (!unreadable_) unreadable_ = std::move(reason);
    }
    // The first piece noted by text() or refuse().
    const std::optional<std::string>& unreadable() const { return unreadable_; }

    // The deepest level, once every kept node is measured.
    std::size_t deepest() {
        while (!kept_.empty()) {
            const Kept next = kept_.back();
            kept_.pop_back();
            base_ = next.above;
            next.measure(*this, next.node, next.above);
        }
        return deepest_;
    }
    bool past_limit() { return deepest() > limit_; }
    std::size_t limit() const { return limit_; }

private:
    struct Kept {
        const void* node;
        void (*measure)(WrittenDepth&, const void*, std::size_t);
        std::size_t above;
    };

    std::size_t limit_;
    Past past_;
    std::size_t deepest_ = 0;
    // The level the current walk started from.
    std::size_t base_ = 0;
    std::vector<Kept> kept_;
    std::optional<std::string> unreadable_;
};

}  // namespace rerazuder::platform::json
