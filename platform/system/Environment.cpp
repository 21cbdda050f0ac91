/*
 * Guards the process's variables with one mutex and hands out copies, so no pointer into the C
 * library's storage outlives the lock.
 */
#include "platform/system/Environment.h"

#include <cstdlib>
#include <mutex>

#include "platform/system/NoDestructor.h"

extern char** environ;

namespace platform {

namespace {
std::mutex& environmentLock() {
    static NoDestructor<std::mutex> lock; // threads may still read at exit
    return *lock;
}
} // namespace

std::optional<std::string> environmentValue(const char* name) {
    std::lock_guard lock(environmentLock());
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

void setEnvironmentValue(const char* name, const std::optional<std::string>& value) {
    std::lock_guard lock(environmentLock());
    // An empty string still sets the variable, to an empty value; only nullopt removes it.
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

EnvironmentCopy::EnvironmentCopy() {
    {
        std::lock_guard lock(environmentLock());
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            entries_.emplace_back(*entry);
    }
    // Pointers are taken only once entries_ has stopped growing: a reallocation moves short
    // strings' characters and would leave them dangling.
    table_.reserve(entries_.size() + 1);
    for (auto& entry : entries_)
        table_.push_back(entry.data());
    table_.push_back(nullptr);
}

} // namespace platform
