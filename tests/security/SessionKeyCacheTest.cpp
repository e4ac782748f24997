/*
 * Checks CSessionKeyCache as a bounded map from blob text to session key. Past kCapacity the
 * oldest insert is dropped, Take removes what it finds, Release drops an entry quietly, and Clear
 * empties the cache.
 */
#include "security/SessionKeyCache.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// A 16-byte RC4 key filled with the seed, so a found key shows which insert it came from.
CSessionKey KeyOf(uint8_t seed) { return CSessionKey{kAlgRc4, std::vector<uint8_t>(16, seed)}; }

TEST(SessionKeyCacheTest, FindsWhatWasInsertedAndForgetsTheOldestBeyondCapacity) {
    CSessionKeyCache cache;
    CSessionKey found;
    EXPECT_FALSE(cache.Find("blob-0", found));
    // Inserts kCapacity + 1 keys, one more than fits.
    for (size_t i = 0; i <= CSessionKeyCache::kCapacity; ++i)
        cache.Insert("blob-" + std::to_string(i), KeyOf(static_cast<uint8_t>(i)));

    EXPECT_EQ(cache.Size(), CSessionKeyCache::kCapacity);
    EXPECT_FALSE(cache.Find("blob-0", found));  // the oldest left to make room
    ASSERT_TRUE(cache.Find("blob-1", found));
    EXPECT_EQ(found.bytes, KeyOf(1).bytes);
    ASSERT_TRUE(cache.Find("blob-" + std::to_string(CSessionKeyCache::kCapacity), found));
    EXPECT_EQ(found.algorithm, kAlgRc4);

    cache.Clear();
    EXPECT_FALSE(cache.Find("blob-1", found));
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(SessionKeyCacheTest, TakeAndReleaseEndTheKey) {
    CSessionKeyCache cache;
    cache.Insert("answered", KeyOf(1));
    cache.Insert("released", KeyOf(2));
    cache.Insert("kept", KeyOf(3));

    CSessionKey found;
    ASSERT_TRUE(cache.Take("answered", found));
    EXPECT_EQ(found.bytes, KeyOf(1).bytes);
    EXPECT_FALSE(cache.Take("answered", found));
    // Releasing a name that was never inserted does nothing; the size of 1 below shows nothing
    // else left.
    cache.Release("released");
    cache.Release("never there");
    EXPECT_FALSE(cache.Find("released", found));
    EXPECT_EQ(cache.Size(), 1u);

    // The order of the rest is kept: filling up pushes out "kept" first.
    for (size_t i = 1; i < CSessionKeyCache::kCapacity; ++i) cache.Insert("blob-" + std::to_string(i), KeyOf(4));
    // Find does not refresh an entry: the one extra insert below still evicts kept as the oldest.
    EXPECT_TRUE(cache.Find("kept", found));
    cache.Insert("one more", KeyOf(5));
    EXPECT_FALSE(cache.Find("kept", found));
}

}  // namespace
}  // namespace halvex
