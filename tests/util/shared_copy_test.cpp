#include "util/shared_copy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tqlog {
namespace {

// Every start offset against a word boundary and every length up to a few
// words: the bytes arrive unchanged and nothing around them is touched.
TEST(SharedCopy, StoresEveryByteAtAnyAlignmentAndNothingElse) {
    char source[40];
    for (int i = 0; i < 40; ++i) source[i] = static_cast<char>('a' + i % 26);
    for (std::size_t offset = 0; offset < 2 * sizeof(void*); ++offset) {
        for (std::size_t count = 0; count <= 33; ++count) {
            alignas(16) unsigned char target[64];
            std::memset(target, 0xEE, sizeof(target));
            StoreSharedBytesRelease(target + offset, source, count);
            for (std::size_t i = 0; i < sizeof(target); ++i) {
                unsigned char expected = i >= offset && i < offset + count
                                             ? static_cast<unsigned char>(source[i - offset])
                                             : 0xEE;
                ASSERT_EQ(target[i], expected) << "offset " << offset << " count " << count << " at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tqlog
