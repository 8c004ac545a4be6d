#pragma once

#include "models/Playlist.h"

#include <QAbstractListModel>
#include <QListView>

#include <vector>

// The user's playlists as list rows: the name and the number of items.
class PlaylistListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int subtitleRole = Qt::UserRole + 1;
    static constexpr int idRole = Qt::UserRole + 2;

    explicit PlaylistListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setPlaylists(std::vector<Playlist> playlists);
    const std::vector<Playlist>& playlists() const { return m_playlists; }
    const Playlist& playlistAt(int row) const { return m_playlists[static_cast<size_t>(row)]; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // "3 items": every item counts, also one whose track is not in the library.
    static QString subtitle(const Playlist& playlist);

private:
    std::vector<Playlist> m_playlists;
};

// Playlists as cards: a round queue-music avatar, the name, the item count and a play
// button. A click on a card (or Enter) opens it; a click on its play button (or Space)
// plays it.
class PlaylistCardList : public QListView {
    Q_OBJECT
public:
    static constexpr int cardHeight = 76;
    static constexpr int cardGap = 10;

    explicit PlaylistCardList(QWidget* parent = nullptr);
    void setPlaylists(std::vector<Playlist> playlists);
    PlaylistListModel* playlistModel() const { return m_model; }

    // Where a card and its play button sit within a row's rectangle.
    static QRect cardRect(const QRect& row);
    static QRect playButtonRect(const QRect& row);
    // The play button of `row` in viewport coordinates (tests click it).
    QRect playButtonAt(int row) const;

signals:
    void openRequested(int row);
    void playRequested(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PlaylistListModel* m_model;
};
