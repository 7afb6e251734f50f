/*
 * Breaks help text into lines between words. WrapText does the breaking, and the formatter's
 * overrides hand it the texts of CLI11: an app's description at the full 80 columns, option texts
 * and command summaries at 54, the 80 less the 26 of the left column that the constructor sets.
 */
#include "commands/help_format.h"

#include <sstream>

namespace tqlogctl {

namespace {

constexpr std::size_t kScreenWidth = 80;
constexpr std::size_t kColumn = 26;

}  // namespace

// Line feeds in the text are kept, but runs of blanks shrink to one and a final line feed is lost,
// so callers add their own.
std::string WrapText(const std::string& text, std::size_t width) {
    std::string out;
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstParagraph = true;
    while (std::getline(paragraphs, paragraph)) {
        if (!firstParagraph) out += "\n";
        firstParagraph = false;
        std::istringstream words(paragraph);
        std::string word;
        std::size_t lineLength = 0;
        while (words >> word) {
            // With width 10, "hello world" breaks, as 5 + 1 + 5 is 11. A word longer than the
            // width stays whole on its own line.
            if (lineLength > 0 && lineLength + 1 + word.size() > width) {
                out += "\n";
                lineLength = 0;
            } else if (lineLength > 0) {
                out += " ";
                ++lineLength;
            }
            out += word;
            lineLength += word.size();
        }
    }
    return out;
}

WrappingFormatter::WrappingFormatter() {
    column_width(kColumn);
}

std::string WrappingFormatter::make_option_desc(const CLI::Option* option) const {
    return WrapText(CLI::Formatter::make_option_desc(option), kScreenWidth - kColumn);
}

std::string WrappingFormatter::make_subcommand(const CLI::App* command) const {
    std::stringstream out;
    CLI::detail::format_help(out, command->get_display_name(true), WrapText(command->get_description(), kScreenWidth - kColumn),
                             kColumn);
    return out.str();
}

std::string WrappingFormatter::make_description(const CLI::App* app) const {
    std::string description = app->get_description();
    // A blank line before the usage keeps them apart in the man page.
    return description.empty() ? std::string() : WrapText(description, kScreenWidth) + "\n\n";
}

}  // namespace tqlogctl
