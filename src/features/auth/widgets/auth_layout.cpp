/*
 * Builds the two-part sign-in screen, a gradient brand panel beside a form panel that holds the
 * caller's widget, and fits it to phone, tablet and wide windows. The constructor creates all the
 * widgets for both arrangements once; afterwards applyWidth only shows, hides and resizes them. It
 * runs at the end of construction and again on each resize and show, and returns early while the
 * width is the same. Title, subtitle and back button therefore exist twice, once above the
 * scrolling area for phones and once inside the form's column for wider windows. The form panel
 * carries its own style sheet and palette, built by the helpers at the top.
 */
#include "features/auth/widgets/auth_layout.h"

#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/theme/responsive_helper.h"
#include "features/auth/widgets/auth_form.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "models/theme_settings_model.h"
#include "platform/state/app_scope.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QString kProductName = QStringLiteral("Tolvex");

// The brand panel's diagonal gradient, top-left to bottom-right.
class GradientPanel : public QWidget {
public:
    // The stops are spread evenly along the diagonal when painting, so their order in the list is
    // their order from corner to corner.
    GradientPanel(QList<QColor> stops, QWidget *parent) : QWidget(parent), m_stops(std::move(stops)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        // Positions run from 0 to 1: three stops land at 0/2 = 0, 1/2 = 0.5 and 2/2 = 1. A single
        // stop is put at 0 because the division would otherwise be 0 by 0.
        for (int i = 0; i < m_stops.size(); ++i)
            gradient.setColorAt(m_stops.size() == 1 ? 0.0 : qreal(i) / (m_stops.size() - 1), m_stops[i]);
        painter.fillRect(rect(), gradient);
    }

private:
    QList<QColor> m_stops;
};

// Builds a label for the brand panel. The size and weight go in through the font and only the
// colours through the style sheet, which lets applyWidth change the headline's size later with
// setFont alone.
QLabel *whiteLabel(const QString &text, int pixelSize, int weight, qreal opacity, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    // The opacity is written with two decimals (0.85 becomes "0.85"). QString::number ignores the
    // user's locale, so the separator stays a point, as style sheets require.
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1); background: transparent;")
                             .arg(QString::number(opacity, 'f', 2)));
    return label;
}

// One row of the brand panel's feature list: a 40 pixel tile with a 20 pixel white icon, then the
// text, which takes the rest of the width and wraps. The icon is drawn for the pixel ratio that
// the item has when it is created.
QWidget *featureItem(ui::Icon icon, const QString &text, QWidget *parent)
{
    auto *item = new QWidget(parent);
    item->setObjectName(QStringLiteral("authFeatureItem"));
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto *tile = new QLabel(item);
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.2); border-radius: 10px;"));
    tile->setPixmap(ui::Icons::pixmap(icon, Qt::white, 20, item->devicePixelRatioF()));
    row->addWidget(tile);
    auto *label = whiteLabel(text, 16, QFont::Medium, 0.95, item);
    row->addWidget(label, 1);
    return item;
}

// The application's light theme (the user's colour and text size), whatever mode it runs in.
AppThemeData lightTheme()
{
    // Without a current scope, or when the scope holds no AppThemeProvider, the theme is built
    // from default settings, so the form can also be created outside a running application scope.
    if (auto *scope = state::AppScope::current()) {
        if (auto *provider = scope->find<AppThemeProvider>())
            return provider->value();
    }
    ThemeSettingsModel settings;
    AppThemeData theme = AppTheme::build(settings, Brightness::light);
    return theme;
}

