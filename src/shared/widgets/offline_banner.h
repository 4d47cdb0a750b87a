#pragma once

#include <QWidget>

class QLabel;

namespace tolvex {

namespace state {
class AppScope;
}

// The deep orange strip at the top of the shells' content while the machine is offline, saying
// how many changes will sync once it is back, or while the disk is too full for the changes to
// be recorded, telling the owner to free space. Otherwise it is hidden and takes no space.
class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    explicit OfflineBanner(QWidget *parent = nullptr);
    explicit OfflineBanner(state::AppScope &scope, QWidget *parent = nullptr);

    bool isOffline() const { return m_offline; }
    QString text() const;
    // "You are offline — changes will sync when connected", or with the count of changes.
    static QString textFor(int pendingChanges);
    // What it says while the disk is full (os::NoSpaceNotice).
    static QString noSpaceText();

protected:
    bool event(QEvent *event) override;

private:
    void refresh();

    state::AppScope &m_scope;
    QLabel *m_text;
    bool m_offline = false;
};

} // namespace tolvex
