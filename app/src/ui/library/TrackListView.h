#pragma once

#include "models/Track.h"
#include "state/AppState.h"

#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <optional>
#include <vector>

// The tracks of a list, shared with the state (no copy for big libraries): a whole
// list, or rows of one (a search result).
class TrackListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int idRole = Qt::UserRole + 1;

    explicit TrackListModel(QObject* parent = nullptr);
    void setTracks(TrackList tracks);
    // Rows at the same places as those shown (the same rows over a patched list)
    // repaint in place; others replace the list.
    void setRows(TrackRows rows);
    const TrackRows& rows() const { return m_rows; }
    const Track& trackAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    TrackRows m_rows;
};

class TrackListView;

// Paints one track row: cover or check box, title with the missing badge, the status
// subtitle, and the menu button. Rows are 72 pixels high.
class TrackTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TrackTileDelegate(AppState& state, TrackListView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The menu button of a row whose rectangle is `row`.
    static QRect menuButtonRect(const QRect& row);
    static QRect checkBoxRect(const QRect& row);

private:
    AppState& m_state;
    TrackListView* m_view;
};

// A list of track rows. A tap plays (or toggles the selection in selection mode), a
// long press enters selection mode, the dots button (or the context-menu key, or a
// right click) opens the track menu.
class TrackListView : public QListView {
    Q_OBJECT
public:
    // Which queue a row plays with.
    enum class QueueRule {
        windowAround, // the 101 tracks around it in the list
        wholeList,    // the whole list
        fixed,        // a queue given with setFixedQueue
        none,         // no queue of its own: the window of the library's search result
    };

    TrackListView(AppState& state, QueueRule rule, QWidget* parent = nullptr);

    void setTracks(TrackList tracks);
    void setRows(TrackRows rows);
    void setFixedQueue(std::vector<Track> queue) { m_fixedQueue = std::move(queue); }
    void setSelectionState(bool selectionMode, QSet<QString> selected);
    bool selectionMode() const { return m_selectionMode; }
    bool isSelected(const QString& id) const { return m_selected.contains(id); }
    // Sizes the view to all its rows (short lists inside a scrolling page).
    void setFitToContents(bool fit);
    // Rows of a fixed width, for a list that runs from left to right.
    void setRowWidth(int width);
    int rowWidth() const { return m_rowWidth; }
    TrackListModel* trackModel() const { return m_model; }
    const Track& trackAt(int row) const { return m_model->trackAt(row); }
    // The queue row `row` plays with (before the kind and playability filter).
    std::optional<std::vector<Track>> queueForRow(int row) const;

    // What a tap, a long press and the menu button do (the mouse handlers call these).
    void tapRow(int row);
    void longPressRow(int row);
    void openMenu(int row);

signals:
    void toggleSelected(const QString& id);
    void enterSelection(const QString& id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fit();

    AppState& m_state;
    QueueRule m_rule;
    TrackListModel* m_model;
    std::vector<Track> m_fixedQueue;
    bool m_selectionMode = false;
    QSet<QString> m_selected;
    bool m_fitToContents = false;
    int m_rowWidth = 200;
    QTimer m_longPress;
    int m_pressedRow = -1;
    bool m_pressOnMenu = false;
    bool m_longPressed = false;
    QPoint m_pressPos;
};
