/*
 * Builds the widgets that show sales figures and fills them from values handed in by the caller;
 * nothing here fetches data. Constructors lay out the labels once, and the setters can then be
 * called again and again. The cards, the summary block and the warning rewrite their existing
 * labels, while the product list throws its rows away and builds new ones. Text colours go through
 * one styling helper that picks a readable shade, percentages through one integer calculation, and
 * amounts in narrow places through a label that shrinks its font. Theme colours are read when a
 * style is applied and written into the style sheet as fixed values.
 */
#include "features/dashboard/widgets/dashboard_widgets.h"

#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"
#include "platform/ui/elided_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace dashboardwidgets {

// Base accents: icons and translucent tints use them as they are, while text passes through
// styleText, so its final shade can differ from these values. Red marks credit, expenses and a
// loss alike; green marks cash and a profit of zero or more.
const QColor kGreen(0x22, 0xC5, 0x5E);
const QColor kIndigo(0x63, 0x66, 0xF1);
const QColor kRed(0xEF, 0x44, 0x44);
const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kOrange(0xFF, 0x98, 0x00);

// Returns a fixed square of box pixels with the glyph centred in it, on a background of the same
// accent at a tenth of its opacity. The glyph is drawn for the parent's pixel ratio at this
// moment. The parent owns the label.
QLabel *iconBox(QWidget *parent, ui::Icon icon, const QColor &accent, int box, int glyph, bool flipped = false)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(box, box);
    label->setAlignment(Qt::AlignCenter);
    QPixmap pixmap = ui::Icons::pixmap(icon, accent, glyph, parent->devicePixelRatioF());
    if (flipped) // trending down: the trending-up arrow mirrored top to bottom
        pixmap = pixmap.transformed(QTransform().scale(1, -1));
    label->setPixmap(pixmap);
    label->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; border: none;")
                             .arg(themeColors::css(themeColors::withAlpha(accent, 0.1))));
    return label;
}

// A colour of its own is drawn in a shade of it that reads on the card, or on `tint` over it.
void styleText(QLabel *label, int pixelSize, bool bold, const QColor &colour = QColor(), const QColor &tint = QColor())
{
    // Starting from the label's own font keeps its family; just the size and weight change.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    // Three cases: an invalid colour stays invalid, so no colour is written and the label keeps
    // its inherited one; with a tint, the shade is chosen against that tint; otherwise it is
    // chosen against the label's surroundings.
    const QColor shade = !colour.isValid() ? colour
                         : tint.isValid()  ? themeColors::readableOnTint(label, colour, tint)
                                           : themeColors::readable(label, colour);
    // This replaces the label's whole style sheet, so a label styled here must not rely on rules
    // set on it earlier. It also makes repeated calls harmless, as when the profit changes colour.
    // The shade is written as plain red, green and blue, without alpha.
    label->setStyleSheet(shade.isValid() ? QStringLiteral("color: %1; border: none; background: transparent;").arg(shade.name())
                                         : QStringLiteral("border: none; background: transparent;"));
}

QString percent(Money part, Money total) { return QString::number(salesShare(part, total)) + QLatin1Char('%'); }

QFrame *line(QWidget *parent, bool vertical)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    frame->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::divider(parent))));
    return frame;
}

// The object name must be set before this call, because it is written into the selector; a name
// changed later would no longer match. Selecting by name keeps the border and background off the
// child widgets.
void cardStyle(QWidget *widget)
{
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                              .arg(widget->objectName(), themeColors::css(themeColors::card(widget)),
                                   themeColors::css(themeColors::divider(widget))));
}

} // namespace dashboardwidgets

using namespace dashboardwidgets;

