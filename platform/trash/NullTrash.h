#pragma once

#include "platform/trash/Trash.h"

namespace platform {

// A trash that takes nothing, for platforms without one.
class NullTrash : public Trash {
public:
    bool moveToTrash(const std::filesystem::path&, std::string& error) override {
        error = "There is no Trash on this system.";
        return false;
    }
};

} // namespace platform
