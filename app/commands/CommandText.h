#pragma once

#include <optional>
#include <string>
#include <vector>

// Small helpers shared by the simulator and device commands.
namespace commandtext {

// The simulator and device tool's path ("xcrun").
std::string xcrun();

// Runs xcrun with `arguments`; true when it exited with status 0.
bool runsOK(const std::vector<std::string>& arguments);

// Output bytes as UTF-8 text, invalid sequences replaced by U+FFFD; nothing reads as "".
std::string decoded(const std::optional<std::string>& output);

// `text` less white space and line breaks (Unicode's) at both ends.
std::string trimmed(const std::string& text);

// The lower-cased extension of a file path, a trailing "/" ignored ("Demo.APP/" gives "app").
std::string lowercaseExtension(const std::string& path);

// The path as the commands pass it on: without a trailing "/" (except for "/" itself).
std::string plainPath(const std::string& path);

} // namespace commandtext