int salesShare(Money part, Money total)
{
    // A percentage, not an amount: the ratio of the exact paise, to the nearest whole percent
    // (halves away from zero), in whole numbers.
    if (!total.isPositive())
        return 0;
    // Scaling before dividing keeps the fraction that integer division would drop. Twice the
    // scaled value plus the total has to fit in 64 bits.
    const qint64 scaled = part.paise() * 100;
    // Adding half the divisor before dividing does the rounding, and working on the magnitude
    // makes negative parts mirror positive ones. For 125 of 1000 paise, scaled is 12500 and (25000
    // + 1000) / 2000 gives 13, for an exact 12.5; -125 gives -13. Each share is rounded alone, so
    // three equal thirds show 33% each and add up to 99.
    const qint64 rounded = (2 * (scaled < 0 ? -scaled : scaled) + total.paise()) / (2 * total.paise());
    return static_cast<int>(scaled < 0 ? -rounded : rounded);
}

// Just 1 takes the singular, so 0 reads "0 products below threshold". The wording is fixed English
// and does not come from the localized texts.
QString lowStockText(int count)
{
    return QString::number(count) + QStringLiteral(" product") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" below threshold");
}

// ---- Fitted amount ----

FittedAmount::FittedAmount(int pixelSize, QWidget *parent) : QLabel(parent), m_pixelSize(pixelSize) {}

// Use this rather than setText: a new text does not by itself resize the label, so a longer amount
// would keep the old font size and could be cut until the next resize.
void FittedAmount::setAmount(const QString &text)
{
    setText(text);
    fit();
}

// A minimum width of 0 lets a layout squeeze the label below its text, which is what gives fit()
// something to do. The height stays that of the full size, so rows do not jump when the font
// shrinks.
QSize FittedAmount::minimumSizeHint() const { return QSize(0, fullSize().height()); }

QSize FittedAmount::sizeHint() const { return fullSize(); }

// Changing the font from inside a resize does not set off a layout loop, because both size hints
// are worked out from m_pixelSize and not from the shrunken font.
void FittedAmount::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

