#include "core/src/columnar/native_array.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

template <class T>
std::vector<T> as_vector(const NativeArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Each edit is made to an array and to a vector alike; after every step the
// two must hold the same elements. The sequences cross the room held in
// place both ways, where the elements move to the heap.
template <class T>
struct Edit {
    std::string what;
    std::function<void(NativeArray<T>&)> on_array;
    std::function<void(std::vector<T>&)> on_vector;
};

template <class T, class F>
Edit<T> edit(std::string what, F f) {
    return Edit<T>{std::move(what), f, f};
}

template <class T>
void check_edits(const std::vector<std::vector<Edit<T>>>& sequences) {
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        NativeArray<T> array;
        std::vector<T> model;
        for (const Edit<T>& step : sequences[s]) {
            SCOPED_TRACE(::testing::Message() << "sequence " << s << ": " << step.what);
            step.on_array(array);
            step.on_vector(model);
            ASSERT_EQ(as_vector(array), model);
            ASSERT_GE(array.capacity(), array.size());
        }
    }
}

TEST(NativeArray, EditsAgreeWithAVectorInPlaceAndOnTheHeap) {
    using A = NativeArray<uint8_t>;
    constexpr std::size_t n = A::kInline;
    const std::vector<uint8_t> run{9, 8, 7, 6, 5};
    check_edits<uint8_t>({
        {edit<uint8_t>("push to the room's end", [&](auto& a) { for (std::size_t i = 0; i < n; ++i) a.push_back(uint8_t(i)); }),
         edit<uint8_t>("one more moves it out", [](auto& a) { a.push_back(200); }),
         edit<uint8_t>("shrink", [](auto& a) { a.resize(2); }),
         edit<uint8_t>("grow with a value", [](auto& a) { a.resize(40, 3); })},
        {edit<uint8_t>("resize in place", [](auto& a) { a.resize(3, 1); }),
         edit<uint8_t>("insert in the middle, in place", [&](auto& a) { a.insert(a.begin() + 1, run.begin(), run.end()); }),
         edit<uint8_t>("insert past the room", [&](auto& a) { a.insert(a.begin() + 2, 30, uint8_t{4}); }),
         edit<uint8_t>("erase a stretch", [](auto& a) { a.erase(a.begin() + 1, a.begin() + 10); }),
         edit<uint8_t>("clear", [](auto& a) { a.clear(); }),
         edit<uint8_t>("refill", [&](auto& a) { a.insert(a.end(), run.begin(), run.end()); })},
        {edit<uint8_t>("assign many", [](auto& a) { a.assign(n + 5, uint8_t{6}); }),
         edit<uint8_t>("assign few", [](auto& a) { a.assign(2, uint8_t{1}); }),
         edit<uint8_t>("assign a range", [&](auto& a) { a.assign(run.begin(), run.end()); }),
         edit<uint8_t>("reserve keeps the elements", [](auto& a) { a.reserve(1000); }),
         edit<uint8_t>("pop", [](auto& a) { a.pop_back(); }),
         edit<uint8_t>("insert one at the front", [](auto& a) { a.insert(a.begin(), uint8_t{42}); })},
    });
    // Wider elements have less room in place.
    check_edits<int64_t>({
        {edit<int64_t>("three", [](auto& a) { a.assign(3, int64_t{-1}); }),
         edit<int64_t>("a fourth", [](auto& a) { a.push_back(int64_t{1} << 40); }),
         edit<int64_t>("insert at the front", [](auto& a) { a.insert(a.begin(), int64_t{5}); })},
    });
}

TEST(NativeArray, CopiesAndMovesOwnTheirElements) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, NativeArray<uint32_t>::kInline, std::size_t{50}}) {
        SCOPED_TRACE(::testing::Message() << "size " << size);
        std::vector<uint32_t> want(size);
        for (std::size_t i = 0; i < size; ++i) want[i] = static_cast<uint32_t>(i * 3 + 1);
        NativeArray<uint32_t> source(want.begin(), want.end());

        NativeArray<uint32_t> copy(source);
        NativeArray<uint32_t> assigned;
        assigned = source;
        NativeArray<uint32_t> moved(std::move(copy));
        NativeArray<uint32_t> move_assigned{7, 7};
        move_assigned = std::move(assigned);
        // Writing through the source must reach no other array.
        if (size != 0) source[0] = 999;
        source.push_back(5);
        EXPECT_EQ(as_vector(moved), want);
        EXPECT_EQ(as_vector(move_assigned), want);
        EXPECT_TRUE(moved == want);
        EXPECT_FALSE(moved == source);
        // A moved array still takes edits.
        moved.push_back(1);
        EXPECT_EQ(moved.size(), size + 1);
    }
}

TEST(NativeArray, TakesAndHandsBackAVectorsBufferWithoutCopying) {
    std::vector<int64_t> values(100, 3);
    const int64_t* buffer = values.data();
    NativeArray<int64_t> array(std::move(values));
    EXPECT_EQ(array.data(), buffer);
    EXPECT_EQ(array.size(), 100u);
    NativeArray<int64_t> moved(std::move(array));
    EXPECT_EQ(moved.data(), buffer);
    const std::vector<int64_t> back = std::move(moved).to_vector();
    EXPECT_EQ(back.data(), buffer);
    EXPECT_EQ(back, std::vector<int64_t>(100, 3));
    // Elements held in place come back as a copy.
    NativeArray<int64_t> small{4, 5};
    EXPECT_EQ(std::move(small).to_vector(), (std::vector<int64_t>{4, 5}));
}

}  // namespace
}  // namespace rerazuder::core
