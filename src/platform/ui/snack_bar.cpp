/*
 * Shows short messages one after another at the bottom of a window. showSnackBar() finds or makes
 * the window's host, which queues a new bar and presents it once no other is current. A bar ends
 * through close(), whether by its timer, its action or the host, and its closed signal makes the
 * host show the next. Bars are children of the window and delete themselves after closing.
 */
#include "platform/ui/snack_bar.h"
#include "platform/ui/contrast.h"
#include "platform/ui/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tolvex::ui {

namespace {
constexpr int kMargin = 16;
constexpr int kSnackBarMaxWidth = 560;
} // namespace

SnackBar::SnackBar(const QString &text, SnackBarOptions options, QWidget *window)
    : QFrame(window), m_options(std::move(options))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    if (m_options.backgroundColor.isValid()) {
        // A state's colour (a success green, a warning amber) as deep as its white words need.
        setStyleSheet(QStringLiteral("#snackBar { background-color: %1; }")
                          .arg(readableShade(m_options.backgroundColor, Qt::white).name(QColor::HexArgb)));
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(8);
    if (m_options.leading) {
        // The maker may return null, and the bar then has no leading widget.
        if (QWidget *leading = m_options.leading(this))
            layout->addWidget(leading, 0, Qt::AlignVCenter);
    }
    m_label = textLabel(text, this); // messages carry names and error texts
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setWordWrap(true);
    m_label->setMinimumHeight(32);
    layout->addWidget(m_label, 1);
    if (m_options.action) {
        m_actionButton = new QPushButton(m_options.action->label, this);
        m_actionButton->setObjectName(QStringLiteral("snackBarAction"));
        m_actionButton->setCursor(Qt::PointingHandCursor);
        layout->addWidget(m_actionButton, 0, Qt::AlignVCenter);
        connect(m_actionButton, &QPushButton::clicked, this, [this] {
            // The callback is copied out before the bar closes. It runs last, when the next queued
            // bar may already be on screen.
            const auto onPressed = m_options.action->onPressed;
            close(SnackBarClosedReason::action);
            if (onPressed)
                onPressed();
        });
    }
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // exactly the duration, not up to 5 % later
    connect(&m_timer, &QTimer::timeout, this, [this] { close(SnackBarClosedReason::timeout); });
    // Hidden explicitly, a queued bar does not appear when its window is shown.
    hide();
}

QString SnackBar::text() const { return m_label->text(); }

void SnackBar::present()
{
    show();
    raise();
    m_timer.start(m_options.duration);
}

// Ends the bar once; later calls return at the flag, which is set before the signal so that a slot
// calling close() again does nothing. Deletion is deferred because the call can come from the
// bar's own button or timer.
void SnackBar::close(SnackBarClosedReason reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_timer.stop();
    hide();
    Q_EMIT closed(reason);
    deleteLater();
}

SnackBarHost::SnackBarHost(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("snackBarHost"));
    window->installEventFilter(this);
}

SnackBarHost *SnackBarHost::of(QWidget *context)
{
    QWidget *window = context->window();
    // The host is stored as a direct child of the window, so windows nested below it keep their
    // own.
    if (auto *host = window->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new SnackBarHost(window);
}

SnackBar *SnackBarHost::show(const QString &text, SnackBarOptions options)
{
    auto *bar = new SnackBar(text, std::move(options), m_window);
    connect(bar, &SnackBar::closed, this, [this, bar](SnackBarClosedReason) {
        // A bar closed while still queued is not the current one and must not move the queue on.
        if (m_current == bar) {
            m_current = nullptr;
            showNext();
        }
    });
    m_queue.emplace_back(bar);
    if (!m_current)
        showNext();
    return bar;
}

void SnackBarHost::showNext()
{
    // Entries are QPointers, so bars deleted while waiting read as null and are skipped.
    while (!m_queue.empty() && !m_queue.front())
        m_queue.pop_front();
    if (m_queue.empty())
        return;
    m_current = m_queue.front();
    m_queue.pop_front();
    // Placed before it is shown, so that it appears at its final size and position.
    place();
    m_current->present();
}

void SnackBarHost::hideCurrent()
{
    if (m_current)
        m_current->close(SnackBarClosedReason::hidden);
}

void SnackBarHost::clear()
{
    // The queue is emptied before the current bar closes, otherwise its closed signal would bring
    // up the next one. Waiting bars report removed, the one on screen hidden.
    auto queued = std::exchange(m_queue, {});
    for (auto &bar : queued) {
        if (bar)
            bar->close(SnackBarClosedReason::removed);
    }
    hideCurrent();
}

void SnackBarHost::place()
{
    if (!m_current)
        return;
    // A window 1000 wide gives a bar of 560 at x = 220; one 400 wide gives 368 at x = 16.
    const int width = std::min(kSnackBarMaxWidth, m_window->width() - 2 * kMargin);
    m_current->setFixedWidth(std::max(0, width));
    // heightForWidth() is not positive when the layout has no height that depends on width; the
    // size hint serves then.
    const int height = m_current->heightForWidth(width) > 0 ? m_current->heightForWidth(width)
                                                            : m_current->sizeHint().height();
    m_current->setFixedHeight(height);
    m_current->move((m_window->width() - width) / 2, m_window->height() - height - kMargin);
    m_current->raise();
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    // A layout request can mean that the content needs another height, so the bar is placed anew
    // as on a resize. The event itself still reaches the window.
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    return QObject::eventFilter(watched, event);
}

SnackBar *showSnackBar(QWidget *context, const QString &text, SnackBarOptions options)
{
    return SnackBarHost::of(context)->show(text, std::move(options));
}

} // namespace tolvex::ui
