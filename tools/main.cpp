// tqlogctl: inspects and steers the logging of running processes. The tool is
// the library tqlogctl_core (tools/commands, records, output, shipping,
// platform); this is only its entry.
#include "commands/command.h"

int main(int argc, char** argv) {
    return tqlogctl::Main(argc, argv);
}
