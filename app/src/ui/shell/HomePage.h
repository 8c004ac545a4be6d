#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <tuple>

class AppState;
class QToolButton;
class QVBoxLayout;
class TrackListView;
class QMenu;

// The home tab: a pinned title bar with the account menu, then an error notice when
// the last status reads as one, "Continue listening", shortcuts, "Recently played"
// and "Favorites".
class HomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int recentLimit = 12;
    static constexpr int favoritesLimit = 8;

    explicit HomePage(AppState& state, QWidget* parent = nullptr);

    // Whether a status message reads as an error ("fail", "error", "could not").
    static bool isErrorNotice(const QString& message);
    QMenu* accountMenu() const { return m_menu; }
    QToolButton* syncButton() const { return m_sync; }

private:
    using Watched = std::tuple<qint64, bool, std::optional<QString>, QString>;
    Watched watched() const;
    void rebuild();
    void onStateChanged();
    static QCoro::Task<> signOut(QPointer<HomePage> self);
    static QCoro::Task<> showErrorLogPath(QPointer<HomePage> self);

    AppState& m_state;
    QToolButton* m_sync = nullptr;
    QMenu* m_menu;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyColumn;
    std::optional<Watched> m_shown;
};
