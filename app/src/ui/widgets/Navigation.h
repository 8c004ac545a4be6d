#pragma once

#include "ui/theme/Icons.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;

struct NavDestination {
    IconKind icon;         // when not selected
    IconKind selectedIcon; // when selected
    QString label;
};

// One destination of the rail or the bar: icon over label, a pill behind the icon
// when selected.
class NavButton : public QAbstractButton {
    Q_OBJECT
public:
    NavButton(const NavDestination& destination, bool rail, QWidget* parent);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NavDestination m_destination;
    bool m_rail;
    bool m_selected = false;
};

// The destinations of the shell, as a rail on the left (wide windows) or a bar at
// the bottom (narrow windows). Labels are always shown.
class NavigationView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { rail, bar };
    NavigationView(Kind kind, const std::vector<NavDestination>& destinations, QWidget* leading = nullptr,
                   QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    NavButton* button(int index) const { return m_buttons.at(static_cast<size_t>(index)); }

signals:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    std::vector<NavButton*> m_buttons;
    int m_current = 0;
};

// A chip: an 18-point icon, a label and a press action.
QPushButton* makeChip(IconKind icon, const QString& label, QWidget* parent = nullptr);
