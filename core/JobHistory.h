// The user's requests that have ended, kept between runs in a small JSON file
// of the configuration folder, so that the State list shows what happened
// before the last exit. The running requests are kept elsewhere (they go on
// after a start); only ended rows are written here.
#pragma once

#include <QString>

class JobRowModel;

// Writes the rows of model that are not Active (at most JobRowModel::kMaxRows)
// to path, through a temporary file; false when it could not be written.
bool SaveJobHistory(const QString& path, const JobRowModel& model);
// Puts the rows written by SaveJobHistory back into model, each by its JobId
// among those there; a row that is there already, a row that is Active or
// malformed, and a file that is damaged or larger than kMaxHistoryBytes are
// left out. Returns how many rows came back.
int LoadJobHistory(const QString& path, JobRowModel& model);

inline constexpr qint64 kMaxHistoryBytes = 8 * 1024 * 1024;
