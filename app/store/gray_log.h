#pragma once
// The grayscale series file "GrayMeasuresData.csv": one block per series,
// appended; 8-bit text, CR LF line ends. Rows are flushed as they are
// written, so an interrupted series keeps every row taken.

#include <ctime>
#include <string>

namespace walltune {

class AppState;

inline constexpr const char* kGrayCsvName = "GrayMeasuresData.csv";

// Header lines 1 to 7 of a block (date, wall, targets, empty line, column heading).
std::string GrayCsvHeader(const AppState& s, const std::tm& when);
// One row: level, x, y, Y.
std::string GrayCsvRow(int level, double x, double y, double Y);

// Opens `path` for appending into grayCsvFile (created when missing).
bool OpenGrayCsv(AppState& s, const std::string& path);
// Writes and flushes `text`; false when the file is not open or the write fails.
bool WriteGrayCsv(AppState& s, const std::string& text);
// Closes the file without ending a block (a series that never started).
void CloseGrayCsv(AppState& s);
// Ends the block with its empty line and closes the file.
void EndGrayCsv(AppState& s);

}  // namespace walltune
