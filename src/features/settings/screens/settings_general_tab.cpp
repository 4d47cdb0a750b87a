// The general tab: the shop's profile and business details (saved by Save), the logo (written at
// once), the theme (applied at once) and the quick actions with the about dialog.

#include "features/settings/screens/settings_tabs.h"

#include "core/config/app_version.h"
#include "core/design/app_colors.h"
#include "features/auth/providers/auth_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "features/settings/screens/settings_form.h"
#include "features/settings/widgets/settings_fields.h"
#include "features/settings/widgets/theme_controls.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/shop_logo_widget.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

// Builds the general settings tab from cards for the shop profile, business details, theme and
// quick actions. Text fields and drop-downs edit the SettingsForm, while the logo buttons start
// the form's coroutines without waiting for them. The profile card repaints itself through one
// lambda, run once while it is built and again when the current user or the form signals a change.
// For a remote logo that lambda adds a time stamp to the address: "a.png" at 5 ms becomes
// "a.png?t=5", and "a.png?v=1" becomes "a.png?v=1&t=5".
QString logoPreviewAddress(const QString &path, std::int64_t millis)
{
    const QChar joiner = path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return path + joiner + QStringLiteral("t=") + QString::number(millis);
}

namespace generalTab {

// The About row and the About dialog both take their text from here, so they can't disagree;
// version 1.2.3 with build 45 reads "Version 1.2.3+45".
QString versionLine()
{
    return QStringLiteral("Version %1+%2").arg(AppVersion::text()).arg(AppVersion::buildNumber());
}

QWidget *shopProfileCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::storefront, QColor(0x3B, 0x82, 0xF6), QStringLiteral("Shop Profile"));
    card->addWidget(settingsUi::fieldLabel(QStringLiteral("Shop Logo")));
    auto *row = new QHBoxLayout();
    row->setSpacing(16);
    // The preview asks for the picture under a new address at each change, so a replaced logo
    // is never served from the cache.
    auto *logoBox = new QWidget();
    // Preview and spinner lie in this fixed box without a layout, so swapping one for the other
    // never shifts the buttons beside it.
    logoBox->setFixedSize(64, 64);
    auto *preview = new ShopLogoWidget(std::nullopt, 64, 12, 28, logoBox);
    preview->setObjectName(QStringLiteral("logoPreview"));
    auto *logoSpinner = new ui::Spinner(logoBox);
    logoSpinner->setObjectName(QStringLiteral("logoSpinner"));
    // Centres the 24-pixel spinner in the 64-pixel box: (64 - 24) / 2 = 20 on both axes.
    logoSpinner->setGeometry(20, 20, 24, 24);
    row->addWidget(logoBox);
    auto *buttons = new QVBoxLayout();
    auto *buttonRow = new QHBoxLayout();
    auto *upload = new QPushButton();
    upload->setObjectName(QStringLiteral("logoUploadButton"));
    upload->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 14px; }"
                                         " QPushButton:disabled { background: %2; }")
                              .arg(themeColors::css(themeColors::fillForWhite(AppColors::primary)),
                                   themeColors::css(themeColors::withAlpha(AppColors::primary, 0.6))));
    auto *remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("logoRemoveButton"));
    buttonRow->addWidget(upload);
    buttonRow->addWidget(remove);
    buttonRow->addStretch(1);
    buttons->addLayout(buttonRow);
    buttons->addWidget(settingsUi::mutedText(QStringLiteral("500×500px. JPG, PNG or SVG"), 11));
    row->addLayout(buttons, 1);
    card->content()->addLayout(row);
    // The handlers outlast this call, so they keep a plain pointer to the form instead of the
    // context reference. The form must therefore live at least as long as this card.
    SettingsForm *form = &c.form;
    // A click only starts the work. The button's busy look comes back through stateChanged, which
    // runs the lambda below.
    QObject::connect(upload, &QPushButton::clicked, upload, [form] { async::fireAndForget(SettingsForm::pickShopLogo(form), QStringLiteral("pickShopLogo")); });
    QObject::connect(remove, &QPushButton::clicked, remove, [form] { async::fireAndForget(SettingsForm::removeShopLogo(form), QStringLiteral("removeShopLogo")); });
    auto &users = c.scope.get<CurrentUserProvider>();
    // Runs for changes of the user as well as of the form, so it must cope with being called when
    // nothing it shows has changed: the busy look is rewritten each time, the picture only when
    // its path differs.
    auto follow = [form, &users, upload, remove, preview, logoSpinner] {
        const bool busy = form->isUploadingLogo();
        preview->setVisible(!busy);
        logoSpinner->setVisible(busy);
        upload->setEnabled(!busy);
        remove->setEnabled(!busy);
        upload->setText(busy ? QStringLiteral("Uploading...") : QStringLiteral("Upload"));
        // An empty QIcon takes the upload icon away while the text reads "Uploading...".
        upload->setIcon(busy ? QIcon() : ui::Icons::icon(ui::Icon::upload, Qt::white));
        const std::optional<UserModel> &user = users.value();
        // No signed-in user and a user without a logo both end up as an empty path.
        const QString path = user ? user->shopLogoPath().value_or(QString()) : QString();
        // The path shown last is kept as a dynamic property on the preview. On the first run the
        // property is not valid yet, so even an empty path goes on to be shown. Without this test
        // each rise and fall of a busy flag would make a new time stamp and load the same picture
        // again.
        if (preview->property("shownLogoPath").isValid() && preview->property("shownLogoPath").toString() == path)
            return;
        preview->setProperty("shownLogoPath", path);
        // An empty path becomes nullopt, the value the preview was built with. Only a path
        // starting with "http" gets the time stamp; added to a local file path it would name
        // another file.
        if (path.isEmpty())
            preview->setLogoPath(std::nullopt);
        else
            preview->setLogoPath(path.startsWith(QLatin1String("http")) ? logoPreviewAddress(path, Clock::now().millis()) : path);
    };
    // The signals below report later changes only, so the first state has to be painted by hand.
    follow();
    // With the card as context object, Qt drops both connections when the card is destroyed, so
    // the lambda never touches deleted widgets.
    QObject::connect(&users, &state::ProviderBase::changed, card, follow);
    QObject::connect(form, &SettingsForm::stateChanged, card, follow);

    card->addWidget(settingsUi::labelled(QStringLiteral("Shop Name"),
                                         settingsUi::boundTextField(c.form, SettingsForm::shopName, QStringLiteral("generalShopName")), true));
    card->addWidget(settingsUi::responsiveFields(
        c.wide, {settingsUi::labelled(QStringLiteral("Owner Name"),
                                      settingsUi::boundTextField(c.form, SettingsForm::ownerName, QStringLiteral("generalOwnerName"))),
                 settingsUi::labelled(QStringLiteral("Contact Number"),
                                      settingsUi::boundTextField(c.form, SettingsForm::contactNumber, QStringLiteral("generalContact")))}));
    card->addWidget(settingsUi::labelled(QStringLiteral("Shop Address"), settingsUi::boundTextField(c.form, SettingsForm::shopAddress,
                                                                                                   QStringLiteral("generalAddress"), {}, 2)));
    return card;
}

