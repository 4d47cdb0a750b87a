/*
 * Supplies the shared parts of the ledger's sheets and pages, from texts and colours to dialogs, a
 * menu and phone calls. A sheet widget holds one SheetFrame, fills its body through the add
 * functions, and is put on screen by openSheet. While the user types, setNoteBox and
 * armSheetButton follow the amount; amountEntered then guards the write and endSheetWrite finishes
 * it. The busy flag belongs to the sheet: armSheetButton respects it and endSheetWrite clears it.
 * Functions that wait on a dialog or the desktop are coroutines and take their texts by value.
 */
#include "features/khata/widgets/khata_widgets.h"

#include "core/design/app_colors.h"
#include "core/services/payment_link_service.h"
#include "core/utils/formatters.h"
#include "features/auth/providers/auth_provider.h"
#include "models/customer_model.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/chips.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/steady_rows.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex::khata {

namespace khata_widgets_impl {
// Asks for the whole height of its content, so that a sheet opens tall enough to show every
// field and scrolls only when the window is too low.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content asked for a new size: so does this area, up to the sheet.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        // QScrollArea filters its own widget's events too, so they must still reach the base
        // class.
        return QScrollArea::eventFilter(watched, event);
    }
    QSize sizeHint() const override
    {
        const QWidget *inner = widget();
        if (!inner)
            return QScrollArea::sizeHint();
        // Wrapped text gets taller as it gets narrower, so the height is asked for a definite
        // width: the viewport's, or the content's preferred one when that is larger, as before the
        // first layout.
        const int width = std::max(viewport()->width(), inner->sizeHint().width());
        const int height = inner->hasHeightForWidth() ? inner->heightForWidth(width) : inner->sizeHint().height();
        // Only the height is replaced; the frame's border is added for the top and the bottom.
        return QSize(QScrollArea::sizeHint().width(), height + 2 * frameWidth());
    }
};
} // namespace khata_widgets_impl

// Of "12.345" the pattern matches "12.34". It also matches "12." with no decimals yet, a state
// that typing "12.5" passes through.
InputFormatter amountFormatter() { return formatters::leadingMatch(QStringLiteral("\\d+(\\.\\d{0,2})?")); }

QString amountText(Money amount)
{
    // Decided on the paise: 15000 paise has no remainder and gives "150", while 15050 leaves 50
    // and gets its decimals.
    if (amount.paise() % 100 == 0)
        return QString::number(amount.wholeRupeesCut());
    return Formatters::decimalRupees(amount);
}

QString initialsOf(const QString &name)
{
    // The first visible letter of the first two words that have one; a single word gives its
    // first two (an invisible direction mark or a stray symbol is no initial).
    QStringList letters;
    // Words without a visible letter add nothing, so a symbol between two names does not take the
    // place of the second initial.
    for (const QString &word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (const QString initial = ui::initialOf(word); !initial.isEmpty())
            letters << initial;
    }
    if (letters.size() >= 2)
        return letters[0] + letters[1];
    if (letters.isEmpty())
        return QStringLiteral("?");
    QString two;
    // Goes by whole code points, because a letter outside the basic plane takes two QChars and
    // would be cut in half otherwise.
    for (const char32_t code : name.toUcs4()) {
        if (const QString letter = ui::initialOf(QString::fromUcs4(&code, 1)); !letter.isEmpty() && two.size() < 2)
            two += letter;
    }
    return two;
}

QColor avatarColorOf(const QString &name)
{
    static const QColor palette[] = {QColor(), QColor(0x8B, 0x5C, 0xF6), QColor(0xF5, 0x9E, 0x0B),
                                     QColor(0xEF, 0x44, 0x44), QColor(0x3B, 0x82, 0xF6), QColor(0xEC, 0x48, 0x99)};
    // A name starting with "R" (82) gives 82 % 6 = 4, the blue entry. Entry 0 is only a
    // placeholder: the app's primary colour stands in for it, and an empty name gets that too.
    const int index = name.isEmpty() ? 0 : name.front().unicode() % 6;
    return index == 0 ? AppColors::primary : palette[index];
}

