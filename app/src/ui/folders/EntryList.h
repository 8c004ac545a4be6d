#pragma once

#include "ui/theme/Icons.h"

#include <QListWidget>

#include <vector>

// A list of folder-like rows with one fixed height: an icon, a name, an optional muted
// subtitle and an optional trailing chevron or menu button. A click or Enter activates
// a row; a click on the menu button, the Menu key or Shift+F10 asks for its menu.
class EntryList : public QListWidget {
    Q_OBJECT
public:
    enum class Trailing { none, chevron, menu };
    struct Row {
        IconKind icon = IconKind::folder;
        QString title;
        QString subtitle;
        Trailing trailing = Trailing::none;
        bool accentIcon = false;
    };
    static constexpr int rowHeight = 60;

    explicit EntryList(QWidget* parent = nullptr);
    // Replaces the rows; the keyboard stays on the same position where it can.
    void setRows(const std::vector<Row>& rows);
    // Where a row's menu opens (global position), for the menu of that row.
    QPoint menuAnchor(int row) const;

signals:
    void rowActivated(int row);
    void menuRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