// The room the text takes at its full size, so that the layout never follows the shrinking.
QSize FittedAmount::fullSize() const
{
    QFont full = font();
    full.setPixelSize(m_pixelSize);
    const QFontMetrics metrics(full);
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(text()) + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

// Each run starts again from the full size, so the text grows back when the label widens. At full
// size 20, with text that first fits at 17, the loop steps 20, 19, 18, 17 and stops. At 8 it stops
// even if the text is still too wide.
void FittedAmount::fit()
{
    QFont fitted = font();
    fitted.setPixelSize(m_pixelSize);
    const int room = contentsRect().width();
    while (fitted.pixelSize() > 8 && QFontMetrics(fitted).horizontalAdvance(text()) > room)
        fitted.setPixelSize(fitted.pixelSize() - 1);
    // The font is set only when its size really changes, which spares needless font change events
    // and relayouts.
    if (fitted.pixelSize() != font().pixelSize())
        setFont(fitted);
}

// ---- Overview card ----

OverviewCard::OverviewCard(const QString &objectName, ui::Icon icon, const QColor &accent, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_accent(accent)
{
    // The name comes first because cardStyle reads it for its selector.
    setObjectName(objectName);
    cardStyle(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);
    m_iconBox = iconBox(this, icon, accent, 36, 20);
    layout->addWidget(m_iconBox);
    m_value = new FittedAmount(20, this);
    m_value->setObjectName(QStringLiteral("cardValue"));
    // The size here has to match the one given to FittedAmount, since fit() resets the font to
    // that size and keeps only the family and weight set here.
    styleText(m_value, 20, true);
    layout->addWidget(m_value);
    m_second = new QLabel(this);
    m_second->setObjectName(QStringLiteral("cardShare"));
    layout->addWidget(m_second);
    // Stored as a plain QLabel pointer, but it must remain an ElidedLabel: set() casts it back
    // without a check.
    m_label = new ui::ElidedLabel(QString(), this);
    m_label->setObjectName(QStringLiteral("cardLabel"));
    styleText(m_label, 12, false, themeColors::muted(this));
    layout->addWidget(m_label);
    layout->addStretch(1);
    // Needed at the end of construction: the second line gets its font and colour nowhere else,
    // and both it and the icon box must exist by now.
    setAccent(accent);
}

// Redraws everything that carries the accent: the glyph, its tinted box and the second line. The
// value and the label keep their colours. It can be called at any time after construction, for
// instance when a figure changes sign.
void OverviewCard::setAccent(const QColor &accent)
{
    m_accent = accent;
    const QPixmap pixmap = ui::Icons::pixmap(m_icon, accent, 20, devicePixelRatioF());
    m_iconBox->setPixmap(pixmap);
    m_iconBox->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; border: none;")
                                 .arg(themeColors::css(themeColors::withAlpha(accent, 0.1))));
    styleText(m_second, 12, true, accent);
}

void OverviewCard::set(const QString &label, const QString &value, const QString &secondLine)
{
    static_cast<ui::ElidedLabel *>(m_label)->setFullText(label);
    m_value->setAmount(value);
    // The amount may have shrunk to a very small font, so hovering shows it at a normal size.
    m_value->setToolTip(value);
    m_second->setText(secondLine);
    // Hiding the empty line makes the layout close the gap, so the label moves up directly under
    // the value.
    m_second->setVisible(!secondLine.isEmpty());
}

QString OverviewCard::valueText() const { return m_value->text(); }
QString OverviewCard::secondLineText() const { return m_second->text(); }

// ---- Phone summary block ----

MobileStatsContainer::MobileStatsContainer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mobileStats"));
    cardStyle(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->addWidget(iconBox(this, ui::Icon::rupee, kBlue, 40, 22));
    auto *totals = new QVBoxLayout;
    totals->setSpacing(2);
    m_totalLabel = new QLabel(this);
    styleText(m_totalLabel, 12, false, themeColors::muted(this));
    // Unlike the amounts below, the total is an ordinary label and does not shrink; it takes the
    // row's spare width, while the pill keeps its own.
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("mobileTotal"));
    styleText(m_total, 24, true);
    totals->addWidget(m_totalLabel);
    totals->addWidget(m_total);
    top->addLayout(totals, 1);
    auto *pill = new QWidget(this);
    pill->setObjectName(QStringLiteral("mobileBillPill"));
    pill->setAttribute(Qt::WA_StyledBackground);
    pill->setStyleSheet(QStringLiteral("QWidget#mobileBillPill { background: %1; border-radius: 12px; }")
                            .arg(themeColors::css(themeColors::withAlpha(kOrange, 0.12))));
    auto *pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(8, 4, 10, 4);
    pillRow->setSpacing(4);
    auto *receipt = new QLabel(pill);
    receipt->setPixmap(ui::Icons::pixmap(ui::Icon::receipt, kOrange, 14, devicePixelRatioF()));
    pillRow->addWidget(receipt);
    m_count = new QLabel(pill);
    m_count->setObjectName(QStringLiteral("mobileBillCount"));
    // The pill's tint is passed along so that the number's shade is chosen against the orange it
    // actually sits on. Both alpha values, here and in the pill's style, should stay equal.
    styleText(m_count, 13, true, kOrange, themeColors::withAlpha(kOrange, 0.12));
    pillRow->addWidget(m_count);
    top->addWidget(pill, 0, Qt::AlignTop);
    layout->addLayout(top);
    layout->addWidget(line(this, false));

    auto *methods = new QHBoxLayout;
    // The names given here are the keys by which set() finds the items again, as no pointers to
    // them are kept. Equal stretch gives the three methods equal widths, whatever their amounts.
    methods->addWidget(compactItem("mobileCash", ui::Icon::payments, kGreen), 1);
    methods->addWidget(line(this, true));
    methods->addWidget(compactItem("mobileUpi", ui::Icon::qrCode, kIndigo), 1);
    methods->addWidget(line(this, true));
    methods->addWidget(compactItem("mobileCredit", ui::Icon::wallet, kRed), 1);
    layout->addLayout(methods);
    layout->addWidget(line(this, false));

    auto *bottom = new QHBoxLayout;
    auto *expenses = new QHBoxLayout;
    expenses->addWidget(iconBox(this, ui::Icon::shoppingCart, kRed, 28, 16));
    auto *expenseText = new QVBoxLayout;
    auto *expenseLabel = new QLabel(QStringLiteral("Expenses"), this);
    styleText(expenseLabel, 11, false, themeColors::muted(this));
    m_expenses = new QLabel(this);
    m_expenses->setObjectName(QStringLiteral("mobileExpenses"));
    styleText(m_expenses, 15, true, kRed);
    expenseText->addWidget(expenseLabel);
    expenseText->addWidget(m_expenses);
    expenses->addLayout(expenseText, 1);
    bottom->addLayout(expenses, 1);
    auto *profit = new QHBoxLayout;
    m_profitIcon = new QLabel(this);
    m_profitIcon->setObjectName(QStringLiteral("mobileProfitIcon"));
    m_profitIcon->setFixedSize(28, 28);
    m_profitIcon->setAlignment(Qt::AlignCenter);
    profit->addWidget(m_profitIcon);
    auto *profitText = new QVBoxLayout;
    auto *profitLabel = new QLabel(QStringLiteral("Profit"), this);
    styleText(profitLabel, 11, false, themeColors::muted(this));
    // The profit's font and colour are left to set(), because they depend on the sign; until then
    // the label is empty and unstyled.
    m_profit = new QLabel(this);
    m_profit->setObjectName(QStringLiteral("mobileProfit"));
    profitText->addWidget(profitLabel);
    profitText->addWidget(m_profit);
    profit->addLayout(profitText, 1);
    bottom->addLayout(profit, 1);
    layout->addLayout(bottom);
}

