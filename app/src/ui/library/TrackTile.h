#pragma once

#include "models/Track.h"
#include "models/TrackRows.h"
#include "ui/shell/StatusText.h"
#include "ui/widgets/Sheet.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

class AppState;

// The one track row of the program: its status, its subtitle, the queue it plays
// with, and its menu. Rows are painted by TrackTileDelegate; this class holds what
// a row means and does.
class TrackTile {
public:
    static constexpr int rowHeight = 72;
    static constexpr int coverRadius = 12;
    static constexpr std::chrono::milliseconds snackDuration{3000};

    struct Status {
        bool playable = false;
        bool missing = false;
        bool needsDrive = false;
        std::optional<double> downloading; // share of an offline copy made so far
    };
    static Status statusOf(const AppState& state, const Track& track);
    // Artist (or "Unknown artist"), album, source, then the status words, joined by " · ".
    static QString subtitle(const Track& track, const Status& status);
    // A disabled row reacts to neither taps nor long presses (its menu still works).
    static bool enabled(const Status& status, bool selectionMode);

    // The tracks around `track` in `list`: at most 50 before and 50 after it.
    static std::vector<Track> windowAround(const std::vector<Track>& list, const Track& track);
    // The same among rows of a list; only the window's handles are copied.
    static std::vector<Track> windowAroundRows(const TrackRows& rows, const Track& track);
    // The queue handed to the player: the playable tracks of the row's kind, from the
    // row's queue or, without one, from the window of the search result around it.
    static std::vector<Track> _queueFor(AppState& state, const Track& track,
                                        const std::optional<std::vector<Track>>& queue);

    // The rows of the track menu, in order.
    // `downloading`: an offline copy of the track is being made right now.
    static std::vector<MenuSheetRow> menuRows(const Track& track, bool downloading = false);

    static QString _fmtDuration(std::optional<qint64> ms);
    static QString _fmtSize(std::optional<qint64> bytes);

    // Starts playing without waiting and opens the full player at once; a failure
    // shows over whatever screen is on top by then.
    static void play(QWidget* origin, AppState& state, const Track& track, std::vector<Track> queue);
    // Opens the track menu from `origin` and acts on the choice while `origin` is shown.
    static QCoro::Task<> _menu(QPointer<QWidget> origin, QPointer<AppState> state, Track track,
                               std::optional<std::vector<Track>> queue);
    static QCoro::Task<> _addToPlaylist(QPointer<QWidget> origin, QPointer<AppState> state, Track track);
    // A 3-second snack bar for `origin`.
    static void _snack(QWidget* origin, const QString& text);
};

// The details sheet of a track; completes when the sheet closes.
QCoro::Task<> showTrackDetailsSheet(QPointer<QWidget> origin, QPointer<AppState> state, Track track);

// The "removed" label of a track whose file is gone from its source.
class MissingSourceBadge {
public:
    static QSize size(const QFont& rowFont);
    static void paint(QPainter& painter, const QPointF& topLeft);
};
