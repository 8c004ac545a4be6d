/*
 * Builds the Sources page: a top bar with back and sync, a usage card for the hosted storage and
 * six source cards in a scroll area, with an indexing progress strip below. refresh runs on every
 * state change. It rewrites each card's subtitle, primary action and secondary action from the
 * state's connection status, sign-in availability and indexed tracks, so actions are replaced each
 * time rather than kept. Card actions capture the state by address, or the page by QPointer when
 * they start one of the page's dialog flows.
 */
#include "CloudsPage.h"

#include "core/Guard.h"
#include "models/SourceTypes.h"
#include "state/AppState.h"
#include "ui/folders/IndexProgressStrip.h"
#include "ui/shell/SyncButton.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/BarButton.h"
#include "ui/widgets/SnackBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kICloudText = QStringLiteral(
    "iCloud browsing is available on iPhone/iPad/Mac. On Windows/Android, upload to Daduzuv Evuri "
    "from an Apple device to sync everywhere.");

// Scans the list from tracks() and stops at the first match. A source that still has indexed
// tracks stays removable even when it is disconnected.
bool hasTracksOf(const AppState& state, const QString& sourceType) {
    const TrackList tracks = state.tracks();
    return std::any_of(tracks->begin(), tracks->end(),
                       [&](const Track& t) { return t.sourceType() == sourceType; });
}

// A card action that only shows a hint.
CloudCard::Action hint(QPointer<QWidget> screen, QString text) {
    // The action holds the screen as a QPointer and shows the text for 4 seconds only if the
    // screen still exists and is visible. It never awaits.
    return [screen, text]() -> QCoro::Task<> {
        if (screen && screen->isVisible()) {
            SnackBar::show(screen, text, std::chrono::milliseconds(4000));
        }
        co_return;
    };
}

QString linkedCount(const AppState& state, const QString& sourceType) {
    // For example, three linked Drive folders give " · Linked folders (3)", which is appended to a
    // connected card's subtitle.
    return QStringLiteral(" · Linked folders (%1)").arg(state.linkedFolderCountFor(sourceType));
}

} // namespace

