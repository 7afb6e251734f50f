// A program that uses tqlog the way any other project would: it sees only
// the installed (or the subproject's) tqlog.h and links the shared library.
// Run with TQLOG_CONF naming a file that selects the console sink, it logs
// one line to standard output.
#include <tqlog.h>

static_assert(TQLOG_VERSION_MAJOR == 1, "built against the tqlog 1 interface");

int main() {
    ITQLOGManager* log = getTQLogInstV2("1.0.0");
    if (log == nullptr) return 1;
    unsigned char module = log->RegisterModule("Consumer", 0, 0);
    if (module == 0 || module == TQLOG_NO_MODULE) return 2;
    bool logged = log->Log(module, TQLOG_LEVEL_INFO, __FILE__, __LINE__,
                           "consumer of tqlog %s (%d.%d.%d)\n", TQLOG_VERSION_STRING,
                           TQLOG_VERSION_MAJOR, TQLOG_VERSION_MINOR, TQLOG_VERSION_PATCH);
    log->Shutdown();
    return logged ? 0 : 3;
}
