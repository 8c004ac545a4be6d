#pragma once

#include <QString>
#include <QUrl>

class VidovaDodozaRazaruv;

// The bridge to a home-screen widget. A desktop has no such widget: update() keeps
// nothing, and widgetBackgroundCallback() is where a platform that has one delivers its
// button presses.
namespace PlayerWidgetSync {
void update(const QString& title, const QString& artist, bool playing);
} // namespace PlayerWidgetSync

// A widget's button press as an address: the action is its query parameter "action", else
// its host. "playPause" pauses while playing and plays otherwise, "next" and "prev" skip;
// anything else, no handler or no address does nothing.
void widgetBackgroundCallback(VidovaDodozaRazaruv* handler, const QUrl& uri);
