/*
 * Runs a painting function against a device that renders nothing and reports the texts it drew.
 * The painter opened on the device passes its drawing calls to the device's engine, which drops
 * shapes and pixmaps and appends one entry per text item, so the list keeps the drawing order. The
 * plain list of strings is that same recording with the boxes, clips and fonts left out.
 */
#include "support/painted_texts.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>

namespace tolvex::test {

namespace {

// Draws nothing; keeps every text item with its place and its clip.
class TextRecordingEngine : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating transformations and the like before the
    // calls arrive here.
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    // The base class draws lines, rectangles and ellipses through these, and these through each
    // other: both end here.
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawTextItem(const QPointF &origin, const QTextItem &textItem) override
    {
        // The engine takes every transformation itself: the origin and the clip are logical.
        const QTransform toDevice = state->transform();
        // The origin is the left end of the baseline, so the box begins one ascent above it: a
        // baseline at y = 100 with ascent 9 and descent 3 gives a box from 91 to 103.
        const QRectF line(origin.x(), origin.y() - textItem.ascent(), textItem.width(), textItem.ascent() + textItem.descent());
        PaintedText text{textItem.text(), toDevice.mapRect(line), std::nullopt, textItem.font()};
        // Without clipping the optional stays empty, which tells an unclipped text from one
        // clipped to nothing. A clip of another shape is reduced to its bounding rectangle.
        if (painter()->hasClipping())
            text.clip = toDevice.mapRect(painter()->clipBoundingRect());
        texts.push_back(std::move(text));
    }
    Type type() const override { return QPaintEngine::User; }

    std::vector<PaintedText> texts;
};

class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : m_size(size) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const std::vector<PaintedText> &texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        // At 72 dots per inch a unit is 25.4 / 72 mm, written in whole numbers as 254 / 720: a
        // width of 420 gives 148 mm.
        case PdmWidthMM: return m_size.width() * 254 / 720;
        case PdmHeightMM: return m_size.height() * 254 / 720;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 72;
        case PdmDevicePixelRatio: return 1;
        // Qt reads this metric as a fixed-point number, so a ratio of 1 is the scale itself.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        }
        return 0;
    }

private:
    QSize m_size;
    // Mutable because paintEngine() is const but has to hand out an engine that the painter
    // changes.
    mutable TextRecordingEngine m_engine;
};

} // namespace

std::vector<PaintedText> paintedTextBoxes(const std::function<void(QPainter &painter)> &paint, QSize size)
{
    TextRecordingDevice device(size);
    QPainter painter(&device);
    paint(painter);
    painter.end();
    return device.texts();
}

QStringList paintedTexts(const std::function<void(QPainter &painter)> &paint, QSize size)
{
    QStringList texts;
    for (const PaintedText &text : paintedTextBoxes(paint, size))
        texts << text.text;
    return texts;
}

} // namespace tolvex::test
