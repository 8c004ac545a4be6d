/*
 * Shows the folders of one cloud as a list the user can walk down and returns the folder they
 * link. The page keeps a stack of breadcrumbs that starts at the source's root. Opening a row
 * pushes a breadcrumb and starts an asynchronous listing through AppState, and rebuild redraws the
 * title, loading bar, error and list from that state. A serial number lets only the newest listing
 * write its result. pick pushes a page on a Navigator and waits on a PickOutcome, which ends on
 * the page's done signal or its destruction, then returns whatever linkHere stored.
 */
#include "CloudFolderPickerPage.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "models/SourceTypes.h"
#include "state/AppState.h"
#include "ui/folders/EntryList.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/BarButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <qcoro/qcorotimer.h>

#include <memory>

namespace {

// Emits ended at most once, so pick's wait ends on whichever of done or destroyed comes first and
// ignores the other; finished lets pick skip the wait when the page already ended during the push.
class PickOutcome : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    void finish() {
        if (!finished) {
            finished = true;
            emit ended();
        }
    }
signals:
    void ended();
};

} // namespace

// m_crumbs begins with the root breadcrumb and is only pushed to in this file, so front() and
// back() always have an element.
CloudFolderPickerPage::CloudFolderPickerPage(AppState& state, QString sourceType, QWidget* parent)
    : Route(parent), m_state(state), m_sourceType(std::move(sourceType)), m_crumbs{rootFor(m_sourceType)},
      m_title(new QLabel(this)), m_linkHere(new QPushButton(QStringLiteral("Link here"), this)),
      m_loadingBar(new QProgressBar(this)), m_errorText(new QLabel(this)),
      m_content(new QStackedWidget(this)), m_list(new EntryList(m_content)) {
    setObjectName(QStringLiteral("cloudFolderPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 12, 0);
    QToolButton* back = barButton(IconKind::arrowBack, QStringLiteral("Back"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator* nav = Navigator::of(this)) {
            nav->pop();
        }
    });
    row->addWidget(back);
    m_title->setObjectName(QStringLiteral("pickerTitle"));
    setThemeRole(m_title, ThemeRole::title);
    row->addWidget(m_title, 1);
    m_linkHere->setObjectName(QStringLiteral("linkHere"));
    setThemeRole(m_linkHere, ThemeRole::text);
    row->addWidget(m_linkHere);
    connect(m_linkHere, &QPushButton::clicked, this, &CloudFolderPickerPage::linkHere);
    column->addWidget(bar);

    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    m_loadingBar->setRange(0, 0);
    m_loadingBar->setTextVisible(false);
    m_loadingBar->setFixedHeight(2);
    column->addWidget(m_loadingBar);
    m_errorText->setObjectName(QStringLiteral("pickerError"));
    m_errorText->setWordWrap(true);
    m_errorText->setContentsMargins(16, 8, 16, 8);
    setThemeRole(m_errorText, ThemeRole::attention);
    column->addWidget(m_errorText);

    // The empty note is stack page 1; rebuild shows it only when no listing runs and there are no
    // folders.
    auto* empty = new QLabel(QStringLiteral("No subfolders — tap Link here to use this folder"), m_content);
    empty->setObjectName(QStringLiteral("pickerEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    setThemeRole(empty, ThemeRole::muted);
    m_content->addWidget(m_list);
    m_content->addWidget(empty);
    column->addWidget(m_content, 1);
    connect(m_list, &EntryList::rowActivated, this, &CloudFolderPickerPage::openRow);
    setFocusProxy(m_list);

    // m_loading starts true, so this first rebuild already shows the busy bar.
    rebuild();
    // The first listing starts once the page is on screen.
    QTimer::singleShot(0, this, [this] {
        startDetached(load(QPointer<CloudFolderPickerPage>(this)), QStringLiteral("CloudFolderPicker"));
    });
}

// Drive and OneDrive list from the id "root", Dropbox from an empty path, and any other type falls
// back to a "Cloud" label with "root".
Breadcrumb CloudFolderPickerPage::rootFor(const QString& sourceType) {
    if (sourceType == SourceType::gdrive) {
        return {QStringLiteral("My Drive"), QStringLiteral("root")};
    }
    if (sourceType == SourceType::dropbox) {
        return {QStringLiteral("Dropbox"), QString()};
    }
    if (sourceType == SourceType::onedrive) {
        return {QStringLiteral("OneDrive"), QStringLiteral("root")};
    }
    return {QStringLiteral("Cloud"), QStringLiteral("root")};
}

QString CloudFolderPickerPage::title() const {
    return m_title->text();
}

void CloudFolderPickerPage::rebuild() {
    // The title names the current folder: after opening "Photos" in Drive it reads "Link Photos".
    m_title->setText(QStringLiteral("Link ") + m_crumbs.back().label);
    m_loadingBar->setVisible(m_loading);
    m_errorText->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    std::vector<EntryList::Row> rows;
    for (const FolderEntry& e : m_entries) {
        rows.push_back({IconKind::folder, e.name, QString(), EntryList::Trailing::chevron, true});
    }
    m_list->setRows(rows);
    // While a listing runs the list page stays up, so the previous rows remain visible until the
    // new ones arrive.
    m_content->setCurrentIndex(m_entries.empty() && !m_loading ? 1 : 0);
}

// Static with a QPointer because the coroutine can outlive the page; self is checked again after
// the await before any member is touched.
QCoro::Task<> CloudFolderPickerPage::load(QPointer<CloudFolderPickerPage> self) {
    if (!self) {
        co_return;
    }
    AppState& state = self->m_state;
    // If the user opens folder A and then B quickly, A's listing gets serial 2 and B's gets 3, so
    // A's late result fails the check below and is dropped.
    const int serial = ++self->m_loadSerial;
    self->m_loading = true;
    self->m_error.reset();
    self->rebuild();
    // listFolderChildren needs a source, so a temporary LinkedFolder is built from the root
    // breadcrumb, while `at` is the current folder to list.
    LinkedFolder source;
    source.id = QStringLiteral("picker");
    source.label = self->m_crumbs.front().label;
    source.pathOrId = self->m_crumbs.front().pathOrId;
    source.sourceType = self->m_sourceType;
    const QString at = self->m_crumbs.back().pathOrId;
    std::vector<FolderEntry> folders;
    std::optional<QString> failure;
    // Any exception from the listing becomes a message through errorText; on success only folders
    // are kept and files are discarded.
    try {
        QCoro::Task<std::vector<FolderEntry>> listing = state.listFolderChildren(at, source);
        std::vector<FolderEntry> all = co_await std::move(listing);
        for (FolderEntry& e : all) {
            if (e.isFolder) {
                folders.push_back(std::move(e));
            }
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || serial != self->m_loadSerial) {
        co_return; // gone, or a newer listing was asked for
    }
    self->m_loading = false;
    // A failed listing leaves m_entries as it was and only sets the error.
    if (failure) {
        self->m_error = failure;
    } else {
        self->m_entries = std::move(folders);
    }
    self->rebuild();
}

// Out-of-range rows are ignored; a valid row pushes its breadcrumb and reloads, which lists that
// folder's children.
void CloudFolderPickerPage::openRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_entries.size())) {
        return;
    }
    const FolderEntry& entry = m_entries[static_cast<size_t>(row)];
    m_crumbs.push_back({entry.name, entry.id});
    startDetached(load(QPointer<CloudFolderPickerPage>(this)), QStringLiteral("CloudFolderPicker"));
}

// The result is the current breadcrumb; linking at the Drive root gives id "root" and name "My
// Drive". Without a navigator, onPopped is called directly so done is still emitted.
void CloudFolderPickerPage::linkHere() {
    m_result = PickedFolder{m_crumbs.back().pathOrId, m_crumbs.back().label};
    if (Navigator* nav = Navigator::of(this)) {
        nav->pop();
    } else {
        onPopped();
    }
}

// m_done makes done fire once even if the page is popped more than once.
void CloudFolderPickerPage::onPopped() {
    if (!m_done) {
        m_done = true;
        emit done();
    }
}

// Returns nothing at once when the navigator is already gone. result and outcome are shared so the
// connected lambdas and this coroutine see the same state; outcome is also the context object, so
// both connections end when it is freed.
QCoro::Task<std::optional<PickedFolder>> CloudFolderPickerPage::pick(QPointer<Navigator> nav, AppState& state,
                                                                     QString sourceType) {
    if (!nav) {
        co_return std::nullopt;
    }
    auto result = std::make_shared<std::optional<PickedFolder>>();
    auto outcome = std::make_shared<PickOutcome>();
    QPointer<CloudFolderPickerPage> page = new CloudFolderPickerPage(state, sourceType);
    // The result is taken when the page leaves the stack; a page that goes away with
    // its window ends the wait without one.
    QObject::connect(page.data(), &CloudFolderPickerPage::done, outcome.get(),
                     [page, result, o = outcome.get()] {
                         *result = page->m_result;
                         o->finish();
                     });
    // A page destroyed without popping ends the wait with result still empty.
    QObject::connect(page.data(), &QObject::destroyed, outcome.get(), [o = outcome.get()] { o->finish(); });
    nav->push(page);
    // The done signal may already have fired inside push, in which case waiting for ended would
    // never return.
    if (!outcome->finished) {
        co_await qCoro(outcome.get(), &PickOutcome::ended);
    }
    // The screen under the picker is shown again once the pop has finished.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return *result;
}

#include "CloudFolderPickerPage.moc"