// Builds one payment method as a column: glyph and label centred between two stretches, then the
// amount, then its share. The inner names "label", "amount" and "share" repeat in each item, so
// they are unique only within one.
QWidget *MobileStatsContainer::compactItem(const char *name, ui::Icon icon, const QColor &accent)
{
    auto *item = new QWidget(this);
    item->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(item);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(2);
    auto *head = new QHBoxLayout;
    head->addStretch(1);
    auto *glyph = new QLabel(item);
    glyph->setPixmap(ui::Icons::pixmap(icon, accent, 14, devicePixelRatioF()));
    head->addWidget(glyph);
    auto *label = new QLabel(item);
    label->setObjectName(QStringLiteral("label"));
    styleText(label, 11, false, themeColors::muted(this));
    head->addWidget(label);
    head->addStretch(1);
    layout->addLayout(head);
    auto *amount = new FittedAmount(14, item);
    amount->setObjectName(QStringLiteral("amount"));
    amount->setAlignment(Qt::AlignCenter);
    styleText(amount, 14, true);
    layout->addWidget(amount);
    auto *share = new QLabel(item);
    share->setObjectName(QStringLiteral("share"));
    share->setAlignment(Qt::AlignCenter);
    styleText(share, 11, true, accent);
    layout->addWidget(share);
    return item;
}

// Finds the item first and searches for the inner labels inside it, since searching the whole
// container would hit the first item's labels for all three methods. The name must be one passed
// to compactItem; the lookup results are used without a null check.
void MobileStatsContainer::setCompact(const char *name, const QString &label, Money amount, Money total)
{
    auto *item = findChild<QWidget *>(QLatin1String(name));
    item->findChild<QLabel *>(QStringLiteral("label"))->setText(label);
    item->findChild<FittedAmount *>(QStringLiteral("amount"))->setAmount(Formatters::currencyExact(amount));
    item->findChild<QLabel *>(QStringLiteral("share"))->setText(percent(amount, total));
}

