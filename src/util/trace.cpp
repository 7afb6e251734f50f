#include "util/trace.h"

namespace tqlog {

void Trace(const char* /*format*/, ...) {}

}  // namespace tqlog