QString lastActivityText(const std::optional<Timestamp> &at)
{
    if (!at)
        return QStringLiteral("No activity");
    constexpr std::int64_t microsPerDay = 86'400'000'000LL;
    // Counts full spans of 24 hours, not calendar dates: 23 hours give 0 and "Today", 47 hours
    // give 1 and "Yesterday".
    const std::int64_t days = (Clock::now().micros() - at->micros()) / microsPerDay;
    if (days == 0)
        return QStringLiteral("Today");
    if (days == 1)
        return QStringLiteral("Yesterday");
    if (days < 7)
        return QStringLiteral("%1 days ago").arg(days);
    // Tested before the weeks, which therefore cover 7 to 29 days. The English locale keeps the
    // month names the same on every computer.
    if (days >= 30)
        return QLocale(QLocale::English).toString(at->toLocalDateTime(), QStringLiteral("MMM dd"));
    // Whole weeks, rounded down: 13 days is "1 week ago", 14 days "2 weeks ago" and 29 days "4
    // weeks ago".
    return QStringLiteral("%1 week%2 ago").arg(days / 7).arg(days >= 14 ? QStringLiteral("s") : QString());
}

Avatar::Avatar(int radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    // A fixed square, so that the ellipse drawn into rect() is a circle.
    setFixedSize(2 * radius, 2 * radius);
}

void Avatar::set(const QString &text, const QColor &textColor, const QColor &background, bool bold)
{
    m_text = text;
    m_textColor = textColor;
    m_background = background;
    m_bold = bold;
    // Schedules a repaint; the new values are drawn by the next paintEvent.
    update();
}

void Avatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawEllipse(rect());
    QFont font = this->font();
    font.setBold(m_bold);
    // The text follows the circle's size but stays at 10 pixels or more: radius 22 gives 17,
    // radius 10 would give 8 and gets 10.
    font.setPixelSize(std::max(10, int(m_radius * 0.8)));
    painter.setFont(font);
    painter.setPen(m_textColor);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

SheetFrame::SheetFrame(ui::Icon icon, const QColor &iconColor, const QString &title, QWidget *parent) : QWidget(parent)
{
    // paintEvent leaves the two upper corners unpainted, and what lies behind the sheet has to
    // show there.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 20);
    outer->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(ui::Icons::pixmap(icon, iconColor, 24, devicePixelRatioF()));
    header->addWidget(iconLabel);
    m_title = ui::textLabel(title, this);
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    header->addWidget(m_title, 1);
    auto *close = new ui::IconButton(ui::Icon::close, themeColors::onSurfaceVariant(this), 22, this);
    close->setObjectName(QStringLiteral("sheetCloseButton"));
    close->setToolTip(QStringLiteral("Close"));
    // This is the frame's own close(bool), which dismisses the whole sheet, and not
    // QWidget::close, which would only hide the frame.
    connect(close, &QAbstractButton::clicked, this, [this] { this->close(false); });
    header->addWidget(close);
    outer->addLayout(header);

    auto *scroll = new khata_widgets_impl::FittingScrollArea(this);
    // Lets the content take the viewport's width, so the fields stretch with the sheet; with the
    // horizontal bar off there is no sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    // The layout has to be in place before setWidget below, or QScrollArea would not show the
    // content properly.
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(14);
    scroll->setWidget(content);
    // Sends the content's layout requests to FittingScrollArea::eventFilter, which lets the sheet
    // grow with its fields.
    content->installEventFilter(scroll);
    outer->addWidget(scroll, 1);
}

void SheetFrame::setTitle(const QString &title) { m_title->setText(title); }

