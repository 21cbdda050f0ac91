/*
 * Refuses each request without looking at the path, so callers take their failure branch; the
 * factory's choice outside Linux.
 */
#pragma once

#include "platform/opener/Opener.h"

namespace platform {

// Opens nothing.
class NullOpener : public Opener {
public:
    bool open(const std::filesystem::path&) override { return false; }
    bool reveal(const std::filesystem::path&) override { return false; }
    bool mail(const std::filesystem::path&) override { return false; }
    bool launch(const std::filesystem::path&) override { return false; }
};

} // namespace platform
