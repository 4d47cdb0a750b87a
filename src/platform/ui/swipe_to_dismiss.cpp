#include "platform/ui/swipe_to_dismiss.h"

#include "platform/async/async.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace tolvex::ui {

namespace {
constexpr int kSwipeIconSize = 24;
constexpr int kEdgePadding = 20;
// A release this long after the last movement is not a fling.
constexpr qint64 kFlingWindowMs = 100;
} // namespace

// Waits for the row's confirmation and then lets it go or puts it back. The row may be gone by
// the time the answer comes.
struct SwipeConfirmation {
    static QCoro::Task<> run(QPointer<SwipeToDismiss> row, SwipeToDismiss::ConfirmDismiss confirm,
                             DismissDirection direction)
    {
        bool confirmed = false;
        std::exception_ptr failure;
        try {
            confirmed = co_await confirm(direction);
        } catch (...) {
            failure = std::current_exception();
        }
        if (row) {
            if (confirmed)
                row->leave(direction);
            else
                row->settle(0);
        }
        if (failure)
            std::rethrow_exception(failure);
    }
};

SwipeToDismiss::SwipeToDismiss(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("swipeToDismiss"));
    m_child->setParent(this);
    m_child->move(0, 0);
    setSizePolicy(m_child->sizePolicy());
    watch(this);
}

void SwipeToDismiss::setDirections(bool startToEnd, bool endToStart)
{
    m_allowStartToEnd = startToEnd;
    m_allowEndToStart = endToStart;
}

bool SwipeToDismiss::allows(DismissDirection direction) const
{
    return direction == DismissDirection::startToEnd ? m_allowStartToEnd : m_allowEndToStart;
}

void SwipeToDismiss::setBackground(DismissDirection direction, SwipeBackground background)
{
    (direction == DismissDirection::startToEnd ? m_startToEndBackground : m_endToStartBackground) = std::move(background);
    update();
}

void SwipeToDismiss::setThreshold(qreal fraction) { m_threshold = std::clamp(fraction, 0.0, 1.0); }

void SwipeToDismiss::dismiss(DismissDirection direction)
{
    if (m_state == State::leaving || m_state == State::gone)
        return;
    m_tracking = m_dragging = false;
    leave(direction);
}

int SwipeToDismiss::sign(DismissDirection direction) const
{
    const bool rightwards = (direction == DismissDirection::startToEnd) == (layoutDirection() == Qt::LeftToRight);
    return rightwards ? 1 : -1;
}

std::optional<DismissDirection> SwipeToDismiss::directionOf(qreal offset) const
{
    if (offset == 0)
        return std::nullopt;
    const bool rightwards = offset > 0;
    const bool ltr = layoutDirection() == Qt::LeftToRight;
    return rightwards == ltr ? DismissDirection::startToEnd : DismissDirection::endToStart;
}

// ---- Sizes ----

int SwipeToDismiss::fullHeight(int width) const
{
    const int hfw = m_child->hasHeightForWidth() ? m_child->heightForWidth(width) : -1;
    const int height = hfw >= 0 ? hfw : m_child->sizeHint().height();
    return std::clamp(height, m_child->minimumHeight(), m_child->maximumHeight());
}

bool SwipeToDismiss::hasHeightForWidth() const { return m_child->hasHeightForWidth(); }

int SwipeToDismiss::heightForWidth(int width) const { return int(std::lround(fullHeight(width) * m_sizeFactor)); }

QSize SwipeToDismiss::sizeHint() const
{
    const QSize hint = m_child->sizeHint().expandedTo(m_child->minimumSize()).boundedTo(m_child->maximumSize());
    return {hint.width(), int(std::lround(hint.height() * m_sizeFactor))};
}

QSize SwipeToDismiss::minimumSizeHint() const
{
    const QSize hint = m_child->minimumSizeHint().expandedTo(m_child->minimumSize()).boundedTo(m_child->maximumSize());
    return {hint.width(), int(std::lround(std::max(0, hint.height()) * m_sizeFactor))};
}

void SwipeToDismiss::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChild();
}

void SwipeToDismiss::placeChild()
{
    // While the space closes the row keeps its own height and is cut off by ours.
    const int height = m_sizeFactor >= 1 ? this->height() : fullHeight(width());
    m_child->setGeometry(int(std::lround(m_offset)), 0, width(), height);
}

void SwipeToDismiss::setOffset(qreal offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    placeChild();
    update();
}

// ---- Dragging ----

void SwipeToDismiss::watch(QWidget *widget)
{
    widget->installEventFilter(this);
    for (QObject *child : widget->children()) {
        if (child->isWidgetType())
            watch(static_cast<QWidget *>(child));
    }
}

