// Finding a process's region by its process id: the object names it can be
// under, which processes have one, and, when a reader found none it could
// use, why. Nothing here opens, maps, locks or creates an object.
#ifndef TQLOG_SHM_REGION_LOOKUP_H
#define TQLOG_SHM_REGION_LOOKUP_H

#include <cstdint>
#include <string>
#include <vector>

namespace tqlog {

// The object names under which the manager of processId creates its region,
// in the order a reader tries them: the global name, then the local name of
// that process's own session (not the caller's).
std::vector<std::string> RegionObjectNamesOf(std::uint32_t processId);

// The users whose objects may hold the region of processId: its own users
// (platform::UsersOf), and the administrators, the only ones besides it who
// can create an object that it could have created (a service that started
// as root and then gave up its rights keeps the region it made as root).
// Empty, for any owner, when the process's users cannot be told (it has
// ended).
std::vector<std::string> RegionOwnersOf(std::uint32_t processId);

// The running processes that have an object under one of their region names,
// sorted.
std::vector<std::uint32_t> ProcessesWithRegionNames();

// Where a reader looks for the region of a process, and whose objects it
// takes there.
struct RegionSearch {
    std::vector<std::string> names;
    std::vector<std::string> owners;  // empty: any owner
};
// For a running process its names and owners (above). For one that no
// longer runs, its ended regions (platform/shared_mapping.h), under its
// global name or the local name of any session, of the reader's own user
// or, for an administrator, of any user: the only owner an ended region can
// be judged by is its own.
RegionSearch RegionSearchOf(std::uint32_t processId);

// An ended region: the ring of a process that ended without closing it.
struct EndedRegion {
    std::uint32_t processId = 0;
    std::string objectName;
    std::string owner;              // text form of platform::UsersOf
    std::uint64_t bytes = 0;        // the memory it takes
    std::int64_t foundEndedAt = 0;  // seconds since 1970; 0 unknown
};
// The ended regions this process may read (see RegionSearchOf), by process
// id. A local name is read as a six-digit process id and its session.
std::vector<EndedRegion> EndedRegions();

enum class RegionTrouble {
    kMissing,       // no object under the names
    kInvalid,       // an object of the process's own that could be opened
    kRefused,       // an object of the process's own that may not be opened
    kHeldByOthers,  // the names are held by another user, none by the process's own
};

struct RegionDiagnosis {
    RegionTrouble trouble = RegionTrouble::kMissing;
    // kHeldByOthers: the user who holds the first name (text form of
    // platform::UsersOf).
    std::string holder;
};

// Why a reader attached to no region of processId, told from the objects
// under its names: an object counts as the process's own when its owner is
// one of RegionOwnersOf, or when that cannot be told.
RegionDiagnosis DiagnoseRegion(std::uint32_t processId);

}  // namespace tqlog

#endif
