#include "platform/ui/modal_dialog.h"

#include "platform/async/async.h"
#include "platform/ui/bottom_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>


namespace tolvex::ui {

ModalDialog::ModalDialog(QWidget *context, DialogOptions options)
    : QWidget(context ? context->window() : nullptr), m_window(context ? context->window() : nullptr),
      m_askedBy(context && !context->isWindow() ? context : nullptr), m_options(options)
{
    setObjectName(QStringLiteral("modalDialogScrim"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("modalDialog"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    applyShape();
    hide();
    m_panel->installEventFilter(this);
    if (m_window)
        m_window->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { keepFocusInside(now); });
    // A question goes with the page that asked it (a sign-out ends every page at once): once the
    // page has gone entirely, so that nothing answering the dialog meets it half destroyed. Its
    // own reject() may look at that page: the dialog only closes.
    if (m_askedBy) {
        connect(
            m_askedBy, &QObject::destroyed, this,
            [this] {
                if (m_open)
                    done(Rejected);
            },
            Qt::QueuedConnection);
    }
}

ModalDialog::~ModalDialog()
{
    // Children deleted below move the focus, and by then this is no longer a dialog.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

ModalDialog *ModalDialog::of(const QWidget *inside)
{
    for (const QWidget *w = inside; w; w = w->parentWidget()) {
        if (auto *dialog = qobject_cast<ModalDialog *>(const_cast<QWidget *>(w)))
            return dialog;
    }
    return nullptr;
}

void ModalDialog::setContent(QWidget *content)
{
    auto *layout = m_panel->layout() ? m_panel->layout() : new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(m_panel);
    layout->addWidget(content);
}

void ModalDialog::setOptions(const DialogOptions &options)
{
    m_options = options;
    applyShape();
    if (isVisible())
        layoutPanel();
}

void ModalDialog::applyShape()
{
    // The surface colour of the palette (the theme's), with the dialog's own corner radius.
    m_panel->setStyleSheet(
        QStringLiteral("#modalDialog { background-color: palette(base); border-radius: %1px; }").arg(m_options.cornerRadius));
}

void ModalDialog::open()
{
    begin();
    show();
}

void ModalDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    begin();
}

void ModalDialog::begin()
{
    if (m_open || !m_window)
        return;
    m_open = true;
    qApp->installEventFilter(this); // holds back the shortcuts of the page underneath
    m_focusBefore = QApplication::focusWidget();
    setGeometry(m_window->rect());
    raise();
    layoutPanel();
    // The first control that takes focus from the keyboard, else the dialog itself.
    focusFirstControl();
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::PopupFocusReason);
}

void ModalDialog::done(int result)
{
    if (!m_open)
        return;
    m_open = false;
    qApp->removeEventFilter(this);
    m_result = result;
    hide();
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    Q_EMIT finished(result);
    if (result == Accepted)
        Q_EMIT accepted();
    else if (result == Rejected)
        Q_EMIT rejected();
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

void ModalDialog::focusFirstControl()
{
    for (QWidget *w = m_panel->nextInFocusChain(); w && w != m_panel; w = w->nextInFocusChain()) {
        if (m_panel->isAncestorOf(w) && w->isVisibleTo(m_panel) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::PopupFocusReason);
            return;
        }
    }
}

void ModalDialog::layoutPanel()
{
    const QRect area = rect();
    const int width = std::max(0, std::min(m_options.maxWidth, area.width() - 2 * m_options.horizontalMargin));
    m_panel->setFixedWidth(width);
    const int wanted = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    const int height = std::max(0, std::min(wanted, area.height() - 2 * m_options.verticalMargin));
    m_panel->setFixedHeight(height);
    m_panel->move((area.width() - width) / 2, (area.height() - height) / 2);
}

void ModalDialog::keepFocusInside(QWidget *now)
{
    if (!m_open || !now || !isVisible() || now == this || isAncestorOf(now))
        return;
    if (now->window() != m_window || ModalDialog::of(now) || BottomSheet::of(now))
        return; // another window, or a dialog or sheet opened above this one
    focusFirstControl();
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::PopupFocusReason);
}

void ModalDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138)); // black at 54 %
}

void ModalDialog::mousePressEvent(QMouseEvent *event)
{
    // Presses that reach the dialog itself fell on the backdrop.
    if (m_options.barrierDismissible && !m_panel->geometry().contains(event->position().toPoint()))
        reject();
    event->accept();
}

void ModalDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_options.escapeDismisses)
            reject();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(m_window->rect());
        layoutPanel();
    }
    if (watched == m_panel && event->type() == QEvent::LayoutRequest && isVisible())
        layoutPanel();
    // The page under an open dialog is out of reach: its keyboard shortcuts wait until it closes.
    if (m_open && event->type() == QEvent::Shortcut) {
        if (auto *shortcut = qobject_cast<QShortcut *>(watched)) {
            QWidget *owner = qobject_cast<QWidget *>(shortcut->parent());
            if (owner && owner->window() == m_window && !isAncestorOf(owner) && !ModalDialog::of(owner)
                && !BottomSheet::of(owner))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<int> dialogResult(ModalDialog *dialog)
{
    QPointer<ModalDialog> guard(dialog);
    if (!guard || !guard->isOpen())
        co_return guard ? guard->result() : int(ModalDialog::Rejected);
    // A dialog destroyed while open (its window or page went) answers Rejected, so whoever
    // waits for it goes on.
    const std::optional<int> result = co_await async::nextUnlessDestroyed<int>(dialog, &ModalDialog::finished);
    co_return result.value_or(int(ModalDialog::Rejected));
}

QCoro::Task<int> showDialog(QWidget *context, QWidget *content, DialogOptions options)
{
    QPointer<ModalDialog> dialog = new ModalDialog(context, options);
    dialog->setContent(content);
    // The dialog sits over the whole window; a question a page asked goes with the page.
    if (context && !context->isWindow())
        QObject::connect(context, &QObject::destroyed, dialog, [dialog] {
            if (dialog)
                dialog->reject();
        });
    dialog->open();
    const int result = co_await dialogResult(dialog.data());
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

void rejectDialogsAskedBy(const QWidget *page)
{
    if (!page)
        return;
    for (ModalDialog *dialog : page->window()->findChildren<ModalDialog *>(Qt::FindDirectChildrenOnly)) {
        const QWidget *asker = dialog->askedBy();
        if (dialog->isOpen() && asker && (asker == page || page->isAncestorOf(asker)))
            dialog->reject();
    }
}

} // namespace tolvex::ui
