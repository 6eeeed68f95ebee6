#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kit/src/txn/unique_claims.h"

namespace rerazuder::kit {
namespace {

// The claims as a plain list, answered by scanning it: what the
// transaction kept before claims were indexed.
struct ClaimList {
    std::vector<UniqueKeyClaim> claims;

    bool contains(const std::string& key) const {
        return std::any_of(claims.begin(), claims.end(), [&](const auto& c) { return c.encoded_key == key; });
    }
    bool contains(const std::string& key, const std::string& table, const std::string& pk) const {
        return std::any_of(claims.begin(), claims.end(), [&](const auto& c) {
            return c.encoded_key == key && c.owner_table == table && c.owner_pk == pk;
        });
    }
    bool held_by_other(const std::string& key, const std::string& table, const std::string& pk) const {
        return std::any_of(claims.begin(), claims.end(), [&](const auto& c) {
            return c.encoded_key == key && (c.owner_table != table || c.owner_pk != pk);
        });
    }
};

TEST(UniqueClaims, RandomOperationsAnswerAsAScanOfEveryClaim) {
    std::mt19937 random(53);
    // Few keys, tables and rows, so that keys are shared, claimed twice and
    // released while other owners hold them.
    auto pick = [&](const char* prefix, int count) { return prefix + std::to_string(random() % count); };
    for (int round = 0; round < 20; ++round) {
        UniqueClaims claims;
        ClaimList model;
        for (int step = 0; step < 400; ++step) {
            const std::string key = pick("k", 12);
            const std::string table = pick("t", 3);
            const std::string pk = pick("i:", 6);
            switch (random() % 8) {
                case 0:
                case 1:
                case 2:
                    claims.add(UniqueKeyClaim{key, table, pk});
                    model.claims.push_back(UniqueKeyClaim{key, table, pk});
                    break;
                case 3:
                    claims.erase_key(key);
                    std::erase_if(model.claims, [&](const auto& c) { return c.encoded_key == key; });
                    break;
                case 4:
                    claims.erase_owner(table, pk);
                    std::erase_if(model.claims, [&](const auto& c) { return c.owner_table == table && c.owner_pk == pk; });
                    break;
                case 5:
                    if (step % 7 == 0) {
                        claims.erase_table(table);
                        std::erase_if(model.claims, [&](const auto& c) { return c.owner_table == table; });
                    }
                    break;
                default: break;
            }
            ASSERT_EQ(claims.size(), model.claims.size()) << "round " << round << " step " << step;
            ASSERT_EQ(claims.contains(key), model.contains(key)) << key;
            ASSERT_EQ(claims.contains(key, table, pk), model.contains(key, table, pk)) << key << table << pk;
            ASSERT_EQ(claims.held_by_other(key, table, pk), model.held_by_other(key, table, pk)) << key << table << pk;
        }
        // Every question over the whole space at the end of the round.
        for (int k = 0; k < 12; ++k) {
            const std::string key = "k" + std::to_string(k);
            ASSERT_EQ(claims.contains(key), model.contains(key));
            for (int t = 0; t < 3; ++t) {
                for (int p = 0; p < 6; ++p) {
                    const std::string table = "t" + std::to_string(t), pk = "i:" + std::to_string(p);
                    ASSERT_EQ(claims.contains(key, table, pk), model.contains(key, table, pk));
                    ASSERT_EQ(claims.held_by_other(key, table, pk), model.held_by_other(key, table, pk));
                }
            }
        }
        claims.clear();
        EXPECT_TRUE(claims.empty());
        EXPECT_FALSE(claims.contains("k0"));
    }
}

}  // namespace
}  // namespace rerazuder::kit
