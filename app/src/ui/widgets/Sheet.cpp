/*
 * Puts a modal bottom sheet over a window: a Sheet child covering the window paints a scrim and a
 * rounded card behind m_panel, which holds the caller's content in a scroll area, with a drag
 * handle above it if asked. open() records where focus was, sizes the panel and focuses its first
 * control. The window's resizes, the handle's mouse events and an owner's hide all go through
 * eventFilter. Each way out goes through close(), which runs once, returns focus, emits closed and
 * deletes the sheet later; runSheet turns that signal into an awaited value.
 */
#include "Sheet.h"

#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// Panels are at most this wide and are centred in wider windows.
constexpr int kMaxPanelWidth = 680;
// Height of the drag handle strip; layoutPanel also counts it when it sizes the sheet to its
// content.
constexpr int kHandleArea = 24;

// Survives the sheet, so an awaiting coroutine always resumes.
class SheetOutcome : public QObject {
    Q_OBJECT
signals:
    // runSheet emits this once, from whichever of closed or destroyed reaches it first.
    void done();
};

class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        setFixedHeight(kHandleArea);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::muted());
        // A 32 by 4 bar, centred across the handle and 10 pixels down in its 24-pixel strip.
        p.drawRoundedRect(QRectF(width() / 2.0 - 16, 10, 32, 4), 2, 2);
    }
};

bool hasFocusInside(const QWidget* widget) {
    const QWidget* focused = QApplication::focusWidget();
    // False when nothing has focus; true when the widget itself or any of its descendants has it.
    return focused && (focused == widget || widget->isAncestorOf(focused));
}

// A one-line heading that ends in "…" where the sheet is too narrow for it, instead
// of being cut mid-letter; the whole text stays its tool tip.
class ElidedHeading : public QLabel {
public:
    ElidedHeading(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
        setObjectName(QStringLiteral("sheetHeading"));
        setToolTip(text);
        setAccessibleName(text);
        // Ignored horizontally so a long heading never widens the sheet; resizeEvent then fits the
        // text to whatever width the layout gives it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    // Zero minimum width for the same reason, while keeping the label's usual height.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QMargins m = contentsMargins();
        const int room = std::max(0, width() - m.left() - m.right());
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, room);
        if (shown != text()) {
            setText(shown);
        }
    }

private:
    QString m_full;
};

} // namespace

