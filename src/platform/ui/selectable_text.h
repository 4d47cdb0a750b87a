#pragma once

#include <QTextEdit>

namespace tolvex::ui {

// Plain text that wraps anywhere, even inside one long word (an id, an address), so that none of
// it is cut off, and that can be selected and copied. It is as tall as its lines and leaves the
// mouse wheel to the page around it.
class SelectableText : public QTextEdit {
    Q_OBJECT
public:
    explicit SelectableText(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void fitHeight();
};

} // namespace tolvex::ui
