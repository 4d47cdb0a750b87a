#pragma once

#include <QWidget>

class QLabel;

namespace tolvex::ui {

// A small mark on the top-right corner of another widget: a dot without text, a pill with a
// short text or count. Hidden while its label is not visible.
class Badge : public QWidget {
    Q_OBJECT
public:
    explicit Badge(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // Empty text: a small dot.
    void setLabel(const QString &text);
    QString label() const;
    // A count: hidden at 0, "99+" above 99.
    void setCount(int count);
    void setLabelVisible(bool visible);
    bool isLabelVisible() const { return m_visible; }
    // The mark itself (for tests and style).
    QLabel *mark() const { return m_mark; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QWidget *m_child;
    QLabel *m_mark;
    bool m_visible = true;
};

} // namespace tolvex::ui
