// The billing tab: the invoice header, the GST switch (written at once), the footer text and
// the UPI id with a live QR code of the payment link.

#include "features/settings/screens/settings_tabs.h"

#include "core/services/payment_link_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/settings/screens/settings_form.h"
#include "features/settings/widgets/settings_fields.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/qr_code_view.h"
#include "shared/widgets/theme_colors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvex {

namespace billingTab {

// A small grey note under a field. The icon is aligned to the top so that it stays beside the
// first line when the text wraps.
QWidget *infoLine(const QString &text)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel();
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::info, QColor(0x64, 0x74, 0x8B), 16));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(settingsUi::mutedText(text, 12), 1);
    return row;
}

// Shop name, address and contact number are bound to the shared form, so an edit here is the same
// edit everywhere that form is shown. The shop name also goes into the payment link, so typing it
// refreshes the QR code in the payment card.
QWidget *headerCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::receipt, QColor(0x3B, 0x82, 0xF6), QStringLiteral("Invoice Header"));
    auto *row = new QHBoxLayout();
    row->setSpacing(16);
    // A placeholder: the logo itself is uploaded on the general tab.
    auto *tile = new QFrame();
    tile->setObjectName(QStringLiteral("invoiceLogoTile"));
    tile->setFixedSize(80, 80);
    // Selected by object name because QLabel is itself a QFrame: a rule for QFrame would draw the
    // dashed border around the icon and the caption too.
    tile->setStyleSheet(QStringLiteral("#invoiceLogoTile { border: 1px dashed palette(mid); border-radius: 8px; }"));
    auto *tileColumn = new QVBoxLayout(tile);
    // The equal stretches above and below keep the icon and its caption in the middle of the tile.
    tileColumn->addStretch(1);
    auto *camera = new QLabel(tile);
    camera->setPixmap(ui::Icons::pixmap(ui::Icon::addPhoto, QColor(0x94, 0xA3, 0xB8), 24));
    tileColumn->addWidget(camera, 0, Qt::AlignHCenter);
    tileColumn->addWidget(settingsUi::mutedText(QStringLiteral("Logo"), 11), 0, Qt::AlignHCenter);
    tileColumn->addStretch(1);
    row->addWidget(tile);
    row->addWidget(settingsUi::labelled(QStringLiteral("Shop Name"),
                                        settingsUi::boundTextField(c.form, SettingsForm::shopName, QStringLiteral("billingShopName"))),
                   1, Qt::AlignVCenter);
    card->content()->addLayout(row);
    card->addWidget(settingsUi::labelled(QStringLiteral("Invoice Title"),
                                         settingsUi::looseTextField(QStringLiteral("Tax Invoice"), QStringLiteral("invoiceTitleField"))));
    card->addWidget(settingsUi::responsiveFields(
        c.wide, {settingsUi::labelled(QStringLiteral("Address Line 1"),
                                      settingsUi::boundTextField(c.form, SettingsForm::shopAddress, QStringLiteral("billingAddress"))),
                 settingsUi::labelled(QStringLiteral("Contact Number"),
                                      settingsUi::boundTextField(c.form, SettingsForm::contactNumber, QStringLiteral("billingContact")))}));
    return card;
}

// Mixes two ways of storing. The GSTIN is a form field and waits for Save, while the switch is
// written on its own as soon as it is clicked.
QWidget *taxCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::percent, QColor(0xF5, 0x9E, 0x0B), QStringLiteral("Tax Settings"));
    auto *box = new QFrame();
    box->setObjectName(QStringLiteral("gstBox"));
    box->setStyleSheet(QStringLiteral("#gstBox { background: palette(alternate-base); border-radius: 8px; }"));
    auto *row = new QHBoxLayout(box);
    auto *texts = new QVBoxLayout();
    auto *title = new QLabel(QStringLiteral("Enable GST Billing"));
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(title);
    texts->addWidget(settingsUi::mutedText(QStringLiteral("Automatically calculate CGST/SGST based on rates."), 12));
    row->addLayout(texts, 1);
    auto *toggle = new QCheckBox();
    toggle->setObjectName(QStringLiteral("gstSwitch"));
    row->addWidget(toggle);
    card->addWidget(box);
    card->addWidget(settingsUi::labelled(QStringLiteral("GSTIN"), settingsUi::boundTextField(c.form, SettingsForm::gst,
                                                                                            QStringLiteral("billingGstin"),
                                                                                            QStringLiteral("22AAAAA0000A1Z5"))));

    // The switch shows the stored flag: it moves once the write has gone through.
    auto &users = c.scope.get<CurrentUserProvider>();
    // Puts the switch where the stored flag is, and shows it on when there is no user. The click
    // handler keeps a copy of this function, which works because it captures only pointers and the
    // provider.
    auto follow = [&users, toggle] {
        const std::optional<UserModel> &user = users.value();
        // Keeps this move silent, so listeners do not take it for a change made by the user.
        const QSignalBlocker block(toggle);
        toggle->setChecked(user ? user->settings().gstEnabled() : true);
    };
    follow();
    // Moves the switch after a successful write, and also when the user is changed from somewhere
    // else.
    QObject::connect(&users, &state::ProviderBase::changed, toggle, follow);
    SettingsForm *form = &c.form;
    // Uses clicked, which setChecked does not emit, so a refresh can never start a write. With the
    // flag stored as off, a click flips the switch and passes on = true; follow() puts it back to
    // off, true is written, and the provider's change then turns it on. After a failed write it
    // simply stays off.
    QObject::connect(toggle, &QCheckBox::clicked, toggle, [form, toggle, follow](bool on) {
        follow(); // back to the stored position until the write completes
        Q_UNUSED(toggle);
        async::fireAndForget(SettingsForm::setGstEnabled(form, on), QStringLiteral("setGstEnabled"));
    });
    return card;
}