// Returns the theme's sheet with the form's own rules after it. Where two rules are equally
// specific the later one wins, so the order matters: appended rules override the theme's, and
// among them the error frame overrides the focus frame.
QString lightFormSheet(const AppThemeData &theme)
{
    // Links in the brand's green, darkened until they read on the form's grey panel.
    const QString primary = readableShade(AppColors::primary, authColors::panel).name();
    const QString error = readableShade(authColors::error, authColors::panel).name();
    QString sheet = theme.styleSheet;
    // Border and padding of a field add up to 17 pixels in each state (1 + 16 at rest and on
    // error, 2 + 15 with focus), so the text does not shift sideways when the focus border gets
    // thicker. The arg call applies to this literal only, so percent signs in the theme's sheet
    // are left alone.
    sheet += QStringLiteral(
                 "#authFormPanel { background-color: #F8FAFC; }"
                 "#authFormPanel[narrow=\"true\"] { background-color: #FFFFFF; }"
                 "*[inputFrame=\"true\"] { background-color: #FFFFFF; border: 1px solid #E2E8F0;"
                 " border-radius: 12px; padding: 0px 16px; }"
                 "*[inputFrame=\"true\"][focused=\"true\"] { border: 2px solid %1; padding: 0px 15px; }"
                 "*[inputFrame=\"true\"][error=\"true\"] { border: 1px solid #EF4444; padding: 0px 16px; }"
                 "QLineEdit[decorated=\"true\"], QLineEdit[decorated=\"true\"]:focus { color: #1E293B; }"
                 "QLabel[fieldLabel=\"true\"], QLabel[inputAffix=\"true\"] { color: #64748B; }"
                 "QLabel[error=\"true\"] { color: %2; }"
                 "QLabel { color: #1E293B; }"
                 "QPushButton[variant=\"outlined\"] { background-color: #FFFFFF; color: #1E293B;"
                 " border: 1px solid #E2E8F0; border-radius: 12px; }"
                 "QPushButton[variant=\"outlined\"]:hover { background-color: #F1F5F9; }"
                 "QPushButton[variant=\"outlined\"]:disabled { background-color: #FFFFFF; color: rgba(30, 41, 59, 0.38); }"
                 "QPushButton[variant=\"text\"] { color: %1; font-weight: 600; }"
                 "QPushButton[variant=\"text\"]:disabled { color: rgba(30, 41, 59, 0.38); }"
                 "QPushButton { border-radius: 12px; }")
                 .arg(primary, error);
    return sheet;
}

// Gives the form panel the fixed form colours for what is drawn from the palette rather than the
// style sheet. The disabled group is not in the loop and keeps the theme's colours.
QPalette lightFormPalette(const AppThemeData &theme)
{
    QPalette palette = theme.palette;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, authColors::panel);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::WindowText, authColors::text);
        palette.setColor(group, QPalette::Text, authColors::text);
        palette.setColor(group, QPalette::ButtonText, authColors::text);
        palette.setColor(group, QPalette::PlaceholderText, authColors::hint);
        palette.setColor(group, QPalette::Highlight, AppColors::primary);
    }
    return palette;
}

