// Names and child roles shared by the shared-mapping tests.
#ifndef TQLOG_TESTS_PLATFORM_SHARED_MAPPING_FIXTURE_H
#define TQLOG_TESTS_PLATFORM_SHARED_MAPPING_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace tqlog {
namespace test {

// A name no other test run uses: the test process's id and a tag.
inline std::string TestObjectBase(const std::string& tag) {
    return "tqlogtest" + std::to_string(platform::CurrentProcessId()) + tag;
}

inline std::string LocalObjectName(const std::string& tag) {
    return "Local\\" + TestObjectBase(tag);
}

// The byte a holder writes at offset i, so that each side can tell the
// other's bytes from zeros and from its own.
inline unsigned char PatternByte(std::size_t i, unsigned char seed) {
    return static_cast<unsigned char>((i * 31u + seed) & 0xFF);
}

// How the child role "mapping_creator" ends once it is told to.
enum class CreatorEnd { kCloses, kExitsWithoutClose, kIsKilled };

}  // namespace test
}  // namespace tqlog

#endif
