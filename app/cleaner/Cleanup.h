#pragma once

#include <filesystem>

// The storage cleaner's job runner as far as the other long jobs share it: the application-wide
// busy flag and the guarded deletion every cleanup, snapshot and download goes through.
class Cleanup {
public:
    // The one instance, made on first use with isWorking false.
    static Cleanup& shared();

    // Set while a cleanup, snapshot or download runs. Main thread only, no lock: whoever starts
    // such a job tests it first, sets it for the job's length and clears it when the job ends.
    bool isWorking = false;

    // Whether `url` names an existing item (a final link not followed) that stands strictly
    // inside the home folder's "Library": its parent resolved through links, its last component
    // taken as it stands.
    static bool isInsideUserLibrary(const std::filesystem::path& url);

    // Removes `url` with everything below it, permanently. Returns at once when nothing is
    // there; outside the user's Library removes nothing and throws a permission error
    // (std::filesystem::filesystem_error, EACCES); a failed removal throws its own error.
    static void deleteItem(const std::filesystem::path& url);

private:
    Cleanup() = default;
};
