#pragma once

#include <optional>
#include <string>
#include <vector>

// The process's environment as threads other than the main one read it. The C library's getenv
// takes no lock, and setenv may move the variables' table while another thread walks it, so our
// code reads the variables that can change while the program runs ($HOME, $TMPDIR, and in tests
// whatever a test points elsewhere) and changes them only through these calls, which take one
// lock. A child is given its environment explicitly, as a copy taken under that lock, never the
// live table.
namespace platform {

// The value of `name`, or nothing when it is not set.
std::optional<std::string> environmentValue(const char* name);

// Sets `name` to `value`, or removes it when `value` is nothing.
void setEnvironmentValue(const char* name, const std::optional<std::string>& value);

// The whole environment at this moment, for a child: its entries ("NAME=value") and the
// null-terminated table that execve takes, pointing into them.
class EnvironmentCopy {
public:
    EnvironmentCopy();
    EnvironmentCopy(const EnvironmentCopy&) = delete;
    EnvironmentCopy& operator=(const EnvironmentCopy&) = delete;

    char* const* table() const { return table_.data(); }
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    std::vector<char*> table_;
};

} // namespace platform
