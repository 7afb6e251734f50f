// --help text that fits 80 columns: CLI11 prints descriptions on one line,
// however long; this formatter wraps them (and help2man reads the result).
#ifndef TQLOGCTL_COMMANDS_HELP_FORMAT_H
#define TQLOGCTL_COMMANDS_HELP_FORMAT_H

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace tqlogctl {

// Breaks text into lines of at most width characters at blanks, keeping its
// own line breaks.
std::string WrapText(const std::string& text, std::size_t width);

class WrappingFormatter : public CLI::Formatter {
public:
    WrappingFormatter();
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    std::string make_description(const CLI::App* app) const override;
};

}  // namespace tqlogctl

#endif
