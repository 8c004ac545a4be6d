#pragma once

#include "models/Track.h"

#include <vector>

// How a track's file can be checked from this device.
enum class SourceCheckKind {
    offlineCopy, // the offline copy on this device is checked
    localPath,   // the file lives on this device
    cloudRemote, // a Drive, Dropbox or OneDrive file whose source can authorise a request
    skipped,     // this device cannot check it now
};

// The answer of one check. Only a definite "not found" makes a file missing; a source
// that could not be asked (offline, time-out, server error, refused credentials)
// leaves the track as it was.
enum class SourceAvailability { available, missing, unreachable };

struct SourceValidationReport {
    int checked = 0; // tracks whose source answered
    std::vector<Track> missing;
    std::vector<Track> recovered; // flagged before and found again
    int skipped = 0;
    std::vector<Track> unreachable; // asked, but the source could not answer
    bool stopped = false;           // the run was stopped before every candidate was looked at
    int candidates = 0;             // tracks the run set out to look at
};
