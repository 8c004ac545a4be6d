/*
 * Keeps the base content at index 0 of a stacked widget, with routes stacked above it; depth
 * counts only the routes. Push and pop add or remove the top route and show the new top. Every
 * change emits routesChanged. Escape pops while any route is up.
 */
#include "Navigator.h"

#include <QKeyEvent>

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
}

void Navigator::setBase(QWidget* base) {
    // Routes are dropped first, so none are left on top of the new base.
    popAll();
    if (m_base) {
        removeWidget(m_base);
        m_base->hide();
        m_base->deleteLater();
    }
    m_base = base;
    // Index 0 keeps the base under every route pushed later.
    insertWidget(0, base);
    setCurrentIndex(0);
    emit routesChanged();
}

void Navigator::push(Route* route) {
    addWidget(route);
    setCurrentWidget(route);
    route->setFocus();
    emit routesChanged();
}

void Navigator::pop() {
    // Depth leaves out the base, so pop never removes it.
    if (depth() <= 0) {
        return;
    }
    QWidget* route = widget(count() - 1);
    if (auto* r = qobject_cast<Route*>(route)) {
        r->onPopped();
    }
    removeWidget(route);
    route->hide();
    route->deleteLater();
    // After removal the last widget is the route beneath, or the base when none is left.
    setCurrentIndex(count() - 1);
    if (QWidget* shown = currentWidget()) {
        shown->setFocus();
    }
    emit routesChanged();
}

void Navigator::popAll() {
    while (depth() > 0) {
        pop();
    }
}

QWidget* Navigator::top() const {
    return currentWidget();
}

Navigator* Navigator::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) {
            return nav;
        }
    }
    // A widget outside any navigator's children falls back to a search of its window by the object
    // name set in the constructor.
    if (widget && widget->window()) {
        return widget->window()->findChild<Navigator*>(QStringLiteral("navigator"));
    }
    return nullptr;
}

void Navigator::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && depth() > 0) {
        pop();
        return;
    }
    // Escape with no routes up, and every other key, goes on to QStackedWidget.
    QStackedWidget::keyPressEvent(event);
}