AppTextField *SheetFrame::addAmountField(const QString &label, const char *objectName)
{
    AppTextFieldConfig amount;
    amount.label = label;
    amount.hint = QStringLiteral("0.00");
    amount.prefixText = QStringLiteral("₹ ");
    amount.keyboardType = KeyboardType::decimal;
    amount.inputFormatters = {amountFormatter()};
    auto *field = new AppTextField(amount, this);
    field->setObjectName(QLatin1String(objectName));
    // Adding to m_body makes the field a child of the scrolled content, whatever parent it was
    // built with. The order of the add calls is the order on screen.
    m_body->addWidget(field);
    return field;
}

AppTextField *SheetFrame::addNoteField(const QString &label, const QString &hint, const char *objectName)
{
    AppTextFieldConfig note;
    note.label = label;
    note.hint = hint;
    auto *field = new AppTextField(note, this);
    field->setObjectName(QLatin1String(objectName));
    m_body->addWidget(field);
    return field;
}

QLabel *SheetFrame::addNewBalanceBox(const char *objectName)
{
    // Stays hidden, with its room kept, until setNoteBox shows it.
    QLabel *box = noteBox(objectName, this);
    m_body->addWidget(box);
    return box;
}

AppButton *SheetFrame::addButton(const QString &caption, const QColor &colour, const char *objectName)
{
    auto *button = new AppButton(caption, {}, false, colour, this);
    button->setObjectName(QLatin1String(objectName));
    m_body->addWidget(button);
    return button;
}

void SheetFrame::close(bool done)
{
    // Outside a bottom sheet this does nothing. The sheet's result is true after a finished write
    // and an invalid QVariant when it was only closed.
    if (auto *sheet = ui::BottomSheet::of(this))
        sheet->dismiss(done ? QVariant(true) : QVariant());
}

void SheetFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A sheet takes at most 90 % of the window's height; its fields scroll below that.
    if (const QWidget *host = ui::BottomSheet::of(this))
        setMaximumHeight(std::max(200, int(host->height() * 0.9)));
}

void SheetFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // As a QRectF the right and bottom edges are the true ones; QRect's own right() and bottom()
    // lie one pixel short.
    const QRectF r = rect();
    const qreal radius = 20;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    // The corner itself is the control point, which bends the line into a rounded corner. Only the
    // upper two are rounded, as the card stands on the sheet's lower edge.
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    painter.fillPath(path, themeColors::card(this));
}

void endSheetWrite(QWidget *screen, const QString &message, const QColor &colour, QWidget *sheet,
                   AppButton *button, bool *busy, bool succeeded)
{
    // `screen` and `sheet` may each be null on their own, but `button` and `busy` must be valid
    // whenever `sheet` is.
    ui::SnackBarOptions options;
    options.backgroundColor = colour;
    if (screen)
        ui::showSnackBar(screen, message, options);
    if (!sheet)
        return;
    *busy = false;
    // The sheet must contain a SheetFrame, which is looked up among its children. On success the
    // button keeps its loading state, since the sheet is closing anyway.
    if (succeeded)
        sheet->findChild<SheetFrame *>()->close(true);
    else
        button->setLoading(false);
}

QWidget *quickAmountRow(const QStringList &labels, std::function<void(int index)> onPicked, const char *namePrefix,
                        QWidget *parent, int highlighted)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new ui::Chip(labels[i], row);
        // The chips act as plain buttons: a press types an amount and leaves no chip selected.
        chip->setCheckable(false);
        chip->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(namePrefix)).arg(i));
        // The default of -1 matches no index, so no chip is marked.
        if (i == highlighted) {
            const QColor green = paidGreen();
            chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; }")
                                    .arg(themeColors::css(themeColors::withAlpha(green, 0.12)), themeColors::css(green)));
        }
        // Each chip holds its own copy of `onPicked`, so the caller's function need not outlive
        // this call. What that function refers to must still live as long as the row.
        QObject::connect(chip, &QPushButton::clicked, row, [onPicked, i] { onPicked(i); });
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    return row;
}

