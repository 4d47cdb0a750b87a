#include "platform/ui/drop_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvex::ui {

namespace {

// One pass of a box blur of `radius` along rows (`step` 1) or columns (`step` the row length)
// of a `w` × `h` plane, with nothing beyond its edges.
void boxPass(std::vector<int> &plane, int w, int h, int radius, bool alongRows)
{
    if (radius <= 0)
        return;
    const int lines = alongRows ? h : w;
    const int length = alongRows ? w : h;
    const int step = alongRows ? 1 : w;
    const int lineStep = alongRows ? w : 1;
    const int width = 2 * radius + 1;
    std::vector<int> line(std::size_t(length), 0);
    for (int l = 0; l < lines; ++l) {
        int *at = plane.data() + std::ptrdiff_t(l) * lineStep;
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = at[std::ptrdiff_t(i) * step];
        int sum = 0;
        for (int i = 0; i <= std::min(radius, length - 1); ++i)
            sum += line[std::size_t(i)];
        for (int i = 0; i < length; ++i) {
            at[std::ptrdiff_t(i) * step] = (sum + width / 2) / width;
            if (i + radius + 1 < length)
                sum += line[std::size_t(i + radius + 1)];
            if (i - radius >= 0)
                sum -= line[std::size_t(i - radius)];
        }
    }
}

// Three box passes each way: close to a Gaussian of deviation `sigma`.
void gaussianBlur(std::vector<int> &plane, int w, int h, qreal sigma)
{
    if (sigma <= 0)
        return;
    constexpr int kPasses = 3;
    const qreal ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int lowerPasses =
        int(std::round((12 * sigma * sigma - kPasses * lower * lower - 4 * kPasses * lower - 3 * kPasses) / (-4.0 * lower - 4)));
    for (int pass = 0; pass < kPasses; ++pass) {
        const int radius = ((pass < lowerPasses ? lower : upper) - 1) / 2;
        boxPass(plane, w, h, radius, true);
        boxPass(plane, w, h, radius, false);
    }
}

} // namespace

DropShadow::DropShadow(QWidget *card, const ShadowLook &look) : QWidget(card->parentWidget()), m_card(card), m_look(look)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    card->installEventFilter(this);
    connect(card, &QObject::destroyed, this, [this] { delete this; });
    follow();
}

int DropShadow::margin(const ShadowLook &look) { return int(std::ceil(look.blurRadius)); }

QImage DropShadow::render(const ShadowLook &look, QSize size, qreal devicePixelRatio)
{
    const int m = margin(look);
    const QSize logical = size + QSize(2 * m, 2 * m);
    const QSize device(int(std::ceil(logical.width() * devicePixelRatio)), int(std::ceil(logical.height() * devicePixelRatio)));
    QImage shape(device, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(m, m, size.width(), size.height()), look.cornerRadius, look.cornerRadius);
    }
    const int w = device.width();
    const int h = device.height();
    std::vector<int> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = qAlpha(row[x]);
    }
    // The blur radius reaches about two deviations, as far as the shadow is drawn.
    gaussianBlur(alpha, w, h, look.blurRadius * devicePixelRatio / 2);
    QImage picture(device, QImage::Format_ARGB32_Premultiplied);
    const QColor &c = look.color;
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] * c.alpha() / 255;
            row[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), std::clamp(a, 0, 255)));
        }
    }
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

bool DropShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_card) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropShadow::follow()
{
    if (parentWidget() != m_card->parentWidget())
        setParent(m_card->parentWidget());
    if (!parentWidget())
        return; // a card without a parent yet: never a window of its own
    const int m = margin(m_look);
    setGeometry(QRect(m_card->geometry().topLeft() + m_look.offset.toPoint() - QPoint(m, m),
                      m_card->size() + QSize(2 * m, 2 * m)));
    stackUnder(m_card);
    // Hidden with the card when the card is hidden on purpose; otherwise shown with it.
    const bool cardHidden = m_card->isHidden() && m_card->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (cardHidden) {
        if (!isHidden())
            hide();
    } else if (isHidden() && (testAttribute(Qt::WA_WState_ExplicitShowHide) || m_card->isVisible())) {
        show();
    }
}

void DropShadow::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QSize expected = m_card->size() + QSize(2 * margin(m_look), 2 * margin(m_look));
    if (m_picture.isNull() || m_picture.devicePixelRatio() != ratio || m_picture.deviceIndependentSize().toSize() != expected)
        m_picture = render(m_look, m_card->size(), ratio);
    // Only the part asked for: a change inside the card asks for the piece beneath it.
    const QRect part = event->rect();
    QPainter painter(this);
    painter.drawImage(part, m_picture, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
}

} // namespace tolvex::ui