bool SwipeToDismiss::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this); // its own children follow as they are added
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_state == State::confirming || m_state == State::leaving
            || m_state == State::gone)
            break;
        if (m_animation)
            m_animation->stop();
        m_state = State::idle;
        m_tracking = true;
        m_dragging = false;
        m_pressTarget = qobject_cast<QWidget *>(watched);
        m_pressX = mouse->globalPosition().x();
        m_pressY = mouse->globalPosition().y();
        m_dragStartOffset = m_offset;
        m_velocity = 0;
        m_lastX = m_pressX;
        m_lastMs = qint64(mouse->timestamp());
        break;
    }
    case QEvent::MouseMove: {
        if (!m_tracking)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_tracking = false;
            break;
        }
        const qreal x = mouse->globalPosition().x();
        if (!m_dragging) {
            const qreal dx = std::abs(x - m_pressX);
            const qreal dy = std::abs(mouse->globalPosition().y() - m_pressY);
            if (dx < QApplication::startDragDistance() || dx <= dy)
                break;
            beginDrag();
        }
        dragTo(x, qint64(mouse->timestamp()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_tracking)
            break;
        m_tracking = false;
        if (!m_dragging)
            break;
        if (qint64(mouse->timestamp()) - m_lastMs > kFlingWindowMs)
            m_velocity = 0;
        endDrag();
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SwipeToDismiss::beginDrag()
{
    m_dragging = true;
    // The control under the press had it; a release far outside it takes the press back without
    // a click (and lets a button draw itself up again). Our filter lets this one through, since
    // it only takes over releases while a drag is tracked.
    if (m_pressTarget) {
        const QPointF far(-1e6, -1e6);
        m_tracking = false;
        QMouseEvent cancel(QEvent::MouseButtonRelease, far, far, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_pressTarget, &cancel);
        m_tracking = true;
    }
}

void SwipeToDismiss::dragTo(qreal globalX, qint64 now)
{
    if (now > m_lastMs) {
        const qreal instant = (globalX - m_lastX) * 1000.0 / qreal(now - m_lastMs);
        m_velocity = 0.6 * instant + 0.4 * m_velocity;
    }
    m_lastX = globalX;
    m_lastMs = now;

    qreal next = m_dragStartOffset + (globalX - m_pressX);
    const auto direction = directionOf(next);
    if (direction && !allows(*direction))
        next = 0;
    next = std::clamp(next, -qreal(width()), qreal(width()));
    setOffset(next);
}

void SwipeToDismiss::endDrag()
{
    m_dragging = false;
    const auto direction = directionOf(m_offset);
    const bool fling = direction && std::abs(m_velocity) >= flingVelocity && (m_velocity > 0) == (m_offset > 0);
    const bool passed = direction && (std::abs(m_offset) >= m_threshold * width() || fling);
    if (!passed) {
        settle(0);
        return;
    }
    if (m_confirm) {
        m_state = State::confirming;
        async::fireAndForget(SwipeConfirmation::run(QPointer<SwipeToDismiss>(this), m_confirm, *direction),
                             QStringLiteral("SwipeToDismiss confirmation"));
        return;
    }
    leave(*direction);
}

// ---- Movement ----

void SwipeToDismiss::settle(qreal target, std::function<void()> done)
{
    if (m_animation)
        m_animation->stop();
    if (m_state != State::leaving)
        m_state = State::settling;
    const qreal distance = std::abs(target - m_offset);
    const qreal share = width() > 0 ? std::min<qreal>(1, distance / width()) : 1;
    const int duration = std::max(1, int(std::lround(slideDuration.count() * share)));
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_offset);
    animation->setEndValue(target);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { setOffset(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, target, done = std::move(done)] {
        setOffset(target);
        if (m_state == State::settling)
            m_state = State::idle;
        if (done)
            done();
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SwipeToDismiss::leave(DismissDirection direction)
{
    m_state = State::leaving;
    settle(sign(direction) * qreal(std::max(1, width())), [this, direction] { closeSpace(direction); });
}

void SwipeToDismiss::closeSpace(DismissDirection direction)
{
    const int full = fullHeight(width());
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(int(resizeDuration.count()));
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, full](const QVariant &value) {
        m_sizeFactor = value.toReal();
        setMaximumHeight(int(std::lround(full * m_sizeFactor)));
        placeChild();
        updateGeometry();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, direction] {
        m_sizeFactor = 0;
        setMaximumHeight(0);
        m_child->hide();
        updateGeometry();
        m_state = State::gone;
        Q_EMIT dismissed(direction);
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Background ----

void SwipeToDismiss::paintEvent(QPaintEvent *)
{
    const auto direction = directionOf(m_offset);
    if (!direction)
        return;
    const auto &background = *direction == DismissDirection::startToEnd ? m_startToEndBackground : m_endToStartBackground;
    if (!background)
        return;
    const int uncovered = int(std::ceil(std::abs(m_offset)));
    const bool leftStrip = m_offset > 0;
    const QRect strip = leftStrip ? QRect(0, 0, uncovered, height()) : QRect(width() - uncovered, 0, uncovered, height());

    QPainter painter(this);
    painter.setClipRect(strip);
    painter.fillRect(strip, background->color);

    int x = leftStrip ? kEdgePadding : width() - kEdgePadding;
    if (background->icon) {
        const QPixmap icon = Icons::pixmap(*background->icon, background->foreground, kSwipeIconSize, devicePixelRatioF());
        const int left = leftStrip ? x : x - kSwipeIconSize;
        painter.drawPixmap(left, (height() - kSwipeIconSize) / 2, icon);
        x = leftStrip ? x + kSwipeIconSize + 8 : x - kSwipeIconSize - 8;
    }
    if (!background->label.isEmpty()) {
        QFont font = this->font();
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(background->foreground);
        const int textWidth = painter.fontMetrics().horizontalAdvance(background->label);
        const QRect textRect(leftStrip ? x : x - textWidth, 0, textWidth, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, background->label);
    }
}

} // namespace tolvex::ui