// The sheet is a child of the window and covers all of it; it stays hidden until open().
Sheet::Sheet(QWidget* window, QWidget* content, Options options)
    : QWidget(window), m_options(options), m_panel(new QWidget(this)) {
    setObjectName(QStringLiteral("sheet"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(m_panel);
    // Without a handle the panel gets a 12-pixel top margin; with one, the handle's 24 pixels take
    // its place.
    column->setContentsMargins(0, m_options.draggable ? 0 : 12, 0, 12);
    column->setSpacing(0);
    if (m_options.draggable) {
        m_handle = new DragHandle(m_panel);
        m_handle->installEventFilter(this);
        column->addWidget(m_handle);
    }
    auto* scroll = new QScrollArea(m_panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // QScrollArea takes ownership of the content, so the content is deleted with the sheet.
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    // Backgrounds are turned off so the card drawn by paintEvent shows through.
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    m_panel->setAutoFillBackground(false);
    window->installEventFilter(this);
    // Every focus change in the application reaches keepFocus, which ignores it unless this is the
    // top open sheet of its window.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
    hide();
}

void Sheet::closeWith(QWidget* owner) {
    if (!owner) {
        return;
    }
    m_owner = owner;
    owner->installEventFilter(this);
    // An owner destroyed without being hidden first still closes the sheet; m_ownerGone stops
    // close() from moving focus.
    connect(owner, &QObject::destroyed, this, [this] {
        m_ownerGone = true;
        dismiss();
    });
}

void Sheet::keepFocus(QWidget* now) {
    if (m_closed || !isVisible() || Sheet::current(parentWidget()) != this) {
        return;
    }
    // Focus moving within the sheet, or into another top-level window, is left alone.
    if (now && (now == this || isAncestorOf(now) || now->window() != window())) {
        return;
    }
    // Later: the widget that had focus may be on its way out right now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QWidget* focused = QApplication::focusWidget();
            // Focus is read again after the delay, because by now it may have settled inside the
            // sheet.
            if (m_closed || !isVisible() || (focused && (focused == this || isAncestorOf(focused)))) {
                return;
            }
            if (focused && focused->window() != window()) {
                return;
            }
            setFocus(Qt::PopupFocusReason);
        },
        Qt::QueuedConnection);
}

void Sheet::open() {
    // Only focus outside the sheet but in the same window is recorded; close() gives focus back to
    // it.
    if (QWidget* focused = QApplication::focusWidget();
        focused && focused->window() == window() && focused != this && !isAncestorOf(focused)) {
        m_restoreFocus = focused;
    }
    setGeometry(parentWidget()->rect());
    // Drops any height left by an earlier drag, so layoutPanel works out a new one.
    m_panelHeight = 0;
    layoutPanel();
    show();
    raise();
    // Focus the first control of the sheet so the keyboard works at once.
    if (QWidget* first = m_panel->nextInFocusChain(); first && m_panel->isAncestorOf(first)) {
        first->setFocus(Qt::PopupFocusReason);
    } else {
        setFocus(Qt::PopupFocusReason);
    }
}

Sheet* Sheet::current(QWidget* window) {
    if (!window) {
        return nullptr;
    }
    const auto sheets = window->findChildren<Sheet*>(QString(), Qt::FindDirectChildrenOnly);
    // Scans from the last child backward, so later sheets win over earlier ones; sheets marked
    // closed but not yet deleted are skipped.
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) {
        if (!(*it)->m_closed && (*it)->isVisible()) {
            return *it;
        }
    }
    return nullptr;
}

void Sheet::layoutPanel() {
    const QRect area = rect();
    const int width = std::min(kMaxPanelWidth, area.width());
    int height = m_panelHeight;
    if (height <= 0) {
        if (m_options.heightFraction > 0) {
            height = static_cast<int>(area.height() * m_options.heightFraction);
        } else {
            auto* scroll = m_panel->findChild<QScrollArea*>();
            const int contentHeight =
                scroll && scroll->widget() ? scroll->widget()->sizeHint().height() : 200;
            // With no dragged height and no fraction, the panel takes the content's preferred
            // height plus the handle or top margin and 16; content 300 tall under a handle gives
            // 300 + 24 + 16 = 340. Without content, 200 is used.
            height = contentHeight + (m_options.draggable ? kHandleArea : 12) + 16;
        }
    }
    const int highest = static_cast<int>(area.height() * m_options.maxFraction);
    // The lower limit is at least 80 but never above the upper one: a 600-tall window with the
    // default fractions gives 80..552, so 340 stays; a 60-tall window gives 55..55.
    const int lowest =
        std::min(highest, std::max(80, static_cast<int>(area.height() * m_options.minFraction)));
    height = std::clamp(height, lowest, highest);
    // The panel's bottom edge meets the window's, and the panel is centred across it.
    m_panel->setGeometry((area.width() - width) / 2, area.height() - height, width, height);
}

void Sheet::finish(const QVariant& value) {
    close(true, value);
}

void Sheet::dismiss() {
    close(false, QVariant());
}

