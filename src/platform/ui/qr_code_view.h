#pragma once

// A QR code of a text, drawn black on white with a quiet zone, scaled to the widget's square.

#include <QString>
#include <QVector>
#include <QWidget>

namespace tolvex::ui {

// The modules of a QR code (true is dark), row by row; empty when the text cannot be encoded.
struct QrMatrix {
    int size = 0;
    QVector<bool> modules;
    bool isEmpty() const { return size == 0; }
    bool dark(int x, int y) const { return modules.at(y * size + x); }
    static QrMatrix encode(const QString &text);
};

class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(int side, QWidget *parent = nullptr);
    void setText(const QString &text);
    const QString &text() const { return m_text; }
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    QString m_text;
    QrMatrix m_matrix;
};

} // namespace tolvex::ui
