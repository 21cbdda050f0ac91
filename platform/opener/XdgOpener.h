#pragma once

#include "platform/opener/Opener.h"

namespace platform {

// xdg-open for files and folders, xdg-email --attach for mail; started detached.
class XdgOpener : public Opener {
public:
    bool open(const std::filesystem::path& file) override;
    bool reveal(const std::filesystem::path& file) override;
    bool mail(const std::filesystem::path& file) override;
};

} // namespace platform