// Makes the style evaluate the widget's rules again. Qt does not do this by itself when a property
// used in a selector changes, as "narrow" does in applyWidth.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// `child` must not be null: buildFormPanel reparents it into the form's column, which then owns
// it. Both panels have to be built before applyWidth, which touches widgets of each.
AuthLayout::AuthLayout(QWidget *child, Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_child(child)
{
    setObjectName(QStringLiteral("authLayout"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildBrandPanel();
    buildFormPanel();
    // The brand panel goes in first and the form second; applyWidth sets the stretches by these
    // positions, 0 and 1.
    row->addWidget(m_brand, 45);
    row->addWidget(m_form, 55);
    applyWidth(ResponsiveHelper::screenWidth(this));
}

void AuthLayout::buildBrandPanel()
{
    const bool admin = m_options.adminMode;
    const QList<QColor> stops = admin ? QList<QColor>{QColor(0x7C, 0x3A, 0xED), QColor(0x6D, 0x28, 0xD9), QColor(0x5B, 0x21, 0xB6)}
                                      : QList<QColor>{AppColors::primaryDark, QColor(0x04, 0x78, 0x57), QColor(0x06, 0x5F, 0x46)};
    m_brand = new GradientPanel(stops, this);
    m_brand->setObjectName(QStringLiteral("authBrandPanel"));
    // Ignoring the width hint leaves the split to the stretch factors alone. At 45 to 55, a row of
    // 1000 pixels gives the brand panel 450 and the form 550, however long their texts are. The
    // form panel is set up the same way.
    m_brand->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *outer = new QVBoxLayout(m_brand);
    outer->setContentsMargins(0, 0, 0, 0);
    // The content scrolls when the window is too low for it. The scroll area and the content are
    // made transparent because they would otherwise cover the gradient that the panel paints
    // behind them.
    auto *scroll = new QScrollArea(m_brand);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("authBrandContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(0);

    auto *name = new ui::ElidedLabel(kProductName, content);
    name->setObjectName(QStringLiteral("authBrandName"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(28);
    nameFont.setWeight(QFont::Bold);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: #FFFFFF; background: transparent;"));
    column->addWidget(name);
    // This stretch and the equal one after the features centre the headline block in the space
    // left below the product name.
    column->addStretch(1);

    m_headline = whiteLabel(admin ? QStringLiteral("Admin Portal") : QStringLiteral("Welcome Back!"), 40, QFont::Bold, 1.0, content);
    m_headline->setObjectName(QStringLiteral("authBrandHeadline"));
    column->addWidget(m_headline);
    column->addSpacing(16);
    const QString tagline = admin ? QStringLiteral("Manage shops, users, errors and support in one place")
                                  : QStringLiteral("भारत का सबसे आसान बिलिंग ऐप\nSimplest billing app for Indian businesses");
    auto *taglineLabel = whiteLabel(tagline, 17, QFont::Normal, 0.85, content);
    taglineLabel->setObjectName(QStringLiteral("authBrandTagline"));
    column->addWidget(taglineLabel);
    column->addSpacing(40);

    struct Feature {
        ui::Icon icon;
        QString text;
    };
    const QList<Feature> features = admin
        ? QList<Feature>{{ui::Icon::bolt, QStringLiteral("Real-time Analytics")},
                         {ui::Icon::cloudSync, QStringLiteral("User Management")},
                         {ui::Icon::shield, QStringLiteral("Secure Access")}}
        : QList<Feature>{{ui::Icon::bolt, QStringLiteral("Lightning Fast Billing")},
                         {ui::Icon::cloudSync, QStringLiteral("Cloud Sync & Backup")},
                         {ui::Icon::receipt, QStringLiteral("GST Ready Invoices")}};
    for (int i = 0; i < features.size(); ++i) {
        if (i > 0)
            column->addSpacing(16);
        column->addWidget(featureItem(features[i].icon, features[i].text, content));
    }
    column->addStretch(1);
    // The content has no parent until here, where the scroll area takes ownership. It is handed
    // over last, with its layout already in place, as QScrollArea expects.
    scroll->setWidget(content);
}

// Builds both arrangements of the form side: the phone's top row and header, which stay put above
// the scroll area, and the column inside it with the back button, title, subtitle and the caller's
// widget. Nothing is hidden here; applyWidth chooses what shows.
void AuthLayout::buildFormPanel()
{
    const AppThemeData theme = lightTheme();
    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("authFormPanel"));
    m_form->setAttribute(Qt::WA_StyledBackground);
    m_form->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_form->setPalette(lightFormPalette(theme));
    m_form->setAutoFillBackground(true);
    m_form->setStyleSheet(lightFormSheet(theme));
    auto *panel = new QVBoxLayout(m_form);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);

    // Narrow layout: back arrow, then the centred header above the scrolling form.
    m_narrowTop = new QWidget(m_form);
    m_narrowTop->setObjectName(QStringLiteral("authNarrowTop"));
    auto *top = new QHBoxLayout(m_narrowTop);
    top->setContentsMargins(8, 8, 8, 0);
    // Both back buttons are created only when a callback was given at construction, so code that
    // uses them has to allow for their absence, as applyWidth does.
    if (m_options.onBack) {
        auto *back = new QToolButton(m_narrowTop);
        back->setObjectName(QStringLiteral("authBackIconButton"));
        back->setIcon(ui::Icons::icon(ui::Icon::arrowBack, authColors::text));
        back->setIconSize(QSize(24, 24));
        back->setAutoRaise(true);
        back->setCursor(Qt::PointingHandCursor);
        back->setToolTip(QStringLiteral("Back"));
        back->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 8px; border-radius: 20px; }"
                                           "QToolButton:hover { background-color: #F1F5F9; }"));
        // The callback is read from m_options at the moment of the press rather than copied into
        // the connection.
        connect(back, &QToolButton::clicked, this, [this] {
            if (m_options.onBack)
                m_options.onBack();
        });
        top->addWidget(back);
        m_narrowBack = back;
    }
    top->addStretch(1);
    panel->addWidget(m_narrowTop);

    m_narrowHeader = new QWidget(m_form);
    m_narrowHeader->setObjectName(QStringLiteral("authNarrowHeader"));
    auto *header = new QVBoxLayout(m_narrowHeader);
    header->setContentsMargins(24, 8, 24, 16);
    header->setSpacing(6);
    auto *name = new QLabel(kProductName, m_narrowHeader);
    name->setObjectName(QStringLiteral("authNarrowProductName"));
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 32px; font-weight: 700; background: transparent;")
                            .arg(readableShade(AppColors::primary, Qt::white).name()));
    header->addWidget(name);
    m_narrowTitle = new QLabel(m_options.title, m_narrowHeader);
    m_narrowTitle->setObjectName(QStringLiteral("authNarrowTitle"));
    m_narrowTitle->setAlignment(Qt::AlignCenter);
    m_narrowTitle->setWordWrap(true);
    m_narrowTitle->setStyleSheet(QStringLiteral("color: #64748B; font-size: 20px; font-weight: 600; background: transparent;"));
    header->addWidget(m_narrowTitle);
    m_narrowSubtitle = new QLabel(m_options.subtitle, m_narrowHeader);
    m_narrowSubtitle->setObjectName(QStringLiteral("authNarrowSubtitle"));
    m_narrowSubtitle->setAlignment(Qt::AlignCenter);
    m_narrowSubtitle->setWordWrap(true);
    m_narrowSubtitle->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; background: transparent;").arg(authColors::muted.name()));
    header->addWidget(m_narrowSubtitle);
    panel->addWidget(m_narrowHeader);

    m_scroll = new QScrollArea(m_form);
    m_scroll->setObjectName(QStringLiteral("authFormScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel->addWidget(m_scroll, 1);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("authFormContent"));
    auto *vertical = new QVBoxLayout(content);
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->setSpacing(0);
    vertical->addStretch(1);
    // The side stretches of 1 against the column's 100 give the column nearly all the width until
    // it reaches the maximum set in applyWidth; beyond that they share the rest equally and keep
    // it centred.
    auto *centre = new QHBoxLayout();
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    m_column = new QWidget(content);
    m_column->setObjectName(QStringLiteral("authFormColumn"));
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setSpacing(0);

    if (m_options.onBack) {
        auto *back = new QPushButton(ui::Icons::icon(ui::Icon::arrowBack, readableShade(AppColors::primary, authColors::panel)), QStringLiteral("Back"), m_column);
        back->setObjectName(QStringLiteral("authBackButton"));
        back->setProperty("variant", QStringLiteral("text"));
        back->setCursor(Qt::PointingHandCursor);
        back->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(back, &QPushButton::clicked, this, [this] {
            if (m_options.onBack)
                m_options.onBack();
        });
        // Replaces the green text and icon set above with the violet of the admin mode.
        if (m_options.adminMode)
            setTextButtonAccent(back, authColors::adminPurple, ui::Icon::arrowBack);
        m_columnLayout->addWidget(back, 0, Qt::AlignLeft);
        // applyWidth finds the spacings of this column by position and by the item that follows
        // them, and sets their sizes again. A row or spacing added or moved here needs a matching
        // change there.
        m_columnLayout->addSpacing(16);
        m_wideBack = back;
    }
    m_wideTitle = new QLabel(m_options.title, m_column);
    m_wideTitle->setObjectName(QStringLiteral("authTitle"));
    m_wideTitle->setWordWrap(true);
    m_wideTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 30px; font-weight: 700; background: transparent;")
                                   .arg(readableShade(m_options.adminMode ? authColors::adminPurple : AppColors::primary, Qt::white).name()));
    m_columnLayout->addWidget(m_wideTitle);
    m_columnLayout->addSpacing(8);
    m_wideSubtitle = new QLabel(m_options.subtitle, m_column);
    m_wideSubtitle->setObjectName(QStringLiteral("authSubtitle"));
    m_wideSubtitle->setWordWrap(true);
    m_wideSubtitle->setStyleSheet(QStringLiteral("color: #64748B; font-size: 15px; background: transparent;"));
    m_columnLayout->addWidget(m_wideSubtitle);
    m_columnLayout->addSpacing(32);
    // From here on the column owns the caller's widget and deletes it along with itself.
    m_child->setParent(m_column);
    m_columnLayout->addWidget(m_child);
    centre->addWidget(m_column, 100);
    centre->addStretch(1);
    vertical->addLayout(centre);
    vertical->addStretch(1);
    m_scroll->setWidget(content);
}

// Writes to both title labels, the hidden one included, so that a later change of arrangement
// shows the current text without copying anything.
void AuthLayout::setTitle(const QString &title)
{
    m_options.title = title;
    m_narrowTitle->setText(title);
    m_wideTitle->setText(title);
}

void AuthLayout::setSubtitle(const QString &subtitle)
{
    m_options.subtitle = subtitle;
    m_narrowSubtitle->setText(subtitle);
    m_wideSubtitle->setText(subtitle);
}

// The back button of the arrangement applied last, so the answer can change after a resize.
QAbstractButton *AuthLayout::backButton() const { return m_narrow ? m_narrowBack : m_wideBack; }

void AuthLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth(ResponsiveHelper::screenWidth(this));
}

