/*
 * Builds the profile sheet's content as one scrolling column: photo, names, e-mail, rows and
 * footer. Everything is created in the constructor from the profile and actions passed in, so
 * showing another profile takes a new ProfileSheet. The edit badge and the rows connect their
 * clicks to choose, which dismisses the surrounding bottom sheet and then runs the action. Colours
 * pass through the theme helpers, so they suit the sheet they are drawn on.
 */
#include "features/shell/widgets/profile_sheet.h"

#include "core/design/app_colors.h"
#include "features/shell/widgets/profile_avatar.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/painted_button.h"
#include "platform/ui/scrolling_column.h"
#include "shared/widgets/theme_colors.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QColor kProfileRed(0xF4, 0x43, 0x36);

// Makes one centred, wrapping caption. The style has to end with a semicolon, because the
// background rule is appended to it.
QLabel *profileLine(const QString &text, const QString &name, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    // Names and e-mail are data, so characters that look like markup are shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

// One choice of the sheet: an icon, the text and, for ways onward, a chevron.
class SheetRow : public ui::PaintedButton {
public:
    SheetRow(ui::Icon icon, const QString &text, const QColor &accent, bool chevron, QWidget *parent)
        : ui::PaintedButton(parent)
    {
        // The child label below shows the text; paintEvent does not draw the button's own.
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 12, 20, 12);
        row->setSpacing(16);
        // An accent (the logout's red) as deep, or in the dark theme as light, as the sheet needs.
        const QColor ink = accent.isValid() ? themeColors::readable(this, accent) : QColor();
        // Without an accent the ink is an invalid colour, so the icon takes the theme's variant
        // colour and the label's style sheet gets no colour rule at all.
        const QColor iconColor = accent.isValid() ? ink : themeColors::onSurfaceVariant(this);
        row->addWidget(new ui::IconLabel(icon, iconColor, 22, this));
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("font-size: 15px; background: transparent;%1")
                                 .arg(accent.isValid() ? QStringLiteral(" color: %1;").arg(themeColors::css(ink)) : QString()));
        // The stretch gives the label the spare width, which pushes a chevron to the right edge.
        row->addWidget(label, 1);
        if (chevron)
            row->addWidget(new ui::IconLabel(ui::Icon::chevronRight, themeColors::muted(this), 18, this));
    }

    // Both sizes come from the layout, so a row is as large as its icon, label, chevron and
    // margins need.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // An idle row paints nothing and the sheet shows through; hover and keyboard focus give a
        // faint wash, a press a stronger one.
        if (!(underMouse() || isDown() || showsFocusRing()))
            return;
        QPainter painter(this);
        painter.fillRect(rect(), themeColors::withAlpha(themeColors::onSurface(this), isDown() ? 0.10 : 0.05));
    }
};

QFrame *divider(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    return frame;
}

} // namespace

// The badge and all rows go through here. Outside a bottom sheet nothing is dismissed and the
// action still runs; an empty action only closes the sheet.
void ProfileSheet::choose(const std::function<void()> &action)
{
    // The sheet closes before the choice acts.
    if (auto *sheet = ui::BottomSheet::of(this))
        sheet->dismiss();
    if (action)
        action();
}

ProfileSheet::ProfileSheet(const std::optional<UserModel> &user, Actions actions, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profileSheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const auto [scroll, body, column] = ui::scrollingColumn(this, {0, 8, 0, 16}, 0);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The photo with its edit badge at the bottom right.
    auto *photo = new QWidget(body);
    // The avatar is 56 wide and high (radius 28). Placed at x = 4 in this 64 x 60 box, it leaves 4
    // pixels at the left, right and bottom, so the badge in the corner can reach past the circle.
    photo->setFixedSize(64, 60);
    const auto path = user ? user->profileImagePath() : std::nullopt;
    auto *avatar = new ProfileAvatar(path, 28, {themeColors::withAlpha(AppColors::primary, 0.10), AppColors::primary, 28}, photo);
    avatar->move(4, 0);
    auto *edit = new ui::IconButton(ui::Icon::edit, Qt::white, 12, photo);
    edit->setObjectName(QStringLiteral("profileEditPhoto"));
    edit->setPadding(5);
    edit->setBackground(themeColors::fillForWhite(AppColors::primary), themeColors::card(this));
    edit->setToolTip(QStringLiteral("Edit profile"));
    edit->setAccessibleName(QStringLiteral("Edit profile"));
    // The photo box has no layout, so the badge is placed by hand, with its size hint measured
    // back from the bottom right corner.
    edit->move(photo->width() - edit->sizeHint().width(), photo->height() - edit->sizeHint().height());
    // The closure holds its own copy of the action, as the Actions argument is gone once the
    // constructor returns.
    connect(edit, &QAbstractButton::clicked, this, [this, action = actions.editPhoto] { choose(action); });
    column->addWidget(photo, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    // The captions in the theme's muted colour, as deep as the sheet needs to read them.
    const QString muted = themeColors::css(themeColors::readable(this, themeColors::muted(this)));
    // The spacing belongs to the line it follows, so a missing shop name leaves no gap; the e-mail
    // below is handled the same way.
    if (user && !user->shopName().isEmpty()) {
        column->addWidget(profileLine(user->shopName(), QStringLiteral("profileShopName"), QStringLiteral("font-size: 16px; font-weight: 700;"), body));
        column->addSpacing(4);
    }
    // "User" stands in only when there is no profile at all; an empty owner name is shown as it
    // is.
    column->addWidget(profileLine(user ? user->ownerName() : QStringLiteral("User"), QStringLiteral("profileOwnerName"),
                           QStringLiteral("font-size: 13px; color: %1;").arg(muted), body));
    if (user && user->email() && !user->email()->isEmpty()) {
        column->addSpacing(2);
        column->addWidget(profileLine(*user->email(), QStringLiteral("profileEmail"),
                               QStringLiteral("font-size: 12px; color: %1;").arg(muted),
                               body));
    }
    column->addSpacing(16);
    column->addWidget(divider(body));

    // Adds a row at the column's current end, so the order of the calls is the order on the sheet.
    auto addRow = [this, body, column](ui::Icon icon, const QString &text, const QString &name, QColor accent,
                                       bool chevron, std::function<void()> action) {
        auto *row = new SheetRow(icon, text, accent, chevron, body);
        row->setObjectName(name);
        connect(row, &QAbstractButton::clicked, this, [this, action = std::move(action)] { choose(action); });
        column->addWidget(row);
    };
    // The empty braces give an invalid accent, which makes SheetRow use its ordinary colours.
    addRow(ui::Icon::settings, QStringLiteral("Settings"), QStringLiteral("profileSettings"), {}, true, actions.settings);
    addRow(ui::Icon::help, QStringLiteral("Help & Support"), QStringLiteral("profileSupport"), {}, true, actions.support);
    if (actions.adminConsole)
        addRow(ui::Icon::adminPanel, QStringLiteral("Admin Console"), QStringLiteral("profileAdminConsole"), {}, true, actions.adminConsole);
    column->addWidget(divider(body));
    // The only row with an accent, and the only one without a chevron.
    addRow(ui::Icon::logout, QStringLiteral("Logout"), QStringLiteral("profileLogout"), kProfileRed, false, actions.logout);
    column->addSpacing(16);
    column->addWidget(profileLine(QStringLiteral("Powered by Tolvex"), QStringLiteral("profileFooter"),
                           QStringLiteral("font-size: 11px; font-weight: 600; color: %1;").arg(muted),
                           body));
    // The scroll area takes ownership of the body here. QScrollArea needs the body's layout to be
    // in place before this call.
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

} // namespace tolvex
