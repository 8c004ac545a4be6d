#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class Navigator;
class QKeyEvent;
class QMimeData;

// The root screen: the window. Until the state is ready it shows a progress
// indicator, then the sign-in screen while nobody is signed in, then the television
// layout on a television, else the tabbed shell. The choice is made again on every
// notification of the state. When the window goes out of sight (minimised, hidden,
// or the system suspends the program), an open video pauses unless background
// playback is on.
class VedavaRaderOvavivIdu : public QWidget {
    Q_OBJECT
public:
    enum class Content { progress, auth, shell, tv };

    explicit VedavaRaderOvavivIdu(AppState& state, QWidget* parent = nullptr);

    // What the state asks the root to show.
    static Content choose(const AppState& state);
    Content content() const { return m_content; }
    Navigator* navigator() const { return m_navigator; }

signals:
    // Once, after the first frame was painted: start-up work waits for it.
    void firstFramePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Files and folders dropped on the window are imported; dropped on the full player,
    // they join the play queue without being imported.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showContent(Content content);
    void leftSight();
    static QStringList droppedPaths(const QMimeData* data);
    // The window's own keys (the shortcuts sheet lists them); true when one was used.
    bool handleKey(QKeyEvent* key);
    // The keys no control on the way to the window took: Space plays or pauses, Enter
    // presses the focused button.
    bool handleUnclaimedKey(QKeyEvent* key);
    void focusLibrarySearch();

    AppState& m_state;
    Navigator* m_navigator;
    Content m_content = Content::progress;
    bool m_painted = false;
};
