#pragma once

#include <QWidget>

class AppState;
class MiniPlayer;
class NavigationView;
class QFrame;
class QVBoxLayout;

// The tabbed shell: Home, Library, Folders, Playlists and Settings, with a rail on the
// left from 900 pixels of width and a bar at the bottom below that, and the mini
// player under the page. A page is created afresh whenever its tab is selected.
class HomeShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int railMinWidth = 900;
    static constexpr int tabCount = 5;

    explicit HomeShell(AppState& state, QWidget* parent = nullptr);

    int currentTab() const { return m_index; }
    void setTab(int index);
    QWidget* page() const { return m_page; }
    bool showsRail() const;
    NavigationView* rail() const { return m_rail; }
    NavigationView* bar() const { return m_bar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged();
    void updateNavigationKind();
    QWidget* createPage(int index);

    AppState& m_state;
    int m_index = 0;
    int m_actedSerial = 0;
    NavigationView* m_rail;
    QFrame* m_divider;
    NavigationView* m_bar;
    QVBoxLayout* m_content;
    QWidget* m_page = nullptr;
    MiniPlayer* m_miniPlayer;
};
