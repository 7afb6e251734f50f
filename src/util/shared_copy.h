// Copying bytes into memory that other threads or processes read while it is
// written (the ring). Every store is one atomic access, so a reader sees each
// byte either old or new and the sanitizers see no race; where the target is
// aligned, a word goes at a time.
#ifndef TQLOG_UTIL_SHARED_COPY_H
#define TQLOG_UTIL_SHARED_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/shared_access.h"

namespace tqlog {

// Stores count bytes of source at target, each with release order: a reader
// that loads any of them (acquire) sees what was stored before the copy.
// Bytes up to the first word boundary of target go one by one, then whole
// words (the size of a pointer, which every target can store atomically),
// then the rest.
inline void StoreSharedBytesRelease(unsigned char* target, const char* source, std::size_t count) {
    using Word = std::uintptr_t;
    std::size_t i = 0;
    for (; i < count && reinterpret_cast<std::uintptr_t>(target + i) % sizeof(Word) != 0; ++i) {
        StoreSharedRelease(target + i, static_cast<unsigned char>(source[i]));
    }
    for (; i + sizeof(Word) <= count; i += sizeof(Word)) {
        Word word;
        std::memcpy(&word, source + i, sizeof(Word));
        StoreSharedRelease(reinterpret_cast<Word*>(target + i), word);
    }
    for (; i < count; ++i) StoreSharedRelease(target + i, static_cast<unsigned char>(source[i]));
}

}  // namespace tqlog

#endif
