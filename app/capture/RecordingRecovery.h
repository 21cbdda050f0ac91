#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/capture/RecordingJournal.h"
#include "app/capture/ScreenRecorder.h"

// What the screen recorder finishes after its program ended in the middle of its work: at start-up,
// the recordings the journal names and the movies left in the temporary folder; during a save,
// the movie of a recorder that was killed. Blocking; run in the background.
namespace RecordingRecovery {

struct Outcome {
    std::vector<std::filesystem::path> saved;
    // Where, and the whole detail to tell: why it is not saved and what becomes of it.
    std::vector<std::pair<std::filesystem::path, std::string>> kept;
    std::optional<RecordingJournal::SetAside> setAside; // a journal refused whole
};

// Finishes what the journal says a crash or a kill cut short (clears the status-bar overrides
// recordings applied, saves their finished movies into `folder` or removes what is unfinished,
// offers kept movies again), then saves or removes what recorders left in the temporary folder and
// what rebuilds left there; a movie that holds pictures is never removed. Another running copy's work in
// flight is left alone; recorders still running are waited for up to `wait`. A journal that is damaged or
// names anything but the recorder's own files is set aside whole and nothing of it is acted on.
// Never throws: what it did before a step failed is answered, to be told.
Outcome recover(const std::filesystem::path& folder, std::chrono::milliseconds wait);

// Tells the user what recover() did, every saved and every kept recording, in one notice: the
// single recording's own texts when there is one thing to tell, else a count of each kind with
// each one's detail, since a later toast would replace an earlier one at once.
void tell(const Outcome& outcome);

// How a rebuild ended: `raw` is a finished movie now; it could not be rebuilt now (no reference
// recording came out, or there was no room for the rebuilt movie), which a later try may mend; or
// it never can be (it holds no whole picture, its pictures do not decode with a good reference, or
// nothing can tell what it holds).
enum class Salvaged { rebuilt, notNow, never };

// Rebuilds the movie of a recording whose recorder was killed: the same recorder records the same
// screen for a moment into a reference movie, whose codec parameters describe the pictures the
// killed one wrote. A movie that holds no whole picture, or whose pictures nothing can tell, ends
// at once, without the reference.
Salvaged salvage(const ScreenRecorder::Session& recording, std::chrono::milliseconds startWait,
                 std::chrono::milliseconds stopWait);

} // namespace RecordingRecovery