// The customer's box at the top of the credit and payment sheets.
QWidget *sheetCustomerCard(const CustomerModel &customer, const QString &balanceLabel, const QColor &tint, QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("sheetCustomerCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names the card alone, so the labels inside it do not take on the tinted
    // background.
    card->setStyleSheet(QStringLiteral("QWidget#sheetCustomerCard { background: %1; border-radius: 12px; }")
                            .arg(themeColors::css(themeColors::withAlpha(tint, 0.08))));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto *avatar = new Avatar(22, card);
    avatar->set(ui::initialOf(customer.name()), Qt::white, tint);
    row->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = ui::textLabel(customer.name(), card);
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    name->setFont(bold);
    texts->addWidget(name);
    // A positive balance is money the customer owes and shows red; zero and a balance in the
    // customer's favour show green.
    const QColor balanceColour = customer.balance().isPositive() ? debtRed() : paidGreen();
    auto *balance = new QLabel(QStringLiteral("%1<b style=\"color:%2\">%3</b>")
                                   .arg(balanceLabel.toHtmlEscaped(), balanceColour.name(),
                                        Formatters::currencyExact(customer.balance()).toHtmlEscaped()),
                               card);
    balance->setObjectName(QStringLiteral("sheetCustomerBalance"));
    texts->addWidget(balance);
    row->addLayout(texts, 1);
    return card;
}

QCoro::Task<bool> confirmDialog(QWidget *context, QString objectName, QString title, QString text, QString cancelLabel,
                                QString confirmLabel)
{
    // Built without a parent and handed to showDialog below, which puts it into the dialog.
    auto *content = new QWidget;
    content->setObjectName(objectName);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *heading = ui::textLabel(title, content);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *body = ui::textLabel(text, content);
    body->setObjectName(objectName + QStringLiteral("Text"));
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(cancelLabel, content);
    cancel->setObjectName(objectName + QStringLiteral("Cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *confirm = new QPushButton(confirmLabel, content);
    confirm->setObjectName(objectName + QStringLiteral("Confirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; "
                                          "padding: 8px 18px; font-weight: 600; }").arg(themeColors::fillForWhite(debtRed()).name()));
    // The dialog is looked up on the click, because at this point the content is not inside one
    // yet.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->reject(); });
    QObject::connect(confirm, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->accept(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    ui::DialogOptions options;
    options.maxWidth = 440;
    const int answer = co_await ui::showDialog(context, content, options);
    // Every answer other than Accepted counts as no.
    co_return answer == ui::ModalDialog::Accepted;
}

QCoro::Task<bool> confirmCustomerDelete(QWidget *context, QString customerName)
{
    // Only asks; the deletion itself is left to the caller.
    QString name = QStringLiteral("deleteCustomerDialog");
    QString title = QStringLiteral("Delete Customer?");
    QString text = QStringLiteral("Are you sure you want to delete %1? This action cannot be undone and will remove all "
                                  "their transaction history.").arg(ui::isolated(customerName));
    QString cancel = QStringLiteral("CANCEL");
    QString confirm = QStringLiteral("DELETE");
    co_return co_await confirmDialog(context, std::move(name), std::move(title), std::move(text), std::move(cancel),
                                     std::move(confirm));
}

QToolButton *customerMenuButton(const QString &objectName, const QString &deleteActionName, std::function<void()> onDelete,
                                QWidget *parent)
{
    auto *more = new QToolButton(parent);
    more->setObjectName(objectName);
    more->setIcon(ui::Icons::icon(ui::Icon::moreVert, themeColors::onSurfaceVariant(parent)));
    // A press opens the menu at once, as the button has no action of its own.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    // The mark alone, as large as the icons beside it: no arrow of the menu squeezed in after it.
    more->setIconSize(QSize(22, 22));
    more->setFixedSize(32, 32);
    more->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; } QToolButton::menu-indicator { image: none; width: 0px; }"));
    // Parented to the button because QToolButton::setMenu does not take ownership.
    auto *menu = new QMenu(more);
    QAction *remove = menu->addAction(ui::Icons::icon(ui::Icon::deleteOutline, debtRed()), QStringLiteral("Delete Customer"));
    if (!deleteActionName.isEmpty())
        remove->setObjectName(deleteActionName);
    remove->setData(QStringLiteral("delete"));
    // With the button as context, the connection ends when the button is destroyed.
    QObject::connect(remove, &QAction::triggered, more, std::move(onDelete));
    more->setMenu(menu);
    return more;
}

std::optional<QString> signedInShopName(state::AppScope &scope)
{
    const auto &user = scope.get<CurrentUserProvider>().value();
    // A signed-in user always yields a value, even if the name in it is blank, so callers should
    // test for that separately.
    return user ? std::optional<QString>(user->shopName()) : std::nullopt;
}

namespace {
QCoro::Task<> dial(QPointer<QWidget> context, QUrl address, QString number)
{
    QUrl asked = address;
    // A copy is moved into the question, which keeps `address` intact for the opening. If either
    // step says no, the number is copied instead.
    if (co_await os::Desktop::canOpenUrl(std::move(asked)) && os::Desktop::openUrl(address))
        co_return;
    os::Desktop::setClipboardText(number);
    // The page may have closed during the wait; the number is on the clipboard even then, only the
    // message is left out.
    if (context)
        ui::showSnackBar(context, QStringLiteral("No app for phone calls on this computer. Number copied: ") + number);
}
} // namespace

void callCustomer(QWidget *context, const QString &phone)
{
    const QUrl address = PaymentLinkService::telUrl(phone);
    // The number passed on is the path of the tel address, so what gets copied is the number as
    // telUrl wrote it, not `phone` as it came in.
    async::fireAndForget(dial(context, address, address.path()), QStringLiteral("Call customer"));
}

void openSheet(QWidget *context, QWidget *content)
{
    ui::BottomSheetOptions options;
    // The sheet may use the full height because SheetFrame sets its own limit, and the ground is
    // transparent because SheetFrame paints the card itself.
    options.isScrollControlled = true;
    options.transparentBackground = true;
    ui::BottomSheet::open(context, content, options);
}

QLabel *noteBox(const char *objectName, QWidget *parent)
{
    auto *box = new QLabel(parent);
    box->setObjectName(QLatin1String(objectName));
    // Fixed as rich text, so the label does not have to guess from the content. Callers must
    // escape whatever they insert.
    box->setTextFormat(Qt::RichText);
    box->setContentsMargins(12, 10, 12, 10);
    ui::keepRoomWhenHidden(box);
    box->hide();
    return box;
}

void setNoteBox(QLabel *box, const QString &html, const QColor &ground, bool shown)
{
    // Set whether it shows or not: its room, kept while it is hidden, is that of its line.
    box->setText(html);
    // The style finds the box by its object name, so the name given in noteBox must be set and
    // usable as a style sheet id.
    box->setStyleSheet(QStringLiteral("QLabel#%1 { background: %2; border-radius: 10px; }")
                           .arg(box->objectName(), themeColors::css(themeColors::withAlpha(ground, 0.12))));
    box->setVisible(shown);
}

void armSheetButton(AppButton *button, bool ready, bool busy, std::function<void()> onPressed)
{
    // Typing during a write changes nothing on the button. After a failure it still has the
    // handler from before the write, until the next change of the text.
    if (busy)
        return;
    // An empty function is what stops the button from taking presses.
    button->setOnPressed(ready ? std::move(onPressed) : std::function<void()>());
}

bool amountEntered(QWidget *screen, Money typed)
{
    // Zero and negative amounts are both refused; the caller only has to return on false, as the
    // message is shown here.
    if (typed.isPositive())
        return true;
    ui::showSnackBar(screen, QStringLiteral("Please enter a valid amount"));
    return false;
}

} // namespace tolvex::khata
