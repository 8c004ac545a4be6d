#pragma once

#include "models/Playlist.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class AppState;
class PlaylistCardList;
class QPushButton;
class QStackedWidget;

// The "Playlists" tab: the user's playlists as cards that open or play them, and the
// creation of a new, empty one. Playlists live in the account; this page only asks the
// state to change them.
class PlaylistsPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaylistsPage(AppState& state, QWidget* parent = nullptr);

    QPushButton* newButton() const { return m_new; }
    QPushButton* emptyCreateButton() const { return m_emptyCreate; }
    PlaylistCardList* list() const { return m_list; }
    // The "No playlists yet" block, on show while there is no playlist.
    QWidget* emptyBlock() const { return m_emptyBlock; }

    // Pushes the page of the playlist in card `row`.
    void openPlaylist(int row);
    void playPlaylist(int row);

    // Asks for a name and creates an empty playlist with it.
    static QCoro::Task<> _create(QPointer<PlaylistsPage> self);

private:
    void onStateChanged();

    AppState& m_state;
    QPushButton* m_new;
    QPushButton* m_emptyCreate;
    QStackedWidget* m_content;
    QWidget* m_emptyBlock;
    PlaylistCardList* m_list;
    std::vector<Playlist> m_shown;
};
