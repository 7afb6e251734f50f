// Checked reads of an attached control block, as the reader sees it.
//
// Every byte of the region can be written by any process that can open it,
// so nothing read from it is trusted: a size taken from the block is tested
// before it steers a mapping, and a name is read byte by byte within its
// field.
#ifndef TQLOG_READER_BLOCK_VIEW_H
#define TQLOG_READER_BLOCK_VIEW_H

#include <cstdint>
#include <string>

#include "shm/layout.h"

namespace tqlog {

// Whether a control block's sizes describe a region that can be mapped and
// walked: headerSize exactly the control block, and a ring that is either
// absent (0) or large enough for the ring rules, with the whole data size
// (and the region magic in front of it) representable as a region size.
bool IsValidBlockGeometry(std::int32_t headerSize, std::int32_t ringSize);

// The name in the module entry of id within the control block, read byte by
// byte up to its NUL and at most the 10 bytes of the name field; for id 255,
// whose "entry" begins in the block's 2 spare bytes, at most those 2 bytes.
std::string ReadEntryName(const SHMLOGHEAD* block, unsigned id);

// The block's startTime, seconds since 1970.
std::int64_t LoadStartTime(const SHMLOGHEAD* block);

}  // namespace tqlog

#endif
