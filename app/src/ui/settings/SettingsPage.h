#pragma once

#include "core/Timestamp.h"
#include "models/Account.h"
#include "ui/theme/Icons.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppState;
class LastFmRow;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SheetRow;
class ToggleSwitch;

// The settings tab: the account and its storage, syncing, sources, configuration,
// playback options, scrobbling, the household share, the library's figures and
// signing out. It keeps no state of its own: every row shows what the application
// state holds and calls one of its operations.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit SettingsPage(AppState& state, QWidget* parent = nullptr);

    // "12.3 MB / 10 GB".
    static QString storageLine(const PlanInfo& plan);
    // "Last: 2024-05-01 14:03:22.123" in local time, or "Never synced this session".
    static QString lastSyncLine(const std::optional<Timestamp>& at);
    // "120 audio · 8 video · 3 playlists".
    static QString libraryLine(qsizetype audio, qsizetype video, qsizetype playlists);

    // How the account portal is opened (the system browser unless a test says otherwise).
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // The row with this title, if any (the account row's title is the user's name).
    SheetRow* row(const QString& title) const;
    ToggleSwitch* gaplessSwitch() const { return m_gapless; }
    ToggleSwitch* continueSwitch() const { return m_continue; }
    ToggleSwitch* backgroundSwitch() const { return m_background; }
    QFrame* storageCard() const { return m_storageCard; }
    QPushButton* signOutButton() const { return m_signOut; }
    LastFmRow* lastFmRow() const { return m_lastFm; }
    QLabel* statusText() const { return m_status; }

    static QCoro::Task<> syncNow(QPointer<SettingsPage> self);
    static QCoro::Task<> syncEverything(QPointer<SettingsPage> self);
    static QCoro::Task<> showErrorLog(QPointer<SettingsPage> self);
    static QCoro::Task<> inviteFamily(QPointer<SettingsPage> self);
    static QCoro::Task<> resumeLast(QPointer<SettingsPage> self);
    static QCoro::Task<> signOut(QPointer<SettingsPage> self);

private:
    void refresh();
    void openPortal();
    void copyApiUrl();
    void openSources();
    // A new card in the column under an optional section heading; rows go into its layout.
    QVBoxLayout* addCard(const QString& section, QFrame** card = nullptr);
    SheetRow* addRow(QVBoxLayout* card, IconKind icon, const QString& title, const QString& subtitle);
    ToggleSwitch* addSwitch(SheetRow* row);
    void snack(const QString& text);

    AppState& m_state;
    UrlOpener m_openUrl;
    QVBoxLayout* m_column = nullptr;
    SheetRow* m_account = nullptr;
    QFrame* m_storageCard = nullptr;
    SheetRow* m_storage = nullptr;
    SheetRow* m_syncNow = nullptr;
    SheetRow* m_syncAll = nullptr;
    SheetRow* m_sources = nullptr;
    SheetRow* m_equalizer = nullptr;
    ToggleSwitch* m_gapless = nullptr;
    ToggleSwitch* m_continue = nullptr;
    ToggleSwitch* m_background = nullptr;
    LastFmRow* m_lastFm = nullptr;
    SheetRow* m_family = nullptr;
    SheetRow* m_library = nullptr;
    QPushButton* m_signOut = nullptr;
    QLabel* m_status = nullptr;
};
