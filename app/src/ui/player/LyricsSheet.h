#pragma once

#include "models/Track.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class Sheet;

// The lyrics of a track in a sheet over the screen `from`: opens at 60 % of the window,
// its handle resizes it between 35 % and 95 %.
QCoro::Task<> showLyricsSheet(QPointer<QWidget> from, Track track);

// The sheet itself, for lyrics already resolved (none or blank: the hint how to add them).
Sheet* openLyricsSheet(QWidget* from, const Track& track, const std::optional<QString>& lyrics);

inline const QString kNoLyricsText =
    QStringLiteral("No lyrics found.\nAdd a .lrc/.txt next to the file or embed lyrics in tags.");
