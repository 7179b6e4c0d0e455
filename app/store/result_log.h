#pragma once
// The result log: one report per "Save", appended to an existing text file.
// Lines end in CR LF on every platform; the text is 8-bit.

#include <ctime>
#include <string>

namespace walltune {

class AppState;

inline constexpr const char* kResultLogName = "CalibrationResultLog.txt";

// The report of the current results and targets; `withMeasured` selects
// the long heading and rows (the outcome columns). `when` is local time.
std::string FormatResultReport(const AppState& s, bool withMeasured, const std::tm& when);

// One table row of the long / short form for display `id`.
std::string ResultLogRow(const AppState& s, int id, bool withMeasured);

// Appends `text` to the file at `path`, which must exist, in one piece at
// its end even with other saves to it at the same time. False when the file
// cannot be opened for appending or the write fails; a failed write is cut
// off again, so the log ends as it did before.
bool AppendToExistingFile(const std::string& path, const std::string& text);
// The same for a log that may not exist yet: a new one is made (never
// replacing a file that appears meanwhile), then the text appended. A new
// log the text could not go into is taken away again.
bool AppendToLog(const std::string& path, const std::string& text);

}  // namespace walltune
