/*
 * Derives the flags a resumed run starts from out of what the store holds for a display.
 */
#include "display_progress.h"

namespace walltune {

DisplayProgress ResumedProgress(const StoredDisplay& d, bool visits) {
    DisplayProgress p;
    p.measured = true;
    const bool held = d.transmitted.value_or(false) && d.finalSettings && (d.outcome || d.trimRounds.empty()) &&
                      (visits || d.outcome);
    if (!held) return p;
    p.uploaded = true;
    p.backlightSet = true;
    // Can be false here only for a run in visits.
    p.outcomeRead = d.outcome.has_value();
    return p;
}

}  // namespace walltune
