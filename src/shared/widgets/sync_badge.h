#pragma once

#include <QWidget>

namespace tolvex {

// The "not synced" mark of rows and cards: an orange dot while a record waits for the cloud,
// nothing at all (no space taken) otherwise.
class SyncBadge : public QWidget {
    Q_OBJECT
public:
    explicit SyncBadge(bool isPending, int size = 8, QWidget *parent = nullptr);

    bool isPending() const { return m_pending; }
    void setPending(bool pending);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pending;
    int m_size;
};

} // namespace tolvex
