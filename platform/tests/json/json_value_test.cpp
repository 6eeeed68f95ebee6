/*
 * Pins down how JSON numbers, values and objects are built, compared and looked up in memory.
 * Numbers are checked for kind, range and equality, and values for the kind each constructor
 * picks. Most of the code is about JsonObject, which must keep members in order of first insertion
 * while find, insert, copies, moves and clear agree at small and large sizes. Shared helpers
 * number the keys and values, so that a wrong or stale member shows up as a wrong number. The last
 * test measures the nesting depth of trees.
 */
#include "platform/src/json/json_value.h"

#include <cmath>
#include <limits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::platform::json {
namespace {

// The sign of the value decides the kind, not the type it came from. That is why 5 from a signed
// and 5 from an unsigned source are equal, and why zero counts as unsigned.
TEST(JsonNumber, IntegersAreUnsignedUnlessNegative) {
    EXPECT_EQ(JsonNumber::from_i64(5).kind(), JsonNumber::Kind::unsigned_int);
    EXPECT_EQ(JsonNumber::from_i64(0).kind(), JsonNumber::Kind::unsigned_int);
    EXPECT_EQ(JsonNumber::from_i64(-1).kind(), JsonNumber::Kind::negative_int);
    EXPECT_EQ(JsonNumber::from_i64(5), JsonNumber::from_u64(5));
    EXPECT_EQ(JsonValue(-3), JsonValue(JsonNumber::from_i64(-3)));
    EXPECT_EQ(JsonValue(7u), JsonValue(JsonNumber::from_u64(7)));
}

TEST(JsonNumber, ConversionsRespectRanges) {
    const auto big = JsonNumber::from_u64(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(big.as_u64(), std::numeric_limits<std::uint64_t>::max());
    // The largest unsigned value is above the signed maximum, and the conversion gives nothing
    // instead of wrapping to -1.
    EXPECT_EQ(big.as_i64(), std::nullopt);
    EXPECT_EQ(JsonNumber::from_i64(-2).as_u64(), std::nullopt);
    EXPECT_EQ(JsonNumber::from_i64(-2).as_i64(), -2);
    // A number made from a double does not convert to an integer even when it is whole.
    EXPECT_EQ(JsonNumber::from_double(1.0)->as_i64(), std::nullopt);
    // 2^64 - 1 has no exact double, so the conversion rounds to the nearest one, 2^64. Unlike the
    // integer conversions, this one may lose precision.
    EXPECT_EQ(big.as_f64(), 18446744073709551616.0);
}

TEST(JsonNumber, IntegerAndFloatAreDistinctAndZerosAreEqual) {
    EXPECT_NE(JsonNumber::from_u64(1), *JsonNumber::from_double(1.0));
    // The two zeros differ in their sign bit, so comparing stored bits would wrongly tell them
    // apart.
    EXPECT_EQ(*JsonNumber::from_double(0.0), *JsonNumber::from_double(-0.0));
}

TEST(JsonValue, NonFiniteDoublesBecomeNull) {
    // from_double refuses a non-finite value with an empty result, whereas the JsonValue
    // constructor below accepts it and becomes null.
    EXPECT_FALSE(JsonNumber::from_double(std::nan("")).has_value());
    EXPECT_TRUE(JsonValue(std::numeric_limits<double>::infinity()).is_null());
    EXPECT_TRUE(JsonValue(-std::numeric_limits<double>::infinity()).is_null());
    EXPECT_TRUE(JsonValue(2.5).is_number());
}

TEST(JsonValue, ConstructorsPickTheIntendedKind) {
    // C++ prefers turning a character pointer into bool over building a string class from it, so
    // without a constructor that takes text directly this literal would become true.
    EXPECT_EQ(JsonValue("text").kind(), JsonKind::string);
    EXPECT_EQ(JsonValue(true).kind(), JsonKind::boolean);
    EXPECT_EQ(JsonValue(nullptr).kind(), JsonKind::null);
    EXPECT_EQ(JsonValue(JsonArray{1, "a"}).kind(), JsonKind::array);
    EXPECT_EQ(JsonValue(JsonObject{}).kind(), JsonKind::object);
}

TEST(JsonObject, RepeatedKeyKeepsFirstPositionWithLaterValue) {
    JsonObject object;
    EXPECT_TRUE(object.insert("b", 1));
    EXPECT_TRUE(object.insert("a", 2));
    // The result tells whether the key was new, not whether the value was stored: this call
    // returns false and still replaces 1 with 3, leaving b:3, a:2.
    EXPECT_FALSE(object.insert("b", 3));
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.member(0).key, "b");
    EXPECT_EQ(object.member(0).value, JsonValue(3));
    EXPECT_EQ(object.member(1).key, "a");
    EXPECT_EQ(*object.find("a"), JsonValue(2));
    EXPECT_EQ(object.find("c"), nullptr);
}

// Objects switch from a linear scan to a hash index as they grow; lookups and
// replacements must agree on both sides of the switch and after copies.
TEST(JsonObject, LargeObjectsFindAndReplaceThroughTheIndex) {
    JsonObject object;
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) object.insert("k" + std::to_string(i), i);
    // Replaces keys 0, 7, 14 and so on. Taking one more off keeps the new value different for key
    // 0 too: it becomes -1, where plain negation would leave 0.
    for (int i = 0; i < count; i += 7) EXPECT_FALSE(object.insert("k" + std::to_string(i), -i - 1));
    const JsonObject copy = object;
    // Must hold before the loop below asks for members by position.
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(copy.member(i).key, "k" + std::to_string(i));
        const JsonValue expected = i % 7 == 0 ? JsonValue(-i - 1) : JsonValue(i);
        ASSERT_NE(copy.find("k" + std::to_string(i)), nullptr);
        EXPECT_EQ(*copy.find("k" + std::to_string(i)), expected);
    }
    EXPECT_EQ(copy.find("k5000"), nullptr);
}

