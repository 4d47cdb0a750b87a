/*
 * Encodes a text into a square of modules once per change and paints that square from the stored
 * matrix. An empty text or a failed encoding leaves the matrix empty, and the widget then shows
 * plain white.
 */
#include "platform/ui/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

namespace tolvex::ui {

QrMatrix QrMatrix::encode(const QString &text)
{
    QrMatrix matrix;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return matrix;
    // Version 0 lets the library choose the smallest symbol that fits at this error correction
    // level.
    QRcode *code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
    if (!code)
        return matrix;
    matrix.size = code->width;
    matrix.modules.resize(code->width * code->width);
    // Only the lowest bit of each byte says whether the module is dark; the others carry the
    // library's own marks.
    for (int i = 0; i < code->width * code->width; ++i)
        matrix.modules[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return matrix;
}

QrCodeView::QrCodeView(int side, QWidget *parent) : QWidget(parent), m_side(side)
{
    setFixedSize(side, side);
}

void QrCodeView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_matrix = QrMatrix::encode(text);
    update();
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_matrix.isEmpty())
        return;
    const int quiet = 2;
    const int modules = m_matrix.size + 2 * quiet;
    // Whole pixels per module, so that neighbouring modules meet without seams.
    const int side = std::min(width(), height());
    const int cell = std::max(1, side / modules);
    // For 25 modules on a side of 200: 29 with the quiet zone, 6 pixels each, 174 in all, so
    // drawing starts at 13 + 12 = 25.
    const int offset = (side - cell * modules) / 2 + quiet * cell;
    for (int y = 0; y < m_matrix.size; ++y) {
        for (int x = 0; x < m_matrix.size; ++x) {
            if (m_matrix.dark(x, y))
                painter.fillRect(offset + x * cell, offset + y * cell, cell, cell, Qt::black);
        }
    }
}

} // namespace tolvex::ui