CloudsPage::CloudsPage(AppState& state, QWidget* parent)
    : Route(parent), m_state(state), m_status(new QLabel(this)),
      m_progress(new IndexProgressStrip(state, this)) {
    setObjectName(QStringLiteral("cloudsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 0, 8, 0);
    QToolButton* back = barButton(IconKind::arrowBack, QStringLiteral("Back"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    // Back pops the nearest navigator if the page sits inside one; otherwise the click does
    // nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator* nav = Navigator::of(this)) {
            nav->pop();
        }
    });
    barRow->addWidget(back);
    auto* title = new QLabel(QStringLiteral("Sources"), bar);
    setThemeRole(title, ThemeRole::title);
    barRow->addWidget(title, 1);
    m_sync = makeSyncButton(state, this, QStringLiteral("Sync library + linked folders"), bar);
    barRow->addWidget(m_sync);
    outer->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 24);
    column->setSpacing(12);
    auto* intro =
        new QLabel(QStringLiteral("Connect accounts here. Day-to-day browsing is in Folders — link specific "
                                  "directories to index audio and video (not your whole cloud)."),
                   content);
    intro->setWordWrap(true);
    setThemeRole(intro, ThemeRole::muted);
    column->addWidget(intro);

    // The hosted storage, once its usage is known.
    m_usageCard = new QFrame(content);
    m_usageCard->setObjectName(QStringLiteral("usageCard"));
    setThemeRole(m_usageCard, ThemeRole::card);
    auto* usage = new QVBoxLayout(m_usageCard);
    usage->setContentsMargins(16, 14, 16, 14);
    usage->setSpacing(8);
    auto* usageHeading = new QLabel(QStringLiteral("Daduzuv Evuri"), m_usageCard);
    usageHeading->setFont(AppTheme::font(16, QFont::Bold));
    usage->addWidget(usageHeading);
    auto* usageNote = new QLabel(
        QStringLiteral("Optional hosted storage for files you upload here — separate from Google Drive."),
        m_usageCard);
    usageNote->setWordWrap(true);
    usageNote->setFont(AppTheme::font(12));
    setThemeRole(usageNote, ThemeRole::muted);
    usage->addWidget(usageNote);
    m_usageBar = new QProgressBar(m_usageCard);
    m_usageBar->setObjectName(QStringLiteral("usageBar"));
    // A range of 0 to 1000 gives the thin bar per-mille steps, and refresh scales the used ratio
    // to match.
    m_usageBar->setRange(0, 1000);
    m_usageBar->setTextVisible(false);
    m_usageBar->setFixedHeight(4);
    usage->addWidget(m_usageBar);
    m_usageText = new QLabel(m_usageCard);
    m_usageText->setObjectName(QStringLiteral("usageText"));
    usage->addWidget(m_usageText);
    m_upload = new QPushButton(Icons::icon(IconKind::cloudUpload, AppTheme::background()),
                               QStringLiteral("Upload to Daduzuv Evuri"), m_usageCard);
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    setThemeRole(m_upload, ThemeRole::filled);
    usage->addWidget(m_upload, 0, Qt::AlignLeft);
    column->addWidget(m_usageCard);
    // The upload runs as a detached coroutine that holds a QPointer, since the page may close
    // while the upload runs.
    connect(m_upload, &QPushButton::clicked, this,
            [this] { startDetached(upload(QPointer<CloudsPage>(this)), QStringLiteral("CloudsPage")); });

    // These actions capture the state by address rather than the page, so they need no check on
    // the page.
    AppState& s = state;
    m_device = new CloudCard(state, IconKind::phone, QStringLiteral("This device"), content);
    m_device->setSubtitle(QStringLiteral("Import from phone storage, SD card, or desktop folders"));
    m_device->setPrimary(QStringLiteral("Import media"),
                         [st = &s]() -> QCoro::Task<> { co_await st->importLocalMedia(); });
    m_localFolder = new CloudCard(state, IconKind::folderOpen, QStringLiteral("Link local folder"), content);
    m_localFolder->setSubtitle(QStringLiteral("Choose a folder on this device — browse it under Folders"));
    m_localFolder->setPrimary(QStringLiteral("Add folder"),
                              [st = &s]() -> QCoro::Task<> { co_await st->linkLocalFolder(); });
    m_drive = new CloudCard(state, IconKind::cloud, QStringLiteral("Google Drive"), content);
    m_dropbox = new CloudCard(state, IconKind::archiveBox, QStringLiteral("Dropbox"), content);
    m_oneDrive = new CloudCard(state, IconKind::cloudOutline, QStringLiteral("OneDrive"), content);
    m_icloud = new CloudCard(state, IconKind::apple, QStringLiteral("iCloud / Files"), content);
    m_icloud->setSubtitle(kICloudText);
    // The iCloud action holds the page as a QPointer, and showICloudDialog returns at once if the
    // page is gone or hidden.
    const QPointer<CloudsPage> self(this);
    m_icloud->setPrimary(QStringLiteral("How it works"), [self]() -> QCoro::Task<> {
        QCoro::Task<> dialog = showICloudDialog(self);
        co_await std::move(dialog);
    });
    // The order here is the on-screen order. addCard also records each card for lookup by title
    // and for setBusy in refresh.
    for (CloudCard* card : {m_device, m_localFolder, m_drive, m_dropbox, m_oneDrive, m_icloud}) {
        addCard(card);
        column->addWidget(card);
    }

    m_status->setObjectName(QStringLiteral("cloudsStatus"));
    m_status->setWordWrap(true);
    setThemeRole(m_status, ThemeRole::attention);
    column->addWidget(m_status);
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // The progress strip sits below the scroll area, so it stays in view while the cards scroll.
    outer->addWidget(m_progress);

    connect(&state, &AppState::changed, this, &CloudsPage::refresh);
    refresh();
}

void CloudsPage::addCard(CloudCard* card) {
    m_cards.push_back(card);
}