// The value of key k<i>: i, or -i - 1 where every `replaced_every`th
// member was replaced.
JsonValue numbered_value(int i, int replaced_every) {
    // The zero test comes first because a remainder by zero is undefined. With replaced_every 3,
    // member 6 gives -7 and member 5 gives 5; with 0 nothing counts as replaced.
    return replaced_every != 0 && i % replaced_every == 0 ? JsonValue(-i - 1) : JsonValue(i);
}

// Checks `object` holds keys k0..k<count-1> in order, each with its
// numbered value, and nothing else.
void expect_numbered(const JsonObject& object, int count, int replaced_every, const std::string& what) {
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next check. The
    // size check, together with finding each expected key below, rules out extra members.
    ASSERT_EQ(object.size(), static_cast<std::size_t>(count)) << what;
    for (int i = 0; i < count; ++i) {
        const std::string key = "k" + std::to_string(i);
        const JsonValue expected = numbered_value(i, replaced_every);
        EXPECT_EQ(object.member(i).key, key) << what;
        EXPECT_EQ(object.member(i).value, expected) << what;
        const JsonValue* found = object.find(key);
        ASSERT_NE(found, nullptr) << what << " " << key;
        EXPECT_EQ(*found, expected) << what << " " << key;
    }
    // The first key past the end is the likeliest to be found by mistake, for example one left
    // from an earlier state of the object.
    EXPECT_EQ(object.find("k" + std::to_string(count)), nullptr) << what;
    EXPECT_EQ(object.find(""), nullptr) << what;
}