// A widget can be shown without a resize event, so the width is checked here as well; if it has
// not changed, applyWidth returns at once.
void AuthLayout::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyWidth(ResponsiveHelper::screenWidth(this));
}

// Switches between the arrangements by the device type of `width`: a phone gets the form alone
// with the header above it, a tablet a 40 to 60 split with a smaller headline, anything wider 45
// to 55.
void AuthLayout::applyWidth(int width)
{
    if (width == m_appliedWidth)
        return;
    // Must be worked out before m_appliedWidth is overwritten, since it compares the old width
    // with the new. A negative old width means that nothing has been applied yet and counts as a
    // change.
    const bool buttonHeightChanged = m_appliedWidth < 0
        || ResponsiveHelper::buttonHeight(width) != ResponsiveHelper::buttonHeight(m_appliedWidth);
    // Stored before any widget is touched, so a resize event that the changes below set off with
    // the same width ends at the check above.
    m_appliedWidth = width;
    const DeviceType device = ResponsiveHelper::getDeviceType(width);
    const bool narrow = device == DeviceType::mobile;
    const bool tablet = device == DeviceType::tablet;
    m_narrow = narrow;

    m_brand->setVisible(!narrow);
    if (auto *row = qobject_cast<QHBoxLayout *>(layout())) {
        row->setStretch(0, tablet ? 40 : 45);
        row->setStretch(1, tablet ? 60 : 55);
    }
    QFont headline = m_headline->font();
    headline.setPixelSize(tablet ? 30 : 40);
    m_headline->setFont(headline);

    // The top row holds nothing but the back button, so without one it stays hidden on a phone too
    // and leaves no empty strip.
    m_narrowTop->setVisible(narrow && m_narrowBack);
    m_narrowHeader->setVisible(narrow);
    if (m_wideBack)
        m_wideBack->setVisible(!narrow);
    m_wideTitle->setVisible(!narrow);
    m_wideSubtitle->setVisible(!narrow);
    // The title block's spacings sit right after the labels; on a phone the header above
    // replaces them.
    for (int i = 0; i < m_columnLayout->count(); ++i) {
        if (auto *spacer = m_columnLayout->itemAt(i)->spacerItem()) {
            // The spacing just before the caller's widget is told apart by its neighbour, because
            // its index depends on the back button: 5 with it, 3 without. itemAt gives null past
            // the end, hence the first test.
            const bool beforeChild = m_columnLayout->itemAt(i + 1) && m_columnLayout->itemAt(i + 1)->widget() == m_child;
            // With a back button the spacers sit at 1, 3 and 5 and get 16, 8 and 32 pixels on a
            // wide window, or 0, 0 and 8 on a phone. Without one they sit at 1 and 3 and get 8 and
            // 32, or 0 and 8; the test of m_wideBack keeps index 1 from being taken for the gap
            // below the button.
            const int size = narrow ? (beforeChild ? 8 : 0) : (beforeChild ? 32 : (i == 1 && m_wideBack ? 16 : 8));
            spacer->changeSize(0, size, QSizePolicy::Minimum, QSizePolicy::Fixed);
        }
    }
    // changeSize does not tell the layout that a spacer has changed, so the cached sizes have to
    // be dropped by hand.
    m_columnLayout->invalidate();
    const int pad = narrow ? 24 : 40;
    m_columnLayout->setContentsMargins(pad, narrow ? 0 : 40, pad, narrow ? 24 : 40);
    // The maximum includes the margins: 420 + 2 * 40 = 500 pixels leaves 420 for the form itself.
    // On a phone the limit is lifted and the column follows the window.
    m_column->setMaximumWidth(narrow ? QWIDGETSIZE_MAX : 420 + 2 * pad);
    if (auto *content = m_scroll->widget()) {
        // Item 0 is the stretch above the form. With 1 it balances the one below and centres the
        // form vertically; with 0 the lower stretch takes all the spare height and the form starts
        // right under the phone header.
        if (auto *vertical = qobject_cast<QVBoxLayout *>(content->layout()))
            vertical->setStretch(0, narrow ? 0 : 1);
    }
    // Selects the white background rule for phones in lightFormSheet; it takes effect through the
    // repolish that follows.
    m_form->setProperty("narrow", narrow);
    repolish(m_form);
    if (buttonHeightChanged) {
        // The search goes through all descendants, so it also reaches the buttons inside the
        // caller's widget. updateGeometry makes their layouts ask for the size hint again.
        for (auto *button : findChildren<AuthButton *>())
            button->updateGeometry();
    }
}

} // namespace tolvex
