#include "security/SessionKeyCache.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

CSessionKey KeyOf(uint8_t seed) { return CSessionKey{kAlgRc4, std::vector<uint8_t>(16, seed)}; }

TEST(SessionKeyCacheTest, FindsWhatWasInsertedAndForgetsTheOldestBeyondCapacity) {
    CSessionKeyCache cache;
    CSessionKey found;
    EXPECT_FALSE(cache.Find("blob-0", found));
    for (size_t i = 0; i <= CSessionKeyCache::kCapacity; ++i)
        cache.Insert("blob-" + std::to_string(i), KeyOf(static_cast<uint8_t>(i)));

    EXPECT_FALSE(cache.Find("blob-0", found));  // the oldest left to make room
    ASSERT_TRUE(cache.Find("blob-1", found));
    EXPECT_EQ(found.bytes, KeyOf(1).bytes);
    ASSERT_TRUE(cache.Find("blob-" + std::to_string(CSessionKeyCache::kCapacity), found));
    EXPECT_EQ(found.algorithm, kAlgRc4);

    cache.Clear();
    EXPECT_FALSE(cache.Find("blob-1", found));
}

}  // namespace
}  // namespace halvex
