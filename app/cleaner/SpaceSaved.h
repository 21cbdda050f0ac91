#pragma once

#include <cstdint>

#include "platform/tasks/Observable.h"

// The running total of bytes the application has cleaned up, over every cleaning run and across
// launches, kept in the settings under "storage.totalCleanedBytes". Main thread.
class SpaceSaved {
public:
    // The one instance; reads the stored total on first use.
    static SpaceSaved& shared();

    // A total read from the settings now (tests, or a fresh launch).
    SpaceSaved();

    tasks::Observable<std::int64_t> total;

    // Adds `bytes` to the stored total and stores the sum at once; counts below 1 change and write
    // nothing.
    void record(std::int64_t bytes);
};

// A byte count as the file-size style of the platform's byte-count formatter writes it: "Zero KB",
// "512 bytes", "12 KB", "3.4 MB", "1.25 GB" (decimal units).
std::string sizeText(std::int64_t bytes);
