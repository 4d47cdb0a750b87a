#pragma once

#include <QWidget>

class QFrame;
class QLabel;

namespace tolvex {

// Wraps a page with up to two strips above it: the operators' announcement (until its text
// changes once dismissed with "OK") and a note that a newer version is published (put aside for
// 24 hours with "LATER"). Dismissals are kept in the preferences when they are open.
class AnnouncementBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kUpdateSnoozeMillis = 24LL * 60 * 60 * 1000;

    explicit AnnouncementBanner(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    bool isAnnouncementShown() const;
    bool isNewerVersionShown() const;

    // "OK" and "LATER".
    void dismissAnnouncement();
    void dismissNewerVersion();

    // The dismissal key of an announcement: the string hash in decimal.
    static QString announcementHash(const QString &announcement);
    // The most of an announcement the strip shows (UTF-16 units); a longer one is cut there in
    // whole characters, with an ellipsis (a remote text of megabytes held the window up while it
    // was laid out).
    static constexpr qsizetype kShownChars = 500;
    static QString shownAnnouncement(const QString &announcement);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readDismissals();
    void refresh();

    QWidget *m_child;
    QFrame *m_announcement = nullptr;
    QLabel *m_announcementText = nullptr;
    QFrame *m_newerVersion = nullptr;
    QLabel *m_newerVersionText = nullptr;
    bool m_started = false;
    bool m_announcementDismissed = false;
    bool m_updateDismissed = false;
};

} // namespace tolvex
