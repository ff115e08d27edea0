// Where the program's own files are: beside the executable in a build
// folder, or under <prefix>/share/brindle once installed.
#pragma once

#include <filesystem>

namespace brindle {

// The running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path executablePath();

// The default signature settings for an executable at `executable`: the
// FileSetting.txt beside it, else <prefix>/share/brindle/FileSetting.txt of
// an installed one. The first candidate when neither exists.
std::filesystem::path defaultSettingsPath(const std::filesystem::path& executable = executablePath());

}  // namespace brindle