// Searches linearly by the title given at construction. It returns nullptr for an unknown title
// and the first match if two cards share a title.
CloudCard* CloudsPage::card(const QString& title) const {
    for (CloudCard* c : m_cards) {
        if (c->title() == title) {
            return c;
        }
    }
    return nullptr;
}

// Used space is shown in MB with one decimal and the quota in whole GB, both in binary units. For
// example, 52428800 bytes used of 10737418240 gives "50.0 MB of 10 GB".
QString CloudsPage::usageLine(const PlanInfo& plan) {
    return QString::number(static_cast<double>(plan.usedBytes) / 1048576.0, 'f', 1) +
           QStringLiteral(" MB of ") +
           QString::number(static_cast<double>(plan.quotaBytes) / 1073741824.0, 'f', 0) +
           QStringLiteral(" GB");
}

// Builds the Remove action for a cloud. It holds the page as a QPointer and copies the name and
// source type, so a later refresh can replace it freely.
CloudCard::Action CloudsPage::removal(const QString& name, const QString& sourceType) {
    const QPointer<CloudsPage> self(this);
    return [self, name, sourceType]() -> QCoro::Task<> {
        QCoro::Task<> flow = confirmRemoveCloud(self, name, sourceType);
        co_await std::move(flow);
    };
}