void Sheet::close(bool hasValue, const QVariant& value) {
    // close() may be reached again, for instance by the owner going after a dismiss, while
    // deletion is still pending.
    if (m_closed) {
        return;
    }
    m_closed = true;
    // Focus is handed back only while it is still inside the sheet, so focus moved elsewhere
    // meanwhile is not pulled back.
    if (!m_ownerGone && m_restoreFocus && m_restoreFocus->isVisible() && hasFocusInside(this)) {
        m_restoreFocus->setFocus(Qt::PopupFocusReason);
    }
    hide();
    emit closed(hasValue, value);
    deleteLater();
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
    // Only hides made by the program count, not spontaneous ones from the window system; false
    // lets the owner handle its hide as usual.
    if (watched == m_owner && event->type() == QEvent::Hide && !event->spontaneous()) {
        m_ownerGone = true;
        dismiss();
        return false;
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The sheet keeps covering the whole window; layoutPanel keeps a dragged height but clamps
        // it to the new limits.
        setGeometry(parentWidget()->rect());
        layoutPanel();
    } else if (watched == m_handle) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_dragStartY = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
            m_dragStartHeight = m_panel->height();
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_dragStartY) {
            const int dy = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y() - *m_dragStartY;
            // Dragging up (negative dy) grows the panel: from 300, a move up by 50 gives 350,
            // which layoutPanel then clamps.
            m_panelHeight = std::max(80, m_dragStartHeight - dy);
            layoutPanel();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_dragStartY) {
            const int dy = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y() - *m_dragStartY;
            m_dragStartY.reset();
            // Pulled down by more than a third of its height: the user wants it gone.
            if (dy > m_dragStartHeight / 3) {
                // From a 300-pixel start, a drop of 101 pixels or more dismisses; a smaller one
                // leaves the dragged height.
                dismiss();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Sheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Sheet::mousePressEvent(QMouseEvent* event) {
    // A press on the scrim outside the panel dismisses; presses inside the panel that no child
    // took are passed on.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Sheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
    const QRectF r = m_panel->geometry();
    QPainterPath path;
    // The card reaches 28 pixels below the panel, so only its top corners show rounded; the
    // widget's edge cuts off the rest.
    path.addRoundedRect(r.adjusted(0, 0, 0, 28), 28, 28);
    p.fillPath(path, AppTheme::card());
}

QCoro::Task<std::optional<QVariant>> runSheet(QPointer<Sheet> sheet) {
    if (!sheet) {
        co_return std::nullopt;
    }
    // outcome is the context of both connections, so they go away with it when the coroutine ends;
    // result and finished are shared by the lambdas through shared pointers.
    auto outcome = std::make_shared<SheetOutcome>();
    auto result = std::make_shared<std::optional<QVariant>>();
    auto finished = std::make_shared<bool>(false);
    // closed comes before deleteLater, so it stores the value; destroyed then finds finished set
    // and does nothing.
    QObject::connect(sheet.data(), &Sheet::closed, outcome.get(),
                     [outcome = outcome.get(), result, finished](bool hasValue, const QVariant& value) {
                         if (hasValue) {
                             *result = value;
                         }
                         *finished = true;
                         emit outcome->done();
                     });
    // Covers a sheet deleted without closing, such as with its window; the await then resumes with
    // no value.
    QObject::connect(sheet.data(), &QObject::destroyed, outcome.get(), [outcome = outcome.get(), finished] {
        if (!*finished) {
            *finished = true;
            emit outcome->done();
        }
    });
    sheet->open();
    // The sheet may already be closed when open() returns; awaiting done then would never resume,
    // since it was emitted earlier.
    if (!*finished) {
        co_await qCoro(outcome.get(), &SheetOutcome::done);
    }
    std::optional<QVariant> value = *result;
    co_return value;
}

SheetRow::SheetRow(std::optional<IconKind> icon, const QString& label, const QString& subtitle,
                   QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_subtitle(subtitle), m_iconColor(AppTheme::onSurface()) {
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize SheetRow::sizeHint() const {
    // 52 tall for a label alone and 64 with a subtitle; the width of 320 is only a preference.
    return QSize(320, m_subtitle.isEmpty() ? 52 : 64);
}

void SheetRow::setSubtitle(const QString& subtitle) {
    if (subtitle == m_subtitle) {
        return;
    }
    // Only a change between an empty and a non-empty subtitle changes sizeHint, so only then does
    // the layout have to be asked again.
    const bool heightChanges = subtitle.isEmpty() != m_subtitle.isEmpty();
    m_subtitle = subtitle;
    if (heightChanges) {
        updateGeometry();
    }
    update();
}

void SheetRow::setTrailing(QWidget* trailing) {
    // Deleting through the QPointer does nothing if the old widget is already gone; passing
    // nullptr just removes the control.
    delete m_trailing;
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        trailing->show();
    }
    placeTrailing();
    update();
}

void SheetRow::placeTrailing() {
    if (!m_trailing) {
        return;
    }
    const QSize size = m_trailing->sizeHint();
    // Right-aligned with a 12-pixel gap and centred vertically: a 40 by 24 control in a 320 by 52
    // row sits at (268, 14).
    m_trailing->setGeometry(width() - 12 - size.width(), (height() - size.height()) / 2, size.width(),
                            size.height());
}

void SheetRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeTrailing();
}

void SheetRow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        // animateClick shows the pressed look briefly and then clicks; auto-repeats are ignored,
        // so holding Enter fires once.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SheetRow::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SheetRow::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SheetRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover || hasFocus() || isDown()) {
        // Focus gives a stronger white overlay (alpha 26) than hover or press (16).
        p.fillRect(rect(), QColor(255, 255, 255, hasFocus() ? 26 : 16));
    }
    const qreal opacity = isEnabled() ? 1.0 : 0.38;
    p.setOpacity(opacity);
    int x = 24;
    if (m_icon) {
        Icons::paint(p, QRectF(x, (height() - 24) / 2.0, 24, 24), *m_icon, m_iconColor);
        x += 24 + 20;
    }
    // Text ends 12 pixels before the trailing control, or 16 from the right edge; with an icon it
    // starts at 24 + 24 + 20 = 68.
    const int end = m_trailing ? m_trailing->x() - 12 : width() - 16;
    const QRect textArea(x, 0, end - x, height());
    QFont f = font();
    p.setPen(AppTheme::onSurface());
    if (m_subtitle.isEmpty()) {
        p.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    } else {
        // The label sits bottom-aligned in the upper half, and the subtitle starts 2 pixels below
        // the middle.
        p.drawText(textArea.adjusted(0, 10, 0, -height() / 2), Qt::AlignBottom | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
        // The theme sizes its fonts in pixels; a point size is -1 then.
        if (f.pixelSize() > 0) {
            // A 14-pixel font becomes 13 (12.6 rounded).
            f.setPixelSize(qRound(f.pixelSize() * 0.9));
        } else {
            f.setPointSizeF(f.pointSizeF() * 0.9);
        }
        p.setFont(f);
        p.setPen(AppTheme::muted());
        p.drawText(textArea.adjusted(0, height() / 2 + 2, 0, 0), Qt::AlignTop | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(m_subtitle, Qt::ElideRight, textArea.width()));
    }
}

QVBoxLayout* sheetColumn(QWidget* content) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    return column;
}

Sheet* makeMenuSheet(QWidget* window, const QString& heading, const std::vector<MenuSheetRow>& rows) {
    auto* content = new QWidget;
    QVBoxLayout* column = sheetColumn(content);
    auto* sheet = new Sheet(window, content, Sheet::Options{});
    if (!heading.isEmpty()) {
        auto* title = new ElidedHeading(heading, content);
        setThemeRole(title, ThemeRole::heading);
        title->setContentsMargins(24, 8, 24, 12);
        column->addWidget(title);
    }
    for (const MenuSheetRow& row : rows) {
        auto* button = new SheetRow(row.icon, row.label, row.subtitle, content);
        button->setEnabled(row.enabled);
        const QString value = row.value;
        // Each row keeps its own copy of its value; a disabled row does not emit clicked.
        QObject::connect(button, &QAbstractButton::clicked, sheet, [sheet, value] { sheet->finish(value); });
        column->addWidget(button);
    }
    // The stretch keeps the rows at the top when the panel is taller than they are.
    column->addStretch();
    return sheet;
}

#include "Sheet.moc"