// Sizes on both sides of the switch to an index and of each growth of the
// index; every object is built by insert and by append_new, then repeated
// keys are inserted, and each copy and move must answer as the original.
TEST(JsonObject, MembersStayFoundAcrossIndexGrowthCopiesAndMoves) {
    // A replaced_every of 0 means no repeats, and 1 means that every member is replaced.
    struct Case {
        int count;
        int replaced_every;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 2}, {4, 0}, {5, 3}, {16, 5}, {17, 1}, {32, 4},
                          {33, 7}, {64, 0}, {65, 2}, {129, 3}, {300, 11}};
    for (const Case& c : cases) {
        for (const bool appended : {false, true}) {
            const std::string what = std::to_string(c.count) + (appended ? " appended" : " inserted");
            JsonObject object;
            for (int i = 0; i < c.count; ++i) {
                if (appended) {
                    // append_new gives no answer about repeats, so it is used only with keys known
                    // to be new, as these counted ones are.
                    object.append_new("k" + std::to_string(i), i);
                } else {
                    EXPECT_TRUE(object.insert("k" + std::to_string(i), i)) << what;
                }
            }
            // The zero test also keeps the loop finite, since a step of 0 would never advance. For
            // the case {5, 3} members 0 and 3 become -1 and -4.
            for (int i = 0; c.replaced_every != 0 && i < c.count; i += c.replaced_every) {
                // A false answer for an object built by append_new shows that appended members are
                // visible to the lookup insert makes.
                EXPECT_FALSE(object.insert("k" + std::to_string(i), -i - 1)) << what;
            }
            expect_numbered(object, c.count, c.replaced_every, what);

            const JsonObject copy = object;
            expect_numbered(copy, c.count, c.replaced_every, what + " copy");
            JsonObject assigned;
            // The target starts with 40 unrelated members, more than many of the cases have, so
            // anything the assignment fails to drop would be found afterwards.
            for (int i = 0; i < 40; ++i) assigned.insert("other" + std::to_string(i), i);
            assigned = copy;
            expect_numbered(assigned, c.count, c.replaced_every, what + " copy-assigned");
            EXPECT_EQ(assigned.find("other0"), nullptr) << what;
            EXPECT_EQ(assigned, object) << what;

            // From here on object is moved from and is not read again; the checks continue on
            // moved and then on move_assigned.
            JsonObject moved = std::move(object);
            expect_numbered(moved, c.count, c.replaced_every, what + " moved");
            JsonObject move_assigned;
            move_assigned.insert("other", 1);
            move_assigned = std::move(moved);
            expect_numbered(move_assigned, c.count, c.replaced_every, what + " move-assigned");

            // A cleared object, of any size before, is an empty one again,
            // and refilled answers as one built afresh.
            JsonObject refilled = copy;
            // Working on a copy leaves copy itself full for the comparison at the end of the
            // round.
            refilled.clear();
            EXPECT_TRUE(refilled.empty()) << what;
            EXPECT_EQ(refilled.find("k0"), nullptr) << what;
            for (int i = 0; i < c.count; ++i) {
                // Gives each key its final value at once, so the refilled object reaches the same
                // members without any replacement.
                refilled.insert("k" + std::to_string(i), numbered_value(i, c.replaced_every));
            }
            expect_numbered(refilled, c.count, c.replaced_every, what + " cleared and refilled");

            // The copy grows on its own; the original is untouched.
            EXPECT_TRUE(assigned.insert("k" + std::to_string(c.count), numbered_value(c.count, c.replaced_every)));
            // The added member follows the same numbering, so the helper can check all count + 1
            // members. In the case of 16 this growth reaches 17.
            expect_numbered(assigned, c.count + 1, c.replaced_every, what + " grown copy");
            expect_numbered(copy, c.count, c.replaced_every, what + " copy after its copy grew");
        }
    }
}

// Adds member `i` of a sequence to `object` through `add(key, value)`, the
// key and value taken in turn as each kind of argument the calls accept.
template <class Add>
auto add_kinds_of_member(const std::string& key, int i, Add add) {
    // This text lives only until the call returns. The view passed in case 4 is compared much
    // later through the object, so the object has to hold its own copy of the characters.
    const std::string text = "v" + std::to_string(i);
    JsonObject nested;
    nested.insert("i", i);
    // Just one branch runs per call, and all of them return what add returns, so add must give the
    // same type for every kind of argument. For example, i = 2 adds the integer -2 and i = 3 adds
    // 3.5.
    switch (i % 8) {
        case 0: return add(std::string_view(key), nullptr);
        case 1: return add(std::string(key), i % 3 == 0);
        case 2: return add(key, static_cast<std::int64_t>(-i));
        case 3: return add(std::string_view(key), 0.5 + i);
        case 4: return add(std::string(key), std::string_view(text));
        case 5: return add(key, std::string(text));
        case 6: return add(std::string_view(key), JsonValue(JsonArray{i, text}));
        default: return add(std::string(key), std::move(nested));
    }
}

