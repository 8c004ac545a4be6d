#pragma once

#include <QStackedWidget>

// A screen pushed over the home content (the full player, a group's tracks).
class Route : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Called once when the route is taken off the stack, before it goes away.
    virtual void onPopped() {}
};

// The window's stack of full-screen routes over the base content. Escape and the
// routes' back buttons pop the top route.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    // Replaces the base content (the old one is deleted) and drops every route.
    void setBase(QWidget* base);
    QWidget* base() const { return m_base; }
    void push(Route* route);
    void pop();
    void popAll();
    // The widget on show: the top route, or the base.
    QWidget* top() const;
    int depth() const { return count() - (m_base ? 1 : 0); }

    // The navigator that shows `widget`, if any.
    static Navigator* of(const QWidget* widget);

signals:
    void routesChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_base = nullptr;
};
