#include "platform/ui/bottom_sheet.h"

#include "platform/async/async.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvex::ui {

namespace {
constexpr int kSheetMaxWidth = 640;
constexpr int kOpenMs = 250;
constexpr int kCloseMs = 200;
constexpr qreal kDismissFraction = 0.3; // dragged this far down, the sheet goes
constexpr qreal kFlingPixelsPerMs = 0.7;
} // namespace

BottomSheet::BottomSheet(QWidget *window, QWidget *content, BottomSheetOptions options)
    : QWidget(window), m_window(window), m_content(content), m_options(options)
{
    setObjectName(QStringLiteral("bottomSheetScrim"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("bottomSheet"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setProperty("transparent", options.transparentBackground);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (options.enableDrag && options.showDragHandle) {
        auto *handle = new QFrame(m_panel);
        handle->setObjectName(QStringLiteral("bottomSheetHandle"));
        handle->setFixedSize(32, 4);
        layout->addSpacing(12);
        layout->addWidget(handle, 0, Qt::AlignHCenter);
        layout->addSpacing(8);
    }
    content->setParent(m_panel);
    layout->addWidget(content, 1);
    m_panel->installEventFilter(this);
    window->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { keepFocusInside(now); });

    m_focusBefore = QApplication::focusWidget();
    setGeometry(window->rect());
    layoutPanel();
    m_panel->move(m_panel->x(), height());
    show();
    raise();
    content->setFocus(Qt::PopupFocusReason);
    if (!m_panel->isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::PopupFocusReason);
    slideTo(restingY(), kOpenMs);
}

BottomSheet *BottomSheet::open(QWidget *context, QWidget *content, BottomSheetOptions options)
{
    auto *sheet = new BottomSheet(context->window(), content, options);
    // A sheet goes with the page that opened it (a sign-out ends every page at once), once that
    // page has gone entirely.
    if (!context->isWindow())
        connect(context, &QObject::destroyed, sheet, [sheet] { sheet->dismiss(); }, Qt::QueuedConnection);
    return sheet;
}

BottomSheet::~BottomSheet()
{
    // Children deleted below move the focus, and by then this is no longer a sheet.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

BottomSheet *BottomSheet::of(const QWidget *inside)
{
    for (const QWidget *w = inside; w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<BottomSheet *>(const_cast<QWidget *>(w)))
            return sheet;
    }
    return nullptr;
}

QWidget *BottomSheet::panel() const { return m_panel; }

void BottomSheet::setUserDismissible(bool dismissible)
{
    m_options.isDismissible = dismissible;
    m_options.enableDrag = dismissible;
    if (!dismissible && m_dragging) {
        m_dragging = false;
        slideTo(restingY(), kOpenMs);
    }
}

int BottomSheet::panelHeight() const
{
    const int windowHeight = m_window->height();
    if (m_options.heightFactor)
        return int(windowHeight * *m_options.heightFactor);
    const int width = m_panel->width();
    const int wanted = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    const int cap = m_options.isScrollControlled ? windowHeight : windowHeight * 9 / 16;
    return std::min(wanted, cap);
}

int BottomSheet::restingY() const { return height() - m_panel->height(); }

void BottomSheet::layoutPanel()
{
    const int width = std::min(kSheetMaxWidth, m_window->width());
    m_panel->setFixedWidth(width);
    m_panel->setFixedHeight(panelHeight());
    if (!m_animation && !m_dragging && !m_dismissing)
        m_panel->move((this->width() - width) / 2, restingY());
    else
        m_panel->move((this->width() - width) / 2, m_panel->y());
}

void BottomSheet::slideTo(int y, int durationMs, std::function<void()> done)
{
    if (m_animation)
        m_animation->stop();
    auto *animation = new QPropertyAnimation(m_panel, "pos", this);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(m_panel->pos());
    animation->setEndValue(QPoint(m_panel->x(), y));
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, done = std::move(done)] {
        if (m_animation == animation)
            m_animation = nullptr; // it is deleted later; the sheet may move again now
        if (done)
            done();
        // The content may have changed its height while the sheet moved.
        QTimer::singleShot(0, this, [this] {
            if (!m_dismissing && !m_dragging)
                layoutPanel();
        });
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BottomSheet::dismiss(QVariant result)
{
    if (m_dismissing)
        return;
    m_dismissing = true;
    slideTo(height(), kCloseMs, [this, result] {
        hide();
        if (m_focusBefore)
            m_focusBefore->setFocus(Qt::PopupFocusReason);
        Q_EMIT finished(result);
        deleteLater();
    });
}

void BottomSheet::keepFocusInside(QWidget *now)
{
    if (m_dismissing || !now || !isVisible() || now == this || isAncestorOf(now))
        return;
    if (now->window() != m_window || BottomSheet::of(now))
        return; // another window, or a sheet opened above this one
    m_content->setFocus(Qt::PopupFocusReason);
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::PopupFocusReason);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138)); // black at 54 %
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Presses that reach the sheet itself fell on the dimmed background.
    if (m_options.isDismissible && !m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_options.isDismissible) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        layoutPanel();
    }
    // Content that grows or shrinks (a line that appears) gets a sheet of its new height.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest && !m_dismissing && !m_dragging
        && panelHeight() != m_panel->height())
        layoutPanel();
    if (watched != m_panel || !m_options.enableDrag || m_dismissing)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        if (m_animation)
            m_animation->stop();
        m_dragging = true;
        m_dragStartY = int(mouse->globalPosition().y());
        m_dragStartMs = qint64(mouse->timestamp());
        m_dragStartHeight = m_panel->height();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const int dy = dragTo(int(mouse->globalPosition().y()) - m_dragStartY);
        m_panel->move(m_panel->x(), restingY() + dy);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_dragging)
            break;
        m_dragging = false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const int dy = dragTo(int(mouse->globalPosition().y()) - m_dragStartY);
        const qint64 ms = std::max<qint64>(1, qint64(mouse->timestamp()) - m_dragStartMs);
        const bool fling = dy > 20 && qreal(dy) / qreal(ms) > kFlingPixelsPerMs;
        if (dy > m_panel->height() * kDismissFraction || fling) {
            dismiss();
        } else {
            // A resizable sheet keeps the height it was dragged to.
            if (m_options.dragHeightRange && m_options.heightFactor && m_window->height() > 0)
                m_options.heightFactor = qreal(m_panel->height()) / qreal(m_window->height());
            slideTo(restingY(), kOpenMs);
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Applies a drag of `dy` pixels (down positive) from where it started: a resizable sheet grows
// or shrinks within its range first. Answers how far below its resting place the panel goes.
int BottomSheet::dragTo(int dy)
{
    if (!m_options.dragHeightRange || !m_options.heightFactor)
        return std::max(0, dy);
    const int windowHeight = m_window->height();
    const int lowest = int(windowHeight * m_options.dragHeightRange->first);
    const int highest = int(windowHeight * m_options.dragHeightRange->second);
    const int wanted = m_dragStartHeight - dy;
    const int height = std::clamp(wanted, std::min(lowest, m_dragStartHeight), highest);
    if (height != m_panel->height()) {
        m_panel->setFixedHeight(height);
        m_panel->move(m_panel->x(), restingY());
    }
    return std::max(0, height - wanted);
}

QCoro::Task<QVariant> showModalBottomSheet(QWidget *context, QWidget *content, BottomSheetOptions options)
{
    BottomSheet *sheet = BottomSheet::open(context, content, options);
    // A sheet destroyed while open (its window went) answers nothing, like one dismissed.
    const std::optional<QVariant> result = co_await async::nextUnlessDestroyed<QVariant>(sheet, &BottomSheet::finished);
    co_return result.value_or(QVariant());
}

} // namespace tolvex::ui
