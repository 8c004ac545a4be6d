#pragma once

#include "ui/folders/FoldersPage.h"
#include "ui/shell/Navigator.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class AppState;
class EntryList;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The folder the user chose in the picker: its id (a Dropbox path) and its name.
struct PickedFolder {
    QString id;
    QString name;
};

// Walks the folders of one cloud from its root and returns the folder the user chose
// with "Link here"; leaving with back returns nothing. Files are never shown.
class CloudFolderPickerPage : public Route {
    Q_OBJECT
public:
    CloudFolderPickerPage(AppState& state, QString sourceType, QWidget* parent = nullptr);

    // The first breadcrumb of a picker of this source type.
    static Breadcrumb rootFor(const QString& sourceType);
    // Pushes a picker on `nav` and awaits the user's choice.
    static QCoro::Task<std::optional<PickedFolder>> pick(QPointer<Navigator> nav, AppState& state,
                                                         QString sourceType);

    const std::vector<Breadcrumb>& breadcrumbs() const { return m_crumbs; }
    const std::vector<FolderEntry>& entries() const { return m_entries; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    EntryList* list() const { return m_list; }
    QPushButton* linkHereButton() const { return m_linkHere; }
    QString title() const;

    void openRow(int row);
    void linkHere();
    void onPopped() override;

    static QCoro::Task<> load(QPointer<CloudFolderPickerPage> self);

signals:
    void done();

private:
    void rebuild();

    AppState& m_state;
    QString m_sourceType;
    std::vector<Breadcrumb> m_crumbs;
    std::vector<FolderEntry> m_entries;
    bool m_loading = true; // the first listing starts as soon as the page is shown
    std::optional<QString> m_error;
    int m_loadSerial = 0;
    std::optional<PickedFolder> m_result;
    bool m_done = false;

    QLabel* m_title;
    QPushButton* m_linkHere;
    QProgressBar* m_loadingBar;
    QLabel* m_errorText;
    QStackedWidget* m_content;
    EntryList* m_list;
};
