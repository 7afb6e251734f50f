// serve: the web console (tools/serve/).
#include <memory>

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "serve/serve.h"

namespace tqlogctl {

namespace {

// CLI11 keeps references to the fields of options_ and writes the parsed values into them, so the
// command object must stay alive and in place from Declare until parsing is over. An option left
// out keeps the default that ServeOptions gives it.
class ServeCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText(
            "Serves a live web console for every running process of this user: their modules with a level and "
            "an enabled switch each, and their records merged in time order, with filters, highlights, pause "
            "and dumps. Prints one line, the URL to open: http://127.0.0.1:PORT/#read=TOKEN&write=TOKEN. The "
            "tokens are new each run; the read token only reads, the write token also changes levels (each "
            "change is written to standard error). It answers only requests that name its own address as Host, "
            "and changes only from its own page. Runs until interrupted. Not available on Windows.",
            80));
        command->add_option("--listen", options_.listen,
                            "Address and port to listen on (127.0.0.1:8717; port 0 takes any free one). Another "
                            "address than loopback is warned about")
            ->type_name("ADDR:PORT");
        command->add_flag("--read-only", options_.readOnly, "Gives no write token: nothing can be changed");
        command->add_flag("--open", options_.open, "Opens the URL in the desktop's browser (xdg-open)");
        command->add_flag("--allow-root", options_.allowRoot, "Runs even as root, which it refuses otherwise");
        // Range includes both ends: 1 and 64 pass, while 0 and 65 are refused during parsing,
        // before Run is reached.
        command->add_option("--max-streams", options_.maxStreams, "Record streams open at once (8); more get 503")
            ->type_name("N")
            ->check(CLI::Range(1, 64));
    }

    // Adds no checks of its own: the exit code is whatever RunServe returns.
    int Run(CommandContext&) override { return RunServe(options_); }

private:
    ServeOptions options_;
};

}  // namespace

// The class is local to this file, so callers get it through this function and see only the
// Command interface.
std::unique_ptr<Command> MakeServeCommand() {
    return std::make_unique<ServeCommand>();
}

}  // namespace tqlogctl
