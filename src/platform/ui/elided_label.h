#pragma once

#include <QLabel>

namespace tolvex::ui {

// Plain text on one line (or on up to maximumLines(), broken between words, inside a word only
// when one word is wider than the line) that is cut with an ellipsis when its room runs short:
// outside text (a name, a notice's title) in a row of fixed shape. Cut, it shows whole in its
// tooltip. fullText() is the text as given; text() is what is drawn.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    bool isElided() const { return m_elided; }

    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }
    // Where a text too long is cut: at its end (the default), or in the middle of its last line
    // for names that differ at their end ("Amul Butter … 500g").
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return m_maximumLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList linesFor(int width) const;
    void elide();

    QString m_fullText;
    int m_maximumLines = 1;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    bool m_elided = false;
};

} // namespace tolvex::ui
