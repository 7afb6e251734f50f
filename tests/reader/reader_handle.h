// A reader handle that is released when the test leaves, whatever way it
// leaves.
#ifndef TQLOG_TESTS_READER_READER_HANDLE_H
#define TQLOG_TESTS_READER_READER_HANDLE_H

#include <memory>

#include "reader/reader.h"

namespace tqlog {
namespace test {

struct ReleaseHandle {
    void operator()(ITQLOGReader* reader) const { releaseTQLOGReader(reader); }
};
using Handle = std::unique_ptr<ITQLOGReader, ReleaseHandle>;

}  // namespace test
}  // namespace tqlog

#endif
