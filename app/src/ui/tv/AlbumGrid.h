#pragma once

#include "models/Track.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

#include <vector>

// The albums of the television layout, sorted by name in code-unit order.
class AlbumGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Album {
        QString name;
        std::vector<Track> tracks;
    };

    using QAbstractListModel::QAbstractListModel;
    void setAlbums(std::vector<Album> albums);
    const Album& albumAt(int row) const { return m_albums[static_cast<size_t>(row)]; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Album> m_albums;
};

// A grid of album tiles, five to a row, driven by a remote's arrows: Left and Right stay
// in the row, Up and Down move by a row (Down from the last row asks to leave the grid),
// Enter or Select plays. The focused tile grows by 5 % with an accent border.
class AlbumGridView : public QListView {
    Q_OBJECT
public:
    static constexpr int columns = 5;
    static constexpr int gap = 16;

    explicit AlbumGridView(QWidget* parent = nullptr);
    AlbumGridModel* albumModel() const { return m_model; }
    // How far the tile of `row` has grown into its focused look, 0 to 1.
    double focusAmount(int row) const;
    // The tile's own rectangle inside the cell of `row`, before the focus growth.
    QRect tileRect(int row) const;

signals:
    void albumActivated(int row);
    // Down was pressed on the last row.
    void leaveDown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void layoutCells();

    AlbumGridModel* m_model;
    QVariantAnimation m_grow;
    QPersistentModelIndex m_growing;
    QPersistentModelIndex m_shrinking;
};

// Paints an album tile: the surface colour with rounded corners, an album icon, the
// name on at most two lines and the number of tracks.
class AlbumTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit AlbumTileDelegate(AlbumGridView* view) : QStyledItemDelegate(view), m_view(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    AlbumGridView* m_view;
};
