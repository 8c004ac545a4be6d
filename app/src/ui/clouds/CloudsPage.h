#pragma once

#include "models/Account.h"
#include "ui/clouds/CloudCard.h"
#include "ui/shell/Navigator.h"

#include <QPointer>

#include <vector>

#include <qcoro/qcorotask.h>

class AppState;
class CloudCard;
class IndexProgressStrip;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

// Where the user connects and removes whole sources: this device, a local folder,
// Google Drive, Dropbox, OneDrive and a note on iCloud, with the hosted storage's
// usage and upload. Folders themselves are linked on the folders page.
class CloudsPage : public Route {
    Q_OBJECT
public:
    explicit CloudsPage(AppState& state, QWidget* parent = nullptr);

    // "12.5 MB of 5 GB".
    static QString usageLine(const PlanInfo& plan);

    // The card with this title, if any.
    CloudCard* card(const QString& title) const;
    QWidget* usageCard() const { return m_usageCard; }
    QProgressBar* usageBar() const { return m_usageBar; }
    QLabel* usageText() const { return m_usageText; }
    QPushButton* uploadButton() const { return m_upload; }
    QLabel* statusText() const { return m_status; }
    QToolButton* syncButton() const { return m_sync; }
    IndexProgressStrip* indexProgress() const { return m_progress; }

    // The flows behind the cards.
    static QCoro::Task<> confirmRemoveCloud(QPointer<CloudsPage> self, QString name, QString sourceType);
    static QCoro::Task<> promptOneDriveToken(QPointer<CloudsPage> self);
    static QCoro::Task<> showICloudDialog(QPointer<CloudsPage> self);
    static QCoro::Task<> upload(QPointer<CloudsPage> self);

private:
    void refresh();
    void addCard(CloudCard* card);
    // A snack bar for a failed action: the status message, or `fallback`.
    void showError(const QString& fallback);
    void snack(const QString& text, int ms = 4000);
    CloudCard::Action removal(const QString& name, const QString& sourceType);

    AppState& m_state;
    QToolButton* m_sync;
    QWidget* m_usageCard;
    QProgressBar* m_usageBar;
    QLabel* m_usageText;
    QPushButton* m_upload;
    std::vector<CloudCard*> m_cards;
    CloudCard* m_device;
    CloudCard* m_localFolder;
    CloudCard* m_drive;
    CloudCard* m_dropbox;
    CloudCard* m_oneDrive;
    CloudCard* m_icloud;
    QLabel* m_status;
    IndexProgressStrip* m_progress;
};