// Every value comes from the state at each notification: the page keeps none of its own.
void CloudsPage::refresh() {
    AppState& s = m_state;
    // Read once so that every button in this pass agrees on the busy state.
    const bool busy = s.busy();
    const QPointer<QWidget> screen(this);

    // The usage card shows only once the state has plan information. For example, a used ratio of
    // 0.25 sets the bar to 250 of 1000.
    if (const std::optional<PlanInfo>& plan = s.storageUsage()) {
        m_usageCard->show();
        m_usageBar->setValue(static_cast<int>(plan->usedRatio() * 1000));
        m_usageText->setText(usageLine(*plan));
    } else {
        m_usageCard->hide();
    }
    m_upload->setEnabled(!busy);

    // Google Drive.
    const bool drive = s.cloudConnected(SourceType::gdrive);
    // A connected Drive's primary button only hints where to link folders. The account email is
    // added when the state knows it.
    if (drive) {
        const QString email = s.cloudAccountName(SourceType::gdrive).value_or(QString());
        m_drive->setSubtitle(
            (email.isEmpty() ? QStringLiteral("Connected") : QStringLiteral("Connected as ") + email) +
            linkedCount(s, SourceType::gdrive) + QStringLiteral(" — manage in Folders"));
        m_drive->setPrimary(
            QStringLiteral("Connected"),
            hint(screen, QStringLiteral("Use Folders → Add folder to link a Drive directory")));
    } else {
        m_drive->setSubtitle(QStringLiteral("Sign in with Google, then link folders in Folders"));
        m_drive->setPrimary(QStringLiteral("Connect with Google"),
                            [st = &s]() -> QCoro::Task<> { co_await st->connectGoogleDrive(); });
    }
    // Remove appears when the cloud is connected or still has indexed tracks. Otherwise an empty
    // label and an empty action hide it, as for a disconnected Drive with no tracks.
    const bool driveRemovable = drive || hasTracksOf(s, SourceType::gdrive);
    m_drive->setSecondary(driveRemovable ? QStringLiteral("Remove from library") : QString(),
                          driveRemovable ? removal(QStringLiteral("Google Drive"), SourceType::gdrive)
                                         : CloudCard::Action());

    // Dropbox: without an app key in the build there is no way to sign in here.
    const bool dropbox = s.cloudConnected(SourceType::dropbox);
    // The cases are checked in order: connected, then sign-in available in this build, then
    // neither. In the last case the button only shows a hint about the missing app key and
    // redirect.
    if (dropbox) {
        const std::optional<QString> email = s.cloudAccountName(SourceType::dropbox);
        m_dropbox->setSubtitle(QStringLiteral("Connected") +
                               (email && !email->isEmpty() ? QStringLiteral(" as ") + *email : QString()) +
                               linkedCount(s, SourceType::dropbox));
        m_dropbox->setPrimary(
            QStringLiteral("Connected"),
            hint(screen, QStringLiteral("Use Folders → Add folder to link a Dropbox directory")));
    } else if (s.dropboxSignInAvailable()) {
        m_dropbox->setSubtitle(
            QStringLiteral("Sign in with Dropbox in your browser, then link folders in Folders"));
        m_dropbox->setPrimary(QStringLiteral("Connect"),
                              [st = &s]() -> QCoro::Task<> { co_await st->connectDropbox(); });
    } else {
        m_dropbox->setSubtitle(
            QStringLiteral("Build with DROPBOX_APP_KEY and register rizazodedodoruzor://oauth/dropbox"));
        m_dropbox->setPrimary(
            QStringLiteral("Unavailable"),
            hint(screen, QStringLiteral("Dropbox needs DROPBOX_APP_KEY and redirect "
                                        "rizazodedodoruzor://oauth/dropbox in the Dropbox console.")));
    }
    const bool dropboxRemovable = dropbox || hasTracksOf(s, SourceType::dropbox);
    m_dropbox->setSecondary(dropboxRemovable ? QStringLiteral("Remove from library") : QString(),
                            dropboxRemovable ? removal(QStringLiteral("Dropbox"), SourceType::dropbox)
                                             : CloudCard::Action());

    // OneDrive: a pasted token, or the browser sign-in where the build has a client id.
    const bool oneDrive = s.cloudConnected(SourceType::onedrive);
    // Kept for the token prompt action, which may run after this refresh and after the page is
    // gone.
    const QPointer<CloudsPage> self(this);
    if (oneDrive) {
        const std::optional<QString> name = s.cloudAccountName(SourceType::onedrive);
        m_oneDrive->setSubtitle(QStringLiteral("Connected") +
                                (name && !name->isEmpty() ? QStringLiteral(" as ") + *name : QString()) +
                                linkedCount(s, SourceType::onedrive));
        m_oneDrive->setPrimary(
            QStringLiteral("Connected"),
            hint(screen, QStringLiteral("Use Folders → Add folder to link a OneDrive directory")));
    } else if (s.microsoftSignInAvailable()) {
        m_oneDrive->setSubtitle(QStringLiteral("Sign in with Microsoft — then link folders in Folders"));
        m_oneDrive->setPrimary(QStringLiteral("Connect"),
                               [st = &s]() -> QCoro::Task<> { co_await st->signInWithMicrosoft(); });
    } else {
        m_oneDrive->setSubtitle(QStringLiteral("Paste a Graph access token (Files.Read)"));
        m_oneDrive->setPrimary(QStringLiteral("Connect"), [self]() -> QCoro::Task<> {
            QCoro::Task<> prompt = promptOneDriveToken(self);
            co_await std::move(prompt);
        });
    }
    const bool oneDriveRemovable = oneDrive || hasTracksOf(s, SourceType::onedrive);
    m_oneDrive->setSecondary(oneDriveRemovable ? QStringLiteral("Remove from library") : QString(),
                             oneDriveRemovable ? removal(QStringLiteral("OneDrive"), SourceType::onedrive)
                                               : CloudCard::Action());

    // setBusy runs after every setPrimary and setSecondary, so while busy all card buttons are
    // disabled, including the ones that only show hints.
    for (CloudCard* c : m_cards) {
        c->setBusy(busy);
    }
    m_sync->setEnabled(!busy);
    // The status label shows whenever the state holds a message, even an empty one.
    m_status->setVisible(s.statusMessage().has_value());
    m_status->setText(s.statusMessage().value_or(QString()));
}

// Prefers the state's status message over the fallback and shows it for 6 seconds.
void CloudsPage::showError(const QString& fallback) {
    snack(m_state.statusMessage().value_or(fallback), 6000);
}

void CloudsPage::snack(const QString& text, int ms) {
    SnackBar::show(this, text, std::chrono::milliseconds(ms));
}
