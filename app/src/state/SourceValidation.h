#pragma once

#include "models/Track.h"

#include <vector>

// How a track's file can be checked from this device.
enum class SourceCheckKind {
    offlineCopy, // the offline copy of a cloud or hosted track; a vanished copy is only
                 // forgotten, and the track is then checked at its source
    localPath,   // the file lives on a device of the account (this one, or another one)
    cloudRemote, // a Drive, Dropbox or OneDrive file whose source can authorise a request
    skipped,     // this device cannot check it now
};

// The answer of one check. Only a definite "not found" makes a file missing; a source
// that could not be asked (offline, time-out, server error, refused credentials)
// leaves the track as it was, and a file that lives on another device of the account
// is never missing here.
enum class SourceAvailability {
    available,
    missing,
    unreachable,  // asked, but the source did not answer
    elsewhere,    // the file lives on another device: only that device can check it
    notCheckable, // nothing this device can ask (a vanished offline copy of a hosted track, say)
};

struct SourceValidationReport {
    int checked = 0; // tracks whose source answered
    std::vector<Track> missing;
    std::vector<Track> recovered; // flagged before and found again
    int skipped = 0;
    std::vector<Track> unreachable; // asked, but the source could not answer
    bool stopped = false;           // the run was stopped before every candidate was looked at
    int candidates = 0;             // tracks the run set out to look at
    int elsewhere = 0;              // tracks whose files live on another device of the account
    int copiesCleared = 0;          // offline copies found gone and forgotten (their tracks stay)
};
