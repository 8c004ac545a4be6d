#pragma once

#include "models/Playlist.h"
#include "models/Track.h"
#include "ui/shell/Navigator.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <vector>

class AppState;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;
class TrackListView;

// One playlist: its tracks in library order, playing it, renaming and deleting it. It
// shows the state's current version of the playlist, so changes made elsewhere (a
// rename, tracks added from the library) appear at once.
class PlaylistDetailPage : public Route {
    Q_OBJECT
public:
    PlaylistDetailPage(AppState& state, Playlist playlist, QWidget* parent = nullptr);

    // The state's entry with the playlist's id, or the playlist given when there is none.
    Playlist playlist() const;
    // The library tracks listed in the playlist, in library order, each once; items whose
    // track is not in the library are left out.
    static std::vector<Track> tracksOf(const AppState& state, const Playlist& playlist);

    QLabel* titleLabel() const { return m_title; }
    // The whole title; the label shows it shortened to its width.
    const QString& titleText() const { return m_titleText; }
    QToolButton* playButton() const { return m_play; }
    QToolButton* menuButton() const { return m_more; }
    QMenu* menu() const { return m_menu; }
    TrackListView* list() const { return m_list; }
    QLabel* emptyText() const { return m_empty; }

    static QCoro::Task<> _rename(QPointer<PlaylistDetailPage> self);
    static QCoro::Task<> _delete(QPointer<PlaylistDetailPage> self);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showTitle();
    void onMenuChoice(const QString& value);

    AppState& m_state;
    Playlist m_given;
    QLabel* m_title = nullptr;
    QString m_titleText;
    QToolButton* m_play;
    QToolButton* m_more;
    QMenu* m_menu;
    QStackedWidget* m_content;
    QLabel* m_empty;
    TrackListView* m_list;
    QStringList m_shownIds;
    qint64 m_shownGeneration = -1;
};
