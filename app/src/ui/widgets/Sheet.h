#pragma once

#include "ui/theme/Icons.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QVBoxLayout;

// A modal sheet that rises from the bottom of the window over a dimmed scrim.
// It closes with a value (finish) or without one (dismiss: Escape, a click on the
// scrim, dragging it down, or the window going away). With `draggable`, its handle
// resizes it and a long drag down dismisses it.
class Sheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool draggable = false;
        // Height as a share of the window; 0 sizes the sheet to its content.
        double heightFraction = 0.0;
        // How far the handle may resize it, as shares of the window.
        double minFraction = 0.0;
        double maxFraction = 0.92;
    };

    Sheet(QWidget* window, QWidget* content, Options options);

    void open();
    // The sheet belongs to the screen that opened it: when `owner` is hidden or goes
    // away, the sheet is dismissed with it.
    void closeWith(QWidget* owner);
    void finish(const QVariant& value);
    void dismiss();
    bool isDraggable() const { return m_options.draggable; }
    QWidget* panel() const { return m_panel; }

    // The sheet on show in `window`, if any.
    static Sheet* current(QWidget* window);

signals:
    void closed(bool hasValue, const QVariant& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutPanel();
    void close(bool hasValue, const QVariant& value);
    // While the sheet is on show the keyboard stays in it: focus that falls out of it
    // (its focused control went away) comes back, so Escape closes the sheet and not
    // the screen under it.
    void keepFocus(QWidget* now);

    Options m_options;
    QWidget* m_panel;
    QWidget* m_handle = nullptr;
    int m_panelHeight = 0;
    std::optional<int> m_dragStartY;
    int m_dragStartHeight = 0;
    bool m_closed = false;
    QPointer<QWidget> m_owner;
    // Where the keyboard was when the sheet opened; it goes back there on close,
    // not to whatever comes first in the window (a rail item that would then look
    // chosen as well).
    QPointer<QWidget> m_restoreFocus;
    // Closing because the owner goes: the keyboard stays where the owner's going puts it.
    bool m_ownerGone = false;
};

// Awaits the sheet's outcome: its value, or nothing when it was dismissed or destroyed.
QCoro::Task<std::optional<QVariant>> runSheet(QPointer<Sheet> sheet);

// One tappable row of a sheet or list: icon, label, optional subtitle. Focusable;
// Enter and Space activate it.
class SheetRow : public QAbstractButton {
    Q_OBJECT
public:
    SheetRow(std::optional<IconKind> icon, const QString& label, const QString& subtitle = QString(),
             QWidget* parent = nullptr);
    void setIconColor(const QColor& color) { m_iconColor = color; }
    QString label() const { return text(); }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle);
    // A control at the row's right end (a switch, a button); the texts end before it.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return m_trailing; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeTrailing();

    std::optional<IconKind> m_icon;
    QString m_subtitle;
    QPointer<QWidget> m_trailing;
    QColor m_iconColor;
    bool m_hover = false;
};

// A sheet of rows that each close it with their value, under an optional bold heading.
struct MenuSheetRow {
    std::optional<IconKind> icon;
    QString label;
    QString value;
    QString subtitle;
    bool enabled = true;
};
Sheet* makeMenuSheet(QWidget* window, const QString& heading, const std::vector<MenuSheetRow>& rows);

// The content area of a sheet with a heading in bold; callers add their widgets.
QVBoxLayout* sheetColumn(QWidget* content);