// The drop-downs take their starting value from the form and hand each choice back to it. Nothing
// is stored from here; the choice waits in the form until Save.
QWidget *businessCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::category, QColor(0xF5, 0x9E, 0x0B), QStringLiteral("Business Details"));
    card->addWidget(settingsUi::labelled(QStringLiteral("GST Number"), settingsUi::boundTextField(c.form, SettingsForm::gst,
                                                                                                 QStringLiteral("generalGst"),
                                                                                                 QStringLiteral("22AAAAA0000A1Z5"))));
    card->addWidget(settingsUi::mutedText(QStringLiteral("Enter GSTIN to enable tax invoicing."), 11));
    SettingsForm *form = &c.form;
    auto *currency = settingsUi::dropdown(c.form.currency(), {QStringLiteral("INR"), QStringLiteral("USD"), QStringLiteral("EUR")},
                                          QStringLiteral("currencyDropdown"), [form](const QString &v) { form->setCurrency(v); });
    auto *timezone = settingsUi::dropdown(c.form.timezone(),
                                          {QStringLiteral("Asia/Kolkata"), QStringLiteral("America/New_York"), QStringLiteral("Europe/London")},
                                          QStringLiteral("timezoneDropdown"), [form](const QString &v) { form->setTimezone(v); });
    card->addWidget(settingsUi::responsiveFields(c.wide, {settingsUi::labelled(QStringLiteral("Currency"), currency),
                                                          settingsUi::labelled(QStringLiteral("Timezone"), timezone)}));
    return card;
}

