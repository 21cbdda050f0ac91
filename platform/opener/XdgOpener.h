#pragma once

#include "platform/opener/Opener.h"

namespace platform {

// xdg-open for files and folders, xdg-email --attach for mail, gio launch (or gtk-launch) for
// desktop entries; started detached.
class XdgOpener : public Opener {
public:
    bool open(const std::filesystem::path& file) override;
    bool reveal(const std::filesystem::path& file) override;
    bool mail(const std::filesystem::path& file) override;
    bool launch(const std::filesystem::path& application) override;
};

} // namespace platform