// emplace and emplace_new build the same members, in the same order, with
// the same answers, as insert and append_new: a repeated key keeps its first
// place and takes the later value, below the index and past it.
TEST(JsonObject, EmplacedMembersMatchInsertedOnes) {
    struct Case {
        const char* name;
        std::vector<int> keys;  // key numbers in the order added
    };
    std::vector<int> wide(40);
    for (int i = 0; i < 40; ++i) wide[static_cast<std::size_t>(i)] = i;
    std::vector<int> wide_repeats = wide;
    // Repeats keys 39, 36 and so on down to 0: 14 further additions that replace values and leave
    // the count at 40.
    for (int i = 39; i >= 0; i -= 3) wide_repeats.push_back(i);
    const Case cases[] = {
        {"empty", {}},
        {"one", {0}},
        {"repeat at once", {0, 0, 0}},
        {"repeats of a row", {0, 1, 2, 1, 3, 0, 4}},
        {"up to the scan limit", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"past the scan limit", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 3, 16, 17}},
        {"wide", wide},
        {"wide with repeats", wide_repeats},
    };
    for (const Case& c : cases) {
        // append_new and emplace_new are tried only on lists without repeats. The empty list
        // counts as distinct.
        bool distinct = true;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) distinct = distinct && c.keys[i] != c.keys[j];
        }
        JsonObject inserted;
        JsonObject emplaced;
        JsonObject appended;
        JsonObject emplaced_new;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const std::string key = "k" + std::to_string(c.keys[i]);
            // The value follows the position in the list, not the key number, so a repeat brings a
            // different value. For {0, 0, 0} the key k0 holds null, then false, and ends as -2.
            const int n = static_cast<int>(i);
            // This object is the reference: its key and value are turned into a string and a
            // JsonValue before insert sees them, while emplace below receives the original kinds
            // of argument.
            const bool was_new = add_kinds_of_member(
                key, n, [&](auto&& k, auto&& v) { return inserted.insert(std::string(k), JsonValue(v)); });
            EXPECT_EQ(add_kinds_of_member(key, n,
                                          [&](auto&& k, auto&& v) {
                                              return emplaced.emplace(std::forward<decltype(k)>(k),
                                                                      std::forward<decltype(v)>(v));
                                          }),
                      was_new)
                << c.name << " member " << i;
            if (distinct) {
                add_kinds_of_member(key, n, [&](auto&& k, auto&& v) {
                    appended.append_new(std::string(k), JsonValue(v));
                    // append_new has no answer to pass on, but the helper returns whatever its
                    // callback does, so a fixed true stands in and is ignored.
                    return true;
                });
                add_kinds_of_member(key, n, [&](auto&& k, auto&& v) {
                    emplaced_new.emplace_new(std::forward<decltype(k)>(k), std::forward<decltype(v)>(v));
                    return true;
                });
            }
        }
        // Member lists compare in order, unlike the objects themselves.
        EXPECT_EQ(emplaced.members(), inserted.members()) << c.name;
        // For a list with repeats both objects were left empty, so this compares two empty lists.
        EXPECT_EQ(emplaced_new.members(), appended.members()) << c.name;
        for (const JsonMember& member : inserted) {
            // find returns a null pointer for an absent key, so this has to stop the test before
            // the pointer is followed.
            ASSERT_NE(emplaced.find(member.key), nullptr) << c.name << " " << member.key;
            EXPECT_EQ(*emplaced.find(member.key), member.value) << c.name << " " << member.key;
            if (distinct) {
                ASSERT_NE(emplaced_new.find(member.key), nullptr) << c.name << " " << member.key;
                EXPECT_EQ(*emplaced_new.find(member.key), member.value) << c.name << " " << member.key;
            }
        }
        EXPECT_EQ(emplaced.find("absent"), nullptr) << c.name;
    }
}

TEST(JsonObject, EqualityIgnoresOrderButNotContent) {
    JsonObject ab;
    ab.insert("a", 1);
    ab.insert("b", JsonArray{true});
    JsonObject ba;
    ba.insert("b", JsonArray{true});
    ba.insert("a", 1);
    EXPECT_EQ(ab, ba);
    // The key is already there, so this changes its value and the two objects keep the same size
    // and keys. Only the value can make them unequal.
    ba.insert("a", 2);
    EXPECT_NE(ab, ba);
    JsonObject a_only;
    a_only.insert("a", 1);
    // Everything in a_only is also in ab, so a comparison that checked members in one direction
    // without the sizes could call them equal.
    EXPECT_NE(ab, a_only);
}

TEST(JsonValue, NestingDepthCountsOpenedLevelsOfAnyTree) {
    JsonArray flat;
    flat.push_back(1);
    JsonObject holder;
    holder.insert("a", JsonValue(std::move(flat)));
    JsonArray mixed;
    mixed.push_back("x");
    mixed.push_back(JsonValue(std::move(holder)));
    EXPECT_EQ(nesting_depth(JsonValue(7)), 0u);
    EXPECT_EQ(nesting_depth(JsonValue(JsonArray{})), 1u);
    // The tree is ["x", {"a": [1]}]: the outer array, the object and the inner array make three
    // levels, and the scalars add none.
    EXPECT_EQ(nesting_depth(JsonValue(std::move(mixed))), 3u);

    // Far deeper than any parsed text: measured without recursion, and the
    // walk may stop early once past the caller's limit.
    JsonValue deep = JsonValue(JsonArray{});
    // Counting starts at 1 because the empty array above is already one level; 4999 wraps bring it
    // to 5000.
    for (int i = 1; i < 5000; ++i) {
        JsonArray outer;
        // Moving hands the tree on at each step instead of copying everything nested so far.
        outer.push_back(std::move(deep));
        deep = JsonValue(std::move(outer));
    }
    EXPECT_EQ(nesting_depth(deep), 5000u);
    EXPECT_GT(nesting_depth(deep, 127), 127u);
}

}  // namespace
}  // namespace rerazuder::platform::json
