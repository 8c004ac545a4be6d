#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class Navigator;

// The root screen: the window. Until the state is ready it shows a progress
// indicator, then the sign-in screen while nobody is signed in, else the tabbed
// shell. The choice is made again on every notification of the state.
class VedavaRaderOvavivIdu : public QWidget {
    Q_OBJECT
public:
    enum class Content { progress, auth, shell };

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    AppState& m_state;
    Navigator* m_navigator;
    Content m_content = Content::progress;
    bool m_painted = false;
};
