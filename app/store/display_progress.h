#pragma once
// How far each display of the wall has come in a run: measured (its readings
// through the engine and stored), uploaded (its tables and settings taken),
// given its backlight, and read for its outcome. Kept by the run as it goes,
// and rebuilt from the runs database when an interrupted run is taken up.

#include "app/store/run_store.h"

namespace walltune {

struct DisplayProgress {
    bool measured = false;
    bool uploaded = false;
    bool backlightSet = false;
    bool outcomeRead = false;
    // It holds what the run sent it: only its outcome may be missing.
    bool Finished() const { return uploaded && backlightSet; }
    bool operator==(const DisplayProgress&) const = default;
};

// Display `d` of an interrupted run, as the run goes on with it. Measured
// once stored. It counts as holding what the run sent it only when the store
// says it was uploaded and given its backlight, no trim was broken off on it
// (that may have left it anywhere), and, with the wall done at once rather
// than in visits, its outcome is in too (the others get their settings again
// with the rest of the wall).
DisplayProgress ResumedProgress(const StoredDisplay& d, bool visits);

}  // namespace walltune