// Edits the form's terms text, which Save trims and stores as the receipt footer. Without a
// signed-in user the field starts with the form's default footer.
QWidget *termsCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::checklist, QColor(0x63, 0x66, 0xF1), QStringLiteral("Terms & Conditions"));
    card->addWidget(settingsUi::labelled(QStringLiteral("Footer Text"),
                                         settingsUi::boundTextField(c.form, SettingsForm::terms, QStringLiteral("billingFooter"),
                                                                    QStringLiteral("Enter terms and conditions..."), 4)));
    card->addWidget(infoLine(QStringLiteral("This text will appear at the bottom of every printed invoice.")));
    return card;
}

// The badge and the code are driven by the form's text signal and not by the stored user, so they
// change with each keystroke, before anything is saved.
QWidget *paymentCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::payments, QColor(0x22, 0xC5, 0x5E), QStringLiteral("Digital Payment Setup"));
    auto *row = new QHBoxLayout();
    auto *title = new QLabel(QStringLiteral("UPI QR Code"));
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    row->addWidget(title, 1);
    auto *active = settingsUi::pill(QStringLiteral("ACTIVE"), QColor(0x22, 0xC5, 0x5E), QStringLiteral("upiActiveBadge"));
    row->addWidget(active);
    card->content()->addLayout(row);
    card->addWidget(settingsUi::labelled(QStringLiteral("UPI ID"), settingsUi::boundTextField(c.form, SettingsForm::upi,
                                                                                             QStringLiteral("billingUpi"),
                                                                                             QStringLiteral("yourname@upi"))));
    auto *qrBox = new QFrame();
    qrBox->setObjectName(QStringLiteral("upiQrBox"));
    // White in the dark theme as well: scanners need the dark modules on a light ground.
    qrBox->setStyleSheet(QStringLiteral("#upiQrBox { background: white; border-radius: 12px; border: 1px solid #E2E8F0; }"));
    auto *qrLayout = new QHBoxLayout(qrBox);
    auto *qr = new ui::QrCodeView(168, qrBox);
    qr->setObjectName(QStringLiteral("upiQrCode"));
    qrLayout->addWidget(qr, 0, Qt::AlignCenter);
    auto *qrRow = new QHBoxLayout();
    qrRow->addStretch(1);
    qrRow->addWidget(qrBox);
    qrRow->addStretch(1);
    card->content()->addLayout(qrRow);
    card->addWidget(infoLine(QStringLiteral("Enter your UPI ID and click Save. The QR code will be shown on invoices.")));

    // What the field holds now, saved or not.
    SettingsForm *form = &c.form;
    // The id is trimmed first, so "  shop@upi " is encoded as "shop@upi", and a field holding only
    // blanks counts as empty: badge and box are hidden and the code is cleared. "ACTIVE" therefore
    // means that the field has a text, not that the id was checked or saved.
    auto follow = [form, active, qrBox, qr] {
        const QString upi = form->text(SettingsForm::upi).trimmed();
        active->setVisible(!upi.isEmpty());
        qrBox->setVisible(!upi.isEmpty());
        qr->setText(upi.isEmpty() ? QString()
                                  : PaymentLinkService::generateUpiQrData(form->text(SettingsForm::shopName).trimmed(), upi));
    };
    // Shows the code for an id that was already in the form when the tab was opened.
    follow();
    // The link is made of these two texts alone, so edits to the other fields do not rebuild the
    // code.
    QObject::connect(form, &SettingsForm::textChanged, card, [follow](SettingsForm::Field field) {
        if (field == SettingsForm::upi || field == SettingsForm::shopName)
            follow();
    });
    return card;
}

} // namespace billingTab

// When wide, the header and tax cards form one group and the terms and payment cards the other.
// The cards work together only through the form and the current user, so their order can change
// without breaking them.
QWidget *buildBillingTab(const SettingsTabContext &context)
{
    return settingsUi::responsiveColumns(context.wide, {billingTab::headerCard(context), billingTab::taxCard(context)},
                                         {billingTab::termsCard(context), billingTab::paymentCard(context)});
}

} // namespace tolvex
