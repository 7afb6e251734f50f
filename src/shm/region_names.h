// The names of a process's region: the base name made from its process id,
// and the kernel object names a base name gives in the global, local and
// session namespaces. The manager, the reader and tqlogctl all take them
// from here, so that they always agree.
#ifndef TQLOG_SHM_REGION_NAMES_H
#define TQLOG_SHM_REGION_NAMES_H

#include <cstdint>
#include <string>

namespace tqlog {

// "TQLOGBUFFER" followed by the process id formatted with "%06d".
std::string RegionBaseName(std::uint32_t processId);

// A copy with the letters A to Z lower-cased, all other bytes unchanged: the
// form in which a base name enters the object names.
std::string LowerCasedName(const std::string& name);

// "Global\" + base, cut to fit the base's length + 63 characters.
std::string GlobalObjectName(const std::string& lowerBase);
// Without a name scope: "Local\" + base + ownSession, the name the calling
// process (of session ownSession) creates. With a name scope S (the text of
// a session number): "Session\S\" + base + S, which from any session names
// the object a process of session S created as its local name. Cut like the
// global name.
std::string LocalObjectName(const std::string& lowerBase, const char* nameScope, std::uint32_t ownSession);

}  // namespace tqlog

#endif