// Fills the whole block from one summary, so its figures belong together. The three shares are
// taken against total sales, and all read 0% when that total is zero.
void MobileStatsContainer::set(const SalesSummary &summary, const AppLocalizations &texts)
{
    m_totalLabel->setText(texts.totalSales());
    m_total->setText(Formatters::currencyExact(summary.totalSales));
    m_count->setText(QString::number(summary.billCount));
    setCompact("mobileCash", texts.cash(), summary.cashSales, summary.totalSales);
    setCompact("mobileUpi", texts.upi(), summary.upiSales, summary.totalSales);
    setCompact("mobileCredit", texts.udhar(), summary.udharSales, summary.totalSales);
    m_expenses->setText(Formatters::currencyExact(summary.totalExpenses));
    // Profit here is simply sales less expenses. Sales of 1000 and expenses of 1200 give -200,
    // shown in red with a downward arrow; exactly 0 counts as a profit and is green with an upward
    // one.
    const Money profit = summary.totalSales - summary.totalExpenses;
    const QColor colour = !profit.isNegative() ? kGreen : kRed;
    m_profit->setText(Formatters::currencyExact(profit));
    styleText(m_profit, 15, true, colour);
    QPixmap arrow = ui::Icons::pixmap(ui::Icon::trendingUp, colour, 16, devicePixelRatioF());
    if (profit.isNegative())
        arrow = arrow.transformed(QTransform().scale(1, -1));
    m_profitIcon->setPixmap(arrow);
    // Keeps the arrow's direction readable on the widget, since the pixmap itself does not tell
    // which way it was drawn.
    m_profitIcon->setProperty("trendingDown", profit.isNegative());
    m_profitIcon->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                                    .arg(themeColors::css(themeColors::withAlpha(colour, 0.1))));
}

// ---- Low stock ----

LowStockWarning::LowStockWarning(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lowStockWarning"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#lowStockWarning { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(themeColors::css(themeColors::withAlpha(kOrange, 0.1)), themeColors::css(themeColors::withAlpha(kOrange, 0.4))));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    auto *icon = new QLabel(this);
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::warning, kOrange, 24, devicePixelRatioF()));
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Low Stock Alert"), this);
    // Orange is darkened before the readable shade is chosen against the box's own tint; the title
    // is darkened less than the line below it.
    styleText(title, 14, true, kOrange.darker(130), themeColors::withAlpha(kOrange, 0.1));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lowStockText"));
    styleText(m_text, 12, false, kOrange.darker(150), themeColors::withAlpha(kOrange, 0.1));
    texts->addWidget(title);
    texts->addWidget(m_text);
    layout->addLayout(texts, 1);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("lowStockBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    // The minimum width keeps a one-digit badge from becoming narrower than its rounded shape.
    m_badge->setMinimumWidth(28);
    m_badge->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 12px; padding: 3px 9px; font-weight: 700;")
                               .arg(themeColors::fillForWhite(kOrange).name()));
    layout->addWidget(m_badge);
    // Hidden explicitly, so showing the parent does not bring up an empty warning before the first
    // setCount.
    hide();
}

// Visibility follows the count on each call: 3 shows the box, and a later 0 hides it again. The
// texts are updated even when it is hidden.
void LowStockWarning::setCount(int count)
{
    m_text->setText(lowStockText(count));
    m_badge->setText(QString::number(count));
    setVisible(count > 0);
}

QString LowStockWarning::text() const { return m_text->text(); }

// ---- Top products ----

TopProductsList::TopProductsList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("topProductsList"));
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
}

// Takes items from the front until the layout is empty and takeAt returns null. The layout gives
// up ownership of what it hands out, so both the widget and its item are deleted here; for the
// closing stretch the widget is null, and deleting null does nothing. Widgets go at once rather
// than later, so rowTexts never finds old rows. This suffices because only widgets and a stretch
// are added directly to this layout.
void TopProductsList::clearRows()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Like the other show methods, it clears first, so loading, error and product rows never stand
// together.
void TopProductsList::showLoading()
{
    clearRows();
    m_rows->addWidget(new LoadingIndicator(this), 1);
}

