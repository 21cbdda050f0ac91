/*
 * Turns raw tool output into text that can be compared, and file paths into the form the tool's
 * arguments need. The functions keep no state, and a failed run passes through decoded as an empty
 * string, so a caller that must tell failure from empty output has to test the optional first.
 */
#include "app/commands/CommandText.h"

#include <algorithm>
#include <cctype>

#include <QString>

#include "app/commands/ProcessRunner.h"
#include "platform/system/ToolPaths.h"

namespace commandtext {

std::string xcrun() {
    return platform::toolPath(platform::Tool::xcrun);
}

bool runsOK(const std::vector<std::string>& arguments) {
    return runProcess(xcrun(), arguments).has_value();
}

std::string decoded(const std::optional<std::string>& output) {
    if (!output)
        return {};
    return QString::fromUtf8(output->data(), static_cast<qsizetype>(output->size())).toStdString();
}

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

std::string plainPath(const std::string& path) {
    auto plain = path;
    // The size test keeps "/" whole and stops an empty path before back() is called on it;
    // "Demo.app//" loses both slashes.
    while (plain.size() > 1 && plain.back() == '/')
        plain.pop_back();
    return plain;
}

std::string lowercaseExtension(const std::string& path) {
    const auto plain = plainPath(path);
    // Only the last component counts, so the dot in "a.b/c" gives no extension.
    const auto name = plain.substr(plain.rfind('/') == std::string::npos ? 0 : plain.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0)
        return {};
    auto extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace commandtext
