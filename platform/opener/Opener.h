#pragma once

#include <filesystem>

namespace platform {

// Opening files the way the desktop does: with their default application, showing them in the
// file manager, attaching them to a new e-mail. On macOS the workspace and the sharing services;
// on Linux the xdg-utils tools. Each call starts the tool and does not wait for it.
class Opener {
public:
    virtual ~Opener() = default;
    // Opens `file` with its default application; false when nothing could be started.
    virtual bool open(const std::filesystem::path& file) = 0;
    // Shows the folder holding `file` in the file manager (selecting it where the manager can).
    virtual bool reveal(const std::filesystem::path& file) = 0;
    // A new e-mail in the user's mail program with `file` attached.
    virtual bool mail(const std::filesystem::path& file) = 0;
    // Starts the application `application` names: a desktop entry (".desktop") or an application
    // bundle (".app", whose program is Contents/MacOS/<name>); false when nothing could be started.
    virtual bool launch(const std::filesystem::path& application) = 0;
};

// The process-wide opener: the platform's, unless a test put another in place.
Opener& sharedOpener();
// Puts `opener` in place (null restores the platform's). The caller keeps ownership.
void setSharedOpener(Opener* opener);

} // namespace platform