void TopProductsList::showError()
{
    clearRows();
    auto *error = new QLabel(QStringLiteral("Error"), this);
    error->setObjectName(QStringLiteral("topProductsError"));
    error->setAlignment(Qt::AlignCenter);
    m_rows->addWidget(error, 1);
}

// Products are shown in the order given and ranked by position; nothing is sorted here, so the
// caller must pass the best seller first. The wide flag affects only the size of the rank badge.
void TopProductsList::showProducts(const std::vector<ProductSale> &products, const AppLocalizations &texts, bool wide)
{
    clearRows();
    if (products.empty()) {
        auto *empty = new QLabel(texts.noSalesData(), this);
        empty->setObjectName(QStringLiteral("topProductsEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        styleText(empty, 13, false, themeColors::muted(this));
        m_rows->addWidget(empty, 1);
        return;
    }
    const int badge = wide ? 36 : 30;
    // Fewer than five products give fewer rows, with no placeholders. Three products make three
    // rows with two lines between them, since a line precedes each row but the first.
    const std::size_t shown = std::min<std::size_t>(5, products.size());
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            m_rows->addWidget(line(this, false));
        const ProductSale &sale = products[i];
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("topProductRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        auto *rank = new QLabel(QStringLiteral("#%1").arg(i + 1), row);
        rank->setObjectName(QStringLiteral("rank"));
        rank->setFixedSize(badge, badge);
        rank->setAlignment(Qt::AlignCenter);
        rank->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; font-weight: 700;")
                                .arg(themeColors::css(themeColors::withAlpha(AppColors::primary, 0.1)),
                                     themeColors::readableOnTint(this, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.1)).name()));
        layout->addWidget(rank);
        auto *texts_ = new QVBoxLayout;
        texts_->setSpacing(1);
        // Names of one brand differ in a word or at their end ("… Toor Dal 1kg pk", "… Moong Dal
        // 1kg pk"): up to three lines hold them whole even in a tablet's narrow card; a longer
        // one is cut in its middle, its size kept, and shows whole on hover.
        auto *name = new ui::ElidedLabel(sale.name, row);
        name->setObjectName(QStringLiteral("name"));
        name->setMaximumLines(3);
        name->setElideMode(Qt::ElideMiddle);
        styleText(name, 13, true);
        auto *units = new QLabel(texts.unitsSold(sale.quantity), row);
        units->setObjectName(QStringLiteral("units"));
        styleText(units, 11, false, themeColors::muted(this));
        texts_->addWidget(name);
        texts_->addWidget(units);
        layout->addLayout(texts_, 1);
        auto *revenue = new FittedAmount(13, row);
        revenue->setObjectName(QStringLiteral("revenue"));
        styleText(revenue, 13, true);
        // The amount is set after styling because fit() measures with the label's current font,
        // and bold digits are wider. The name takes the spare width, while the revenue can shrink
        // when the row is narrow.
        revenue->setAmount(Formatters::currencyExact(sale.revenue));
        layout->addWidget(revenue);
        m_rows->addWidget(row);
    }
    // Takes up the height left over, so a short list stays packed at the top instead of spreading
    // out.
    m_rows->addStretch(1);
}

// Reads the rows back from the widgets themselves. Children come in the order they were created,
// which is rank order, and the list is empty while loading, after an error or without sales. The
// name is read as its full text, so a name cut on screen is still returned whole.
QStringList TopProductsList::rowTexts() const
{
    QStringList rows;
    for (QWidget *row : findChildren<QWidget *>(QStringLiteral("topProductRow"), Qt::FindDirectChildrenOnly)) {
        rows << QStringLiteral("%1 %2|%3|%4")
                    .arg(row->findChild<QLabel *>(QStringLiteral("rank"))->text(),
                         row->findChild<ui::ElidedLabel *>(QStringLiteral("name"))->fullText(),
                         row->findChild<QLabel *>(QStringLiteral("units"))->text(),
                         row->findChild<QLabel *>(QStringLiteral("revenue"))->text());
    }
    return rows;
}

} // namespace tolvex
