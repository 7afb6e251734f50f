// Running the built tqlogctl from the tests: it lies beside the test binary
// in the build's bin folder.
#ifndef TQLOG_TESTS_TOOLS_TOOL_RUN_H
#define TQLOG_TESTS_TOOLS_TOOL_RUN_H

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tqlog {
namespace test {

inline std::string TqlogctlPath() {
#ifdef _WIN32
    const char name[] = "tqlogctl.exe";
#else
    const char name[] = "tqlogctl";
#endif
    return (std::filesystem::path(SelfPath()).parent_path() / name).string();
}

// The lines of a text, without their LF (a CR before it stays).
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace test
}  // namespace tqlog

#endif
