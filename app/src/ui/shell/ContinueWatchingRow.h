#pragma once

#include "models/PlaybackSnapshot.h"
#include "models/Track.h"

#include <QWidget>

#include <optional>
#include <vector>

class AppState;

// The strip of resumable videos: a bold heading and a row of 200-pixel tiles with
// the title, the progress and the source; a tile resumes the last playback.
class ContinueWatchingRow : public QWidget {
    Q_OBJECT
public:
    ContinueWatchingRow(AppState& state, std::vector<Track> tracks, QWidget* parent = nullptr);

    // The bar's value: the snapshot's position over the track's duration, in 0..1.
    static double progressFor(const std::optional<PlaybackSnapshot>& snapshot, const Track& track);
};
