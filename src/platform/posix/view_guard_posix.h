// Views of shared objects that survive the object shrinking under them.
//
// Anyone who may open a region can truncate it, and touching a page of a
// view beyond the object's new end raises SIGBUS. A process-wide SIGBUS
// handler looks the faulting address up among the guarded views; inside
// one, it replaces the rest of that view with private zero pages, marks the
// view as cut and lets the access go on (it now reads zeros, and writes go
// nowhere). Faults elsewhere go to the handler that was there before, or end
// the process as they would have.
#ifndef TQLOG_PLATFORM_POSIX_VIEW_GUARD_POSIX_H
#define TQLOG_PLATFORM_POSIX_VIEW_GUARD_POSIX_H

#include <cstddef>

namespace tqlog {
namespace platform {

// Guards the view [start, start + size); returns its slot, or -1 when the
// handler cannot be installed or every slot is taken (the view must then not
// be used). Thread-safe.
int GuardView(void* start, std::size_t size);
// Ends the guard of a slot; before the view is unmapped.
void UnguardView(int slot);
// Whether the guarded view of slot has been cut (its object shrank under it).
bool IsViewCut(int slot);

}  // namespace platform
}  // namespace tqlog

#endif
