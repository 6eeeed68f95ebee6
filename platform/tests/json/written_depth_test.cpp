/*
 * Checks how deep WrittenDepth finds the JSON of a value to nest, and which unreadable piece it
 * remembers. A walk passes one WrittenDepth along together with the number of levels already above
 * the value; deepest, past_limit and unreadable are read once the walk returns. Holder is measured
 * through its record form, Chain by a hand-written function that calls itself. A default
 * WrittenDepth stops just past max_json_nesting, while Past::measured carries on to the exact
 * depth.
 */
#include "platform/src/json/written_depth.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/json/json_writer.h"
#include "platform/src/json/record_description.h"
#include "platform/src/json/text_depth.h"

namespace rerazuder::platform::json {
namespace {


struct Leaf {
    int value = 0;
    JsonValue extra;
    friend bool operator==(const Leaf&, const Leaf&) = default;
};
constexpr auto record_form_of(const Leaf*) {
    return record_form<Leaf>({"struct Leaf"}, nullptr, field("value", &Leaf::value),
                             field("extra", &Leaf::extra, PlainRead<JsonValue>{},
                                   [](JsonWriter& out, const JsonValue& extra) { out.value(extra); }));
}

struct Holder {
    std::string name;
    std::vector<std::vector<Leaf>> grid;
    std::optional<Leaf> spare;
};
constexpr auto kHolderForm = record_form<Holder>({"struct Holder"}, nullptr, field("name", &Holder::name),
                                                 field("grid", &Holder::grid),
                                                 field("spare", &Holder::spare).or_none().omitted_when_default());

TEST(WrittenDepthTest, ADescribedRecordMeasuresAsItsWriterWrites) {
    // nested is [[1]], so the last case has four levels: the Holder, the spare Leaf and two
    // arrays. The grid case also has four: Holder, outer array, inner array, Leaf.
    JsonArray nested{JsonValue(JsonArray{JsonValue(1)})};
    const std::vector<Holder> cases = {
        {"flat", {}, std::nullopt},
        {"grid", {{Leaf{1, JsonValue(2)}}, {}}, std::nullopt},
        {"spare", {}, Leaf{3, JsonValue(nested)}},
    };
    for (const Holder& holder : cases) {
        WrittenDepth depth(WrittenDepth::Past::measured);
        kHolderForm.measure(depth, holder, 0);
        EXPECT_EQ(depth.deepest(), text_depth(kHolderForm.text(holder))) << holder.name;
    }
}

// The reader refuses text that is not UTF-8: a description's measure notes
// the first string field it meets that is not, and a walk keeps the first
// piece refused.
TEST(WrittenDepthTest, TheFirstUnreadablePieceIsNoted) {
    WrittenDepth clean;
    kHolderForm.measure(clean, Holder{"fine", {}, std::nullopt}, 0);
    EXPECT_EQ(clean.unreadable(), std::nullopt);

    WrittenDepth depth;
    // 0xff cannot occur in UTF-8; a and b take indexes 0 and 1, so the fault is at index 2.
    kHolderForm.measure(depth, Holder{"ab\xff", {}, std::nullopt}, 0);
    EXPECT_EQ(depth.unreadable(), "text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 2)");
    depth.refuse("a later piece");
    depth.text("\xc3");
    EXPECT_EQ(depth.unreadable(), "text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 2)");

    WrittenDepth refused;
    refused.refuse("not finite");
    refused.text("\xff");
    EXPECT_EQ(refused.unreadable(), "not finite");
}

// A recursive record far deeper than a walk may recurse.
struct Chain {
    std::vector<Chain> next;
};

void measure_json_depth(WrittenDepth& depth, const Chain& chain, std::size_t above) {
    // Either call returning false ends the visit here, before the links are looked at. This
    // function goes to enter as a template argument, with the chain and level it was called for.
    if (!depth.enter<Chain, &measure_json_depth>(chain, above) || !depth.open(above + 1)) return;
    for (const Chain& link : chain.next) measure_json_depth(depth, link, above + 1);
}

Chain chain_of(std::size_t links) {
    Chain chain;
    // Starts at 1 because the empty innermost link already exists: chain_of(3) wraps it twice.
    for (std::size_t i = 1; i < links; ++i) {
        Chain outer;
        outer.next.push_back(std::move(chain));
        chain = std::move(outer);
    }
    return chain;
}

// Unlinks iteratively: the default destructor would recurse once per link.
void dismantle(Chain chain) {
    std::vector<Chain> pending;
    pending.push_back(std::move(chain));
    while (!pending.empty()) {
        Chain last = std::move(pending.back());
        pending.pop_back();
        // Children are moved out before last is destroyed, so its destructor finds no links to
        // follow. The caller has to move the chain in: a copy would recurse as well.
        for (Chain& link : last.next) pending.push_back(std::move(link));
        last.next.clear();
    }
}

TEST(WrittenDepthTest, AStopWalkEndsPastTheLimitAndAMeasuredWalkIsExact) {
    Chain deep = chain_of(200000);
    WrittenDepth stopped;
    measure_json_depth(stopped, deep, 0);
    EXPECT_TRUE(stopped.past_limit());
    EXPECT_EQ(stopped.deepest(), max_json_nesting + 1);

    WrittenDepth measured(WrittenDepth::Past::measured);
    measure_json_depth(measured, deep, 3);
    EXPECT_EQ(measured.deepest(), 200003u);
    // Must run before deep leaves scope. The checks above are EXPECTs, so a failed one still gets
    // here.
    dismantle(std::move(deep));

    for (std::size_t links : {max_json_nesting, max_json_nesting + 1}) {
        WrittenDepth at_limit;
        Chain chain = chain_of(links);
        measure_json_depth(at_limit, chain, 0);
        EXPECT_EQ(at_limit.deepest(), links);
        EXPECT_EQ(at_limit.past_limit(), links > max_json_nesting);
    }
}

TEST(WrittenDepthTest, AJsonValueCountsItsOwnLevels) {
    JsonValue value(JsonArray{JsonValue(JsonArray{})});
    WrittenDepth depth;
    // The value is [[]]: two levels on top of the 5 above it make 7.
    depth.reach_value(value, 5);
    EXPECT_EQ(depth.deepest(), 7u);
}

}  // namespace
}  // namespace rerazuder::platform::json
