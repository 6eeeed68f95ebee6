/*
 * Puts KeyPositions and TableOverlay through long random series of operations and compares each
 * answer with that of a simple model. KeyPositions is held against standard maps; TableOverlay
 * first against a second overlay that takes every insert the general way, then against a plain
 * list of writes. Real object and model must receive the same operations in the same order, and
 * the model also decides when a call that demands an absent key is allowed. Seeds are fixed, so a
 * failing step comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/src/txn/key_positions.h"
#include "kit/src/txn/row_overlay.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;

// A table with a single integer key, so that a row's encoded key is the text pk_of builds from its
// id.
Table keyed_table() {
    Table table;
    table.name = "t";
    Column id;
    id.id = 1;
    id.name = "id";
    id.storage_type = StorageType::Int64;
    Column v;
    v.id = 2;
    v.name = "v";
    v.storage_type = StorageType::Int64;
    table.columns = {id, v};
    table.primary_key = {"id"};
    return table;
}

// The row id defaults to 0, which is also what a row staged through insert_new must read as, since
// that call is given no id.
KitRow row_of(int64_t id, int64_t v, uint64_t row_id = 0) {
    json::JsonObject values;
    values.insert("id", json::JsonValue(id));
    values.insert("v", json::JsonValue(v));
    return KitRow{std::move(values), row_id};
}

// Must agree with encode_row_pk for keyed_table: the plain list hides a stored row by comparing
// the two texts.
std::string pk_of(int64_t id) { return "i:" + std::to_string(id); }

// One text per row, with the row id in front. This makes a stored row differ from a staged one
// with equal values, and a failure readable.
std::vector<std::string> shown(const std::vector<KitRow>& rows) {
    std::vector<std::string> out;
    for (const KitRow& row : rows) {
        out.push_back(std::to_string(row.row_id) + ":" + json::to_json_string(json::JsonValue(row.values)));
    }
    return out;
}

// Random assigns (of absent keys also by add_absent), erases, clears and
// reserves over few keys (so slots are erased and reused often) and some
// long ones, against a hash map.
TEST(KeyPositionsTest, AnswersAsAHashMap) {
    std::mt19937 random(11);
    KeyPositions positions;
    std::unordered_map<std::string, std::size_t> model;
    auto key_of = [](uint32_t n) {
        return n % 5 == 0 ? "a long key that never fits in place " + std::to_string(n) : "i:" + std::to_string(n);
    };
    for (int step = 0; step < 60000; ++step) {
        // The first half stays among 300 keys to reuse slots heavily; the second spreads over 5000
        // so that the table also has to grow.
        const uint32_t range = step < 30000 ? 300 : 5000;
        const std::string key = key_of(static_cast<uint32_t>(random() % range));
        // Out of ten steps about three erase and five write. A clear comes about once in 5000
        // steps, so there is time to fill up again in between.
        switch (random() % 10) {
            case 0: case 1: case 2: positions.erase(key), model.erase(key); break;
            case 3:
                if (random() % 500 == 0) positions.clear(), model.clear();
                break;
            case 4:
                // The size asked for may be below what is already held; either way no answer may
                // change.
                if (random() % 100 == 0) positions.reserve(random() % 3000);
                break;
            default: {
                const std::size_t at = random() % 100000;
                // A key known absent goes in by add_absent half the time.
                if (!model.contains(key) && random() % 2 == 0) {
                    // Allowed only because the model has just shown the key to be absent;
                    // add_absent is never given a held key here.
                    positions.add_absent(key, at);
                } else {
                    // Assign serves both cases: it adds an absent key and overwrites the position
                    // of a held one.
                    positions.assign(key, at);
                }
                model[key] = at;
            }
        }
        ASSERT_EQ(positions.size(), model.size()) << step;
        // A second random key, so that misses and keys untouched by this step are looked up as
        // well.
        const std::string probe = key_of(static_cast<uint32_t>(random() % range));
        const auto found = positions.find(probe);
        const auto expected = model.find(probe);
        // Must be fatal, since both results are dereferenced next.
        ASSERT_EQ(found.has_value(), expected != model.end()) << step << " " << probe;
        if (found) {
            ASSERT_EQ(*found, expected->second) << step << " " << probe;
        }
    }
    // Random probes may have passed over some keys, so at the end each held key is looked up once.
    for (const auto& [key, at] : model) EXPECT_EQ(positions.find(key), std::optional<std::size_t>(at)) << key;
}

// A run of ascending integer keys at consecutive positions, then each way
// of breaking it, then random operations: every answer as a hash map's,
// the run's keys found at their positions after the break too.
TEST(KeyPositionsTest, AnAscendingRunAnswersAsAHashMapWhateverBreaksIt) {
    // Each value is one way for the operations to stop being ascending keys at consecutive
    // positions, except None, which leaves the run whole.
    enum class Break { None, LowerKey, EqualKey, OtherKind, PositionGap, AssignOfAHeldKey, EraseInside, EraseLastThenGoOn, Clear };
    struct Case {
        Break how;
        // A key text that names no number the run holds (its own key).
        std::string odd_key;
    };
    // Among the odd keys are texts close to a number without being its own text. For instance
    // "i:007" must not be found as, or stored as, "i:7", and 9223372036854775808 is one more than
    // a signed 64-bit integer can hold.
    const std::vector<Case> cases = {
        {Break::None, ""},           {Break::LowerKey, ""},
        {Break::EqualKey, ""},       {Break::OtherKind, "s:name"},
        {Break::OtherKind, "i:007"}, {Break::OtherKind, "i:-0"},
        {Break::OtherKind, "i:+9"},  {Break::OtherKind, "i:9223372036854775808"},
        {Break::OtherKind, "i:"},    {Break::OtherKind, "i:12x"},
        {Break::OtherKind, "i:-"},   {Break::OtherKind, "i:-07"},
        {Break::PositionGap, ""},    {Break::AssignOfAHeldKey, ""},
        {Break::EraseInside, ""},    {Break::EraseLastThenGoOn, ""},
        {Break::Clear, ""},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        std::mt19937 random(static_cast<uint32_t>(c) + 3);
        KeyPositions positions;
        std::map<std::string, std::size_t> model;
        // The position for the next key. It grows by one per add, which keeps the run's positions
        // consecutive.
        std::size_t next = 0;
        // Starts a little above the least number, which leaves the least one itself free for the
        // LowerKey case.
        int64_t number = std::numeric_limits<int64_t>::min() + 5;
        // An absent key goes in by add_absent, half the time as the
        // overlay's inserts give it: an integer key by its number alone.
        auto add = [&](const std::string& key, bool absent) {
            // While the run is built next equals i, so positions 0, 4, 8 go in as a KeyText, 2, 6,
            // 10 as plain text and the odd ones by assign.
            if (absent && next % 4 < 2) {
                const auto counter = KeyPositions::counter_of(key);
                // A key that is no proper integer key has no counter and goes in by its text.
                positions.add_absent(counter ? KeyText::of_counter(*counter) : KeyText(key), next);
            } else if (absent) {
                positions.add_absent(key, next);
            } else {
                positions.assign(key, next);
            }
            // A key already held gets the new position too, just as assign gives it.
            model[key] = next++;
        };
        // Looks a key up by string, by KeyText and, if it has a number, by that number alone; all
        // must agree with the model. A failed ASSERT leaves only this lambda, so the loops around
        // it carry on.
        auto check = [&](const std::string& probe) {
            const auto found = positions.find(probe);
            const auto expected = model.find(probe);
            ASSERT_EQ(found.has_value(), expected != model.end()) << probe;
            if (found) ASSERT_EQ(*found, expected->second) << probe;
            KeyText given(probe);
            ASSERT_EQ(positions.find(given), found) << probe;
            if (const auto counter = KeyPositions::counter_of(probe)) {
                KeyText by_number = KeyText::of_counter(*counter);
                ASSERT_EQ(positions.find(by_number), found) << probe;
                // The number must give back the very same text. If "i:007" were read as 7, this
                // would yield "i:7" and fail.
                ASSERT_EQ(by_number.text(), probe);
            }
        };
        positions.reserve(400);
        // The run: ascending with gaps, through both ways of adding, from
        // near the least number to past zero.
        for (int i = 0; i < 300; ++i) {
            // The first 150 keys lie just above the least number. The jump to -3 and steps of 1 to
            // 3 then take the run through zero, where the sign and length of the texts change.
            number = i == 150 ? -3 : number + 1 + static_cast<int64_t>(random() % 3);
            add(pk_of(number), i % 2 == 0);
        }
        ASSERT_EQ(positions.size(), model.size());
        // One past the last key of the run, so it must be missing.
        check(pk_of(number + 1));
        check(pk_of(-1));
        // Must be missing even when the run holds 1, as the text is different.
        check("i:01");
        const Case& test = cases[c];
        switch (test.how) {
            case Break::None: break;
            case Break::LowerKey: add(pk_of(std::numeric_limits<int64_t>::min()), true); break;
            // The last key again, now at a new position: it moves from 299 to 300, and the size
            // stays the same.
            case Break::EqualKey: add(pk_of(number), false); break;
            case Break::OtherKind:
                check(test.odd_key);
                add(test.odd_key, true);
                break;
            // The key goes on ascending but lands at 303 where 300 would follow.
            case Break::PositionGap: next += 3, add(pk_of(number + 1), true); break;
            case Break::AssignOfAHeldKey: {
                // The model sorts by text, so its first key is one of i:-1, i:-2 and i:-3, which
                // sit around the middle of the run.
                const std::string held = model.begin()->first;
                positions.assign(held, 7777);
                model[held] = 7777;
                break;
            }
            case Break::EraseInside: {
                // In text order this falls among the 150 keys near the least number, with keys of
                // the run on both sides of it.
                const std::string held = std::next(model.begin(), 40)->first;
                positions.erase(held);
                model.erase(held);
                break;
            }
            case Break::EraseLastThenGoOn:
                positions.erase(pk_of(number));
                model.erase(pk_of(number));
                // Gives back the position of the erased key, so adding it again restores the run
                // exactly as it was.
                --next;
                add(pk_of(number), true);
                // An absent key above the run; erasing it must change nothing.
                positions.erase(pk_of(number + 50));
                break;
            // Positions start again from 0 along with the emptied map.
            case Break::Clear: positions.clear(), model.clear(), next = 0; break;
        }
        ASSERT_EQ(positions.size(), model.size());
        // Breaking the run must not lose or move any key that was in it.
        for (const auto& [key, at] : model) check(key);
        // Then random operations, ascending keys among others.
        for (int step = 0; step < 3000; ++step) {
            // One key in three lies up to 399 below the highest number and may be held or not. The
            // others raise the number, so they are new and ascending.
            const std::string key = random() % 3 == 0 ? pk_of(number - static_cast<int64_t>(random() % 400))
                                                      : pk_of(number += 1 + static_cast<int64_t>(random() % 2));
            switch (random() % 8) {
                case 0: positions.erase(key), model.erase(key); break;
                case 1: {
                    // The last key in text order, which is usually not the last one added. With
                    // nothing held, the drawn key stands in and the erase is of an absent one.
                    const std::string held = model.empty() ? key : model.rbegin()->first;
                    positions.erase(held);
                    model.erase(held);
                    break;
                }
                // Whether the key is absent is settled before add runs, so the absent way is taken
                // only for a key the model lacks.
                default: add(key, !model.contains(key) && random() % 2 == 0);
            }
            ASSERT_EQ(positions.size(), model.size()) << step;
            check(key);
            check(pk_of(number - static_cast<int64_t>(random() % 400)));
        }
        for (const auto& [key, at] : model) check(key);
    }
}

// insert_new is the insert of a key the overlay neither hides nor holds
// live: over random writes, an overlay that takes it wherever that holds
// reads exactly as one that takes every insert the general way.
TEST(TableOverlayTest, InsertOfANewKeyReadsAsTheGeneralInsert) {
    const Table table = keyed_table();
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        // Stored rows with keys 0..9 on even rounds, none on odd ones.
        std::vector<KitRow> stored;
        if (round % 2 == 0) {
            // Stored rows have ids from 100 and staged ones 0 or 5, so the compared texts show
            // where a row came from.
            for (int64_t id = 0; id < 10; ++id) stored.push_back(row_of(id, -id, static_cast<uint64_t>(id) + 100));
        }
        const auto stored_key = [&](int64_t id) { return round % 2 == 0 && id < 10; };
        TableOverlay general;
        TableOverlay fast;
        int new_inserts = 0;
        for (int step = 0; step < 200; ++step) {
            const int64_t id = static_cast<int64_t>(random() % 20);
            const std::string pk = pk_of(id);
            switch (random() % 8) {
                case 0: general.remove(pk), fast.remove(pk); break;
                case 1:
                    if (random() % 4 == 0) general.truncate(), fast.truncate();
                    break;
                case 2: {
                    const int64_t to = static_cast<int64_t>(random() % 20);
                    // The target may be the same key, one with a stored row or one already staged;
                    // both overlays get the same call whichever it is.
                    general.update(pk, pk_of(to), row_of(to, step, 5));
                    fast.update(pk, pk_of(to), row_of(to, step, 5));
                    break;
                }
                default: {
                    // Asked before either overlay takes the insert: no live staged row, and the
                    // stored row either absent or hidden. Key 3 on an even round, for instance,
                    // becomes fresh only after a remove or a truncate.
                    const bool fresh =
                        !fast.has_staged_row(pk) && (!stored_key(id) || fast.hides_engine_row(pk));
                    general.insert(pk, row_of(id, step));
                    if (fresh) {
                        // Takes the key by its number and the values without a row id, while the
                        // general insert gets a whole row with id 0; both must read alike.
                        fast.insert_new(KeyText::of_counter(id), row_of(id, step).values);
                        ++new_inserts;
                    } else {
                        fast.insert(pk, row_of(id, step));
                    }
                }
            }
            // Reserving in the middle of the writes must leave the rows as they are.
            if (step % 50 == 0) fast.reserve(static_cast<std::size_t>(step));
            // The whole merged view is compared after each step, including the order of rows.
            ASSERT_EQ(shown(fast.over(stored, table)), shown(general.over(stored, table))) << round << "/" << step;
            for (int64_t key = 0; key < 20; ++key) {
                const std::optional<KitRow> a = general.staged_row(pk_of(key));
                const std::optional<KitRow> b = fast.staged_row(pk_of(key));
                ASSERT_EQ(a.has_value(), b.has_value()) << key;
                ASSERT_EQ(general.has_staged_row(pk_of(key)), a.has_value()) << key;
                if (a) {
                    EXPECT_EQ(shown({*a}), shown({*b}));
                }
                // Asked only for keys with a stored row, where the answer decides whether that row
                // is read.
                if (stored_key(key)) {
                    EXPECT_EQ(general.hides_engine_row(pk_of(key)), fast.hides_engine_row(pk_of(key)));
                }
            }
        }
        // Makes sure the round did take the insert_new way; otherwise the comparison would show
        // nothing about it.
        EXPECT_GT(new_inserts, 0);
    }
}

// The writes kept as a plain list, for what the overlay must read as.
struct OverlayModel {
    struct Write {
        std::string pk;
        KitRow row;
        // A write that has been replaced or deleted stays in the list with this false, so the
        // others keep their places.
        bool live = true;
    };
    bool truncated = false;
    // Keys whose stored row is hidden. After a truncate nothing is added, since all stored rows
    // are hidden already.
    std::set<std::string> removed;
    std::vector<Write> appended;
    // Inserts, updates and deletes staged and not taken back.
    std::size_t row_writes = 0;

    void remove(const std::string& pk) {
        for (Write& write : appended) {
            if (write.pk == pk) write.live = false;
        }
        if (!truncated) removed.insert(pk);
    }
    void insert(const std::string& pk, const KitRow& row) {
        // Removing first hides the stored row and ends an earlier staged one, so a key has at most
        // one live write. The new row goes to the end even when it replaces another.
        remove(pk);
        appended.push_back({pk, row, true});
    }
    // Stored rows that are not hidden come first in their own order, then the live writes in the
    // order they were made.
    std::vector<KitRow> over(const std::vector<KitRow>& stored, const Table& table) const {
        std::vector<KitRow> out;
        for (const KitRow& row : stored) {
            if (!truncated && !removed.contains(encode_row_pk(table, row.values))) out.push_back(row);
        }
        for (const Write& write : appended) {
            if (write.live) out.push_back(write.row);
        }
        return out;
    }
    std::optional<KitRow> staged(const std::string& pk) const {
        for (const Write& write : appended) {
            if (write.live && write.pk == pk) return write.row;
        }
        return std::nullopt;
    }
};

// Over random inserts, updates, deletes, truncates and withdrawn new rows
// whose values are of every kind (member order, 1 against 1.0, texts), the
// overlay reads exactly as the plain list of the writes and says whether
// any is staged.
TEST(TableOverlayTest, ReadsAsThePlainListOfItsWrites) {
    const Table table = keyed_table();
    std::mt19937 random(5);
    // Builds a row for the key whose other content varies in kind, so that an overlay that stores
    // rows in some other form must still give them back exactly.
    auto odd_row = [&](int64_t id, int step, uint64_t row_id) {
        json::JsonObject values;
        switch (random() % 4) {
            // Here v goes in before id, so the order of members must survive too.
            case 0: values.insert("v", json::JsonValue(step * 0.5)), values.insert("id", json::JsonValue(id)); break;
            case 1: values.insert("id", json::JsonValue(id)), values.insert("v", json::JsonValue(1.0)); break;
            case 2:
                values.insert("id", json::JsonValue(id));
                values.insert("v", json::JsonValue("text " + std::to_string(step)));
                // A member the table has no column for, holding an array; it must be kept as well.
                values.insert("extra", json::JsonArray{json::JsonValue(nullptr), json::JsonValue(true)});
                break;
            default: values.insert("id", json::JsonValue(id)), values.insert("v", json::JsonValue(-step)); break;
        }
        return KitRow{std::move(values), row_id};
    };
    std::vector<KitRow> stored;
    for (int64_t id = 0; id < 10; ++id) stored.push_back(row_of(id, id, static_cast<uint64_t>(id) + 100));
    TableOverlay overlay;
    OverlayModel model;
    // The new rows appended last, none staged after them.
    std::size_t trailing_new = 0;
    for (int step = 0; step < 3000; ++step) {
        const int64_t id = static_cast<int64_t>(random() % 30);
        const std::string pk = pk_of(id);
        switch (random() % 10) {
            // A staged delete ends the series of new rows at the end, so nothing staged before it
            // may be withdrawn later.
            case 0: overlay.remove(pk), model.remove(pk), ++model.row_writes, trailing_new = 0; break;
            case 1:
                if (random() % 20 == 0) {
                    overlay.truncate();
                    // Drops the staged rows and the removed keys but keeps the count: writes made
                    // before the truncate still count as written.
                    model = OverlayModel{true, {}, {}, model.row_writes};
                    trailing_new = 0;
                }
                break;
            case 2: {
                const int64_t to = static_cast<int64_t>(random() % 30);
                const KitRow row = odd_row(to, step, static_cast<uint64_t>(step));
                overlay.update(pk, pk_of(to), row);
                // The old key is removed before the new one is inserted, so when the two differ
                // both stored rows are hidden. It counts as one write.
                model.remove(pk);
                model.insert(pk_of(to), row);
                ++model.row_writes;
                trailing_new = 0;
                break;
            }
            case 3:
                if (trailing_new > 0) {
                    // From 1 up to the number of trailing new rows. With three of them and a count
                    // of 2, one is left that can still be withdrawn.
                    const std::size_t count = 1 + random() % trailing_new;
                    overlay.withdraw_new(count, table);
                    // Cutting the end off the list is enough: a new row replaced no live write and
                    // hid no stored row, so there is nothing to bring back.
                    model.appended.resize(model.appended.size() - count);
                    model.row_writes -= count;
                    trailing_new -= count;
                }
                break;
            default: {
                const KitRow row = odd_row(id, step, 0);
                // Stored keys are 0 to 9, so such a key is fresh only once its stored row is
                // hidden; 10 and above need only have no staged row.
                const bool fresh = !model.staged(pk) && (id >= 10 || model.truncated || model.removed.contains(pk));
                ++model.row_writes;
                if (fresh) {
                    overlay.insert_new(KeyText(pk), row.values);
                    // Appended directly and not through the model's insert, which would also mark
                    // the key as removed.
                    model.appended.push_back({pk, row, true});
                    ++trailing_new;
                } else {
                    overlay.insert(pk, row);
                    model.insert(pk, row);
                    // This insert may have replaced a staged row or hidden a stored one, so the
                    // new rows before it can no longer be withdrawn.
                    trailing_new = 0;
                }
            }
        }
        if (step % 100 == 0) overlay.reserve(static_cast<std::size_t>(step));
        ASSERT_EQ(shown(overlay.over(stored, table)), shown(model.over(stored, table))) << step;
        // A truncate alone counts for written() but not for rows_written(), and withdrawing the
        // last counted write makes the latter false again.
        ASSERT_EQ(overlay.rows_written(), model.row_writes > 0) << step;
        ASSERT_EQ(overlay.written(), model.truncated || model.row_writes > 0) << step;
        for (int64_t key = 0; key < 30; ++key) {
            const std::optional<KitRow> want = model.staged(pk_of(key));
            const std::optional<KitRow> got = overlay.staged_row(pk_of(key));
            ASSERT_EQ(got.has_value(), want.has_value()) << step << " " << key;
            ASSERT_EQ(overlay.has_staged_row(pk_of(key)), want.has_value()) << step << " " << key;
            if (want) {
                ASSERT_EQ(shown({*got}), shown({*want})) << step << " " << key;
                // Compares the members themselves as well, not just the text they print as.
                ASSERT_EQ(got->values.members(), want->values.members()) << step << " " << key;
            }
            if (key < 10) {
                // Only the first ten keys have a stored row that could be hidden.
                ASSERT_EQ(overlay.hides_engine_row(pk_of(key)), model.truncated || model.removed.contains(pk_of(key)));
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::kit