// Makes a whole row clickable by laying labels out inside a flat button. An empty onTap is
// allowed: the row then keeps the arrow cursor and no click is connected.
QWidget *actionRow(const QString &title, const QString &subtitle, ui::Icon icon, const QString &objectName,
                   std::function<void()> onTap)
{
    auto *row = new QPushButton();
    row->setObjectName(objectName);
    row->setFlat(true);
    row->setCursor(onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; background: transparent; }"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto *texts = new QVBoxLayout();
    auto *name = new QLabel(title);
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(name);
    auto *sub = settingsUi::mutedText(subtitle, 12);
    // The subtitle's object name is derived from the row's, so "aboutRow" gives
    // "aboutRowSubtitle".
    sub->setObjectName(objectName + QStringLiteral("Subtitle"));
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    auto *end = new QLabel();
    end->setPixmap(ui::Icons::pixmap(icon, QColor(0x64, 0x74, 0x8B), 20));
    layout->addWidget(end);
    // QPushButton works out its size hint from its own text and icon, both empty here, and not
    // from the layout inside it. Without a minimum height the two lines of text would be squeezed.
    row->setMinimumHeight(56);
    // The callback is moved into the connection, so the cursor choice above, which also tests it,
    // has to come first.
    if (onTap)
        QObject::connect(row, &QPushButton::clicked, row, std::move(onTap));
    return row;
}

QCoro::Task<> showAboutDialog(QWidget *context)
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    auto *heading = new QLabel(QStringLiteral("About Tolvex"));
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(heading);
    auto *name = new QLabel(QStringLiteral("Tolvex"));
    name->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    column->addWidget(name);
    column->addWidget(new QLabel(versionLine()));
    column->addSpacing(12);
    column->addWidget(new QLabel(QStringLiteral("Simple POS for Small Retailers")));
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("aboutCloseButton"));
    // No dialog exists yet when this is connected, so the handler looks it up from the content at
    // the time of the click and does nothing if there is none.
    QObject::connect(close, &QPushButton::clicked, content, [content] {
        if (auto *dialog = ui::ModalDialog::of(content))
            dialog->accept();
    });
    column->addWidget(close, 0, Qt::AlignRight);
    ui::DialogOptions options;
    options.maxWidth = 400;
    co_await ui::showDialog(context, content, options);
}

QWidget *quickActionsCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::bolt, QColor(0xF9, 0x73, 0x16), QStringLiteral("Quick Actions & Support"));
    card->addWidget(actionRow(QStringLiteral("Backup Data"), QStringLiteral("Download a local copy of your shop data"),
                              ui::Icon::download, QStringLiteral("backupDataRow"), {}));
    card->addWidget(settingsUi::divider());
    card->addWidget(actionRow(QStringLiteral("Reset Settings"), QStringLiteral("Restore default configuration"), ui::Icon::refresh,
                              QStringLiteral("resetSettingsRow"), {}));
    card->addWidget(settingsUi::divider());
    // The click comes long after this function has returned, so the handler keeps a pointer to the
    // navigator rather than the context reference.
    Navigator *router = &c.router;
    card->addWidget(actionRow(QStringLiteral("Help Center"), QStringLiteral("Chat with support & manage tickets"), ui::Icon::supportAgent,
                              QStringLiteral("helpCenterRow"), [router] { router->push(QStringLiteral("/support")); }));
    card->addWidget(settingsUi::divider());
    // Turns null once the page is destroyed, and the About handler then opens nothing.
    QPointer<QWidget> page(c.page);
    card->addWidget(actionRow(QStringLiteral("About"), versionLine(), ui::Icon::info, QStringLiteral("aboutRow"), [page] {
        if (page)
            async::fireAndForget(showAboutDialog(page), QStringLiteral("showAboutDialog"));
    }));
    return card;
}

} // namespace generalTab

// The theme card needs only the scope, because the theme is not part of the form; the other three
// cards take the whole context.
QWidget *buildGeneralTab(const SettingsTabContext &context)
{
    return settingsUi::responsiveColumns(context.wide, {generalTab::shopProfileCard(context), generalTab::businessCard(context)},
                                         {buildThemeCard(context.scope), generalTab::quickActionsCard(context)});
}

} // namespace tolvex
