// Renders the shared controls together at desktop and phone widths, in the light and dark
// themes, saves the pictures for a look by eye and checks that no text is cut or overlapped.
#include "core/theme/app_theme.h"
#include "core/theme/responsive_helper.h"
#include "l10n/app_localizations.h"
#include "models/theme_settings_model.h"
#include "platform/ui/badge.h"
#include "platform/ui/chips.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/shop_logo_widget.h"
#include "shared/widgets/sync_badge.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace tolvex;

namespace {

// Adding a widget to the layout makes `box` its parent, so the parent each was created with holds
// only until this call. The closing stretch takes the spare width, so the widgets keep together at
// the left.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    layout->addStretch(1);
    return box;
}

// The gallery: two columns on a desktop, one on a phone.
QWidget *buildGallery(int width)
{
    // Has no parent, so the caller owns it. The widgets made below are children of it or of its
    // columns and are deleted with it.
    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("gallery"));
    window->resize(width, 900);
    // Hindi is installed on the window, while the Telugu texts come from an object built straight
    // from its locale. That way both scripts are measured in one window without a second
    // installation.
    AppLocalizations::install(window, QLocale(QLocale::Hindi));
    const AppLocalizations hi = l10n(window);
    const AppLocalizations te(QLocale(QLocale::Telugu));
    // Padding and spacing follow the width asked for, which is also what picks the grid's shape
    // further down.
    const int pad = ResponsiveHelper::pagePadding(width);
    auto *grid = new QGridLayout(window);
    grid->setContentsMargins(pad, pad, pad, pad);
    grid->setSpacing(ResponsiveHelper::spacing(width) * 2);

    auto *left = new QWidget(window);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(12);
    auto *title = new QLabel(hi.shopDetails(), left);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    leftColumn->addWidget(title);
    AppTextFieldConfig shop;
    shop.label = hi.shopName();
    shop.hint = te.shopName();
    auto *shopField = new AppTextField(shop, left);
    shopField->setText(QStringLiteral("शर्मा किराना स्टोर"));
    leftColumn->addWidget(shopField);
    leftColumn->addWidget(new PhoneTextField(left));
    auto *amount = new CurrencyTextField(hi.total(), false, left);
    amount->setText(QStringLiteral("1250.50"));
    leftColumn->addWidget(amount);
    AppTextFieldConfig owner;
    owner.label = te.ownerName();
    // Answers a message whatever the text is, so validate() below has a failure to report and the
    // field is pictured with an error.
    owner.validator = [](const QString &) { return std::optional<QString>(QStringLiteral("Please enter the owner's name")); };
    auto *ownerField = new AppTextField(owner, left);
    ownerField->validate();
    leftColumn->addWidget(ownerField);
    // The buttons get empty actions because nothing is pressed here; they only have to be laid out
    // and drawn.
    leftColumn->addWidget(new AppButton(QStringLiteral("COMPLETE BILL"), [] {}, false, QColor(0x22, 0xC5, 0x5E), left));
    leftColumn->addWidget(new AppButton(hi.pay(), [] {}, true, QColor(), left));
    auto *credit = new AppButton(te.udhar(), [] {}, false, QColor(0xEF, 0x44, 0x44), left);
    leftColumn->addWidget(credit);

    auto *chipGroup = new ui::ChoiceChipGroup(window);
    QList<QWidget *> chips;
    const QStringList labels{hi.cash(), hi.upi(), hi.udhar()};
    // The index serves as the chip's id in the group, so select(0) after the loop picks the first
    // label, hi.cash().
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new ui::ChoiceChip(labels[i], left);
        chipGroup->addChip(chip, i);
        chips << chip;
    }
    chipGroup->select(0);
    // Not added to chipGroup, so selecting it does not go through the group and the cash chip
    // keeps its selection.
    auto *filter = new ui::FilterChip(te.lowStock(), left);
    filter->setSelected(true);
    chips << filter;
    auto *chipRow = new QWidget(left);
    auto *chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *chip : chips)
        chipLayout->addWidget(chip);
    chipLayout->addStretch(1);
    leftColumn->addWidget(chipRow);

    auto *bell = new QPushButton(hi.reminder(), left);
    bell->setProperty("variant", QStringLiteral("outlined"));
    // The badge is built around the bell button, so it is the badge, not the button, that goes
    // into the row below.
    auto *badge = new ui::Badge(bell, left);
    badge->setCount(3);
    // The localized text carries a {number} placeholder which is filled in by hand here; a text
    // without it would be shown unchanged.
    auto *bill = new QLabel(hi.billNumber().replace(QStringLiteral("{number}"), QStringLiteral("1042")), left);
    leftColumn->addWidget(row(left, {new ShopLogoWidget(std::nullopt, 36, 8, 20, left), bill,
                                     new SyncBadge(true, 8, left), new SyncBadge(false, 8, left), badge}));
    leftColumn->addStretch(1);

    auto *right = new QWidget(window);
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    auto *empty = new EmptyState(ui::Icon::peopleOutline, hi.noCustomers(), hi.addFirstCustomer(), hi.addCustomer(),
                                 [] {}, right);
    // A floor on the height, so the layout cannot squeeze the empty state below 420 pixels to make
    // room for the error state under it.
    empty->setMinimumHeight(420);
    rightColumn->addWidget(empty);
    auto *error = new ErrorState(te.somethingWentWrong(), [] {}, right);
    rightColumn->addWidget(error);

    // The left column sits in the same cell either way; only the right one moves, beside it on a
    // desktop and below it otherwise.
    if (ResponsiveHelper::isDesktop(width)) {
        grid->addWidget(left, 0, 0);
        grid->addWidget(right, 0, 1);
    } else {
        grid->addWidget(left, 0, 0);
        grid->addWidget(right, 1, 0);
    }
    // Has to come after the grid is filled, since the height is taken from its contents.
    // heightForWidth() is not positive when the layout has no width-dependent height, and then the
    // size hint is used. A needed height of 1400 gives 1400, one of 700 gives 900. A window that
    // is too low would squash the controls and report cuts that come from the window, not from
    // them.
    window->resize(width, std::max(900, window->heightForWidth(width) > 0 ? window->heightForWidth(width)
                                                                            : window->sizeHint().height()));
    return window;
}

// Texts that do not fit their widget, and visible siblings that overlap.
QStringList layoutProblems(QWidget *window)
{
    // Problems are gathered rather than failing at the first, so one run names them all. The
    // window must already be shown and laid out: in a hidden one nothing counts as visible and the
    // list stays empty.
    QStringList problems;
    // The search goes down through all levels, so labels inside composite controls are measured
    // too.
    for (auto *label : window->findChildren<QLabel *>()) {
        // A wrapped label may rightly be narrower than its text on one line, so its width proves
        // nothing. textFormat() gives the setting, so a label left on automatic detection is still
        // measured.
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            continue;
        // A label exactly as wide as its hint passes: 80 against 80 is fine, 79 is reported with
        // both numbers.
        if (label->width() < label->minimumSizeHint().width())
            problems << QStringLiteral("cut label \"%1\" (%2 < %3)").arg(label->text()).arg(label->width()).arg(label->minimumSizeHint().width());
    }
    for (auto *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        // Buttons are checked in both directions, as a low button cuts its text just as a narrow
        // one does.
        if (button->width() < button->minimumSizeHint().width() || button->height() < button->minimumSizeHint().height())
            problems << QStringLiteral("cut button \"%1\"").arg(button->text());
    }
    for (auto *parent : window->findChildren<QWidget *>()) {
        // Widgets named "badge" are passed over, so children lying on each other inside one are
        // not counted as a problem.
        if (parent->objectName() == QLatin1String("badge") || !parent->layout())
            continue;
        QList<QWidget *> kids;
        for (auto *kid : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            // indexOf() is -1 for a child the layout does not manage. Such a child is placed
            // freely and may lie over others, so it is left out.
            if (kid->isVisible() && parent->layout()->indexOf(kid) >= 0)
                kids << kid;
        }
        for (int i = 0; i < kids.size(); ++i) {
            // Starting at i + 1 compares each pair once and no widget with itself. Geometries of
            // siblings share the parent's coordinates; edges that merely touch, as x 0 to 9 and x
            // 10 onwards, do not intersect.
            for (int j = i + 1; j < kids.size(); ++j) {
                if (kids[i]->geometry().intersects(kids[j]->geometry()))
                    problems << QStringLiteral("%1 overlaps %2").arg(kids[i]->metaObject()->className(), kids[j]->metaObject()->className());
            }
        }
    }
    return problems;
}

} // namespace

// Runs gallery() once for each row of gallery_data(): theme, build, show, snack bar, picture, then
// the layout check.
class TestWidgetGallery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gallery_data()
    {
        // The names and types of the columns must match the QFETCH lines in gallery().
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        // The row tags also go into the picture's file name, so they must differ from each other
        // and be fit for a file name.
        QTest::newRow("desktop-light") << 1280 << false;
        QTest::newRow("phone-light") << 390 << false;
        QTest::newRow("desktop-dark") << 1280 << true;
        QTest::newRow("phone-dark") << 390 << true;
    }

    void gallery()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        // Applied before the gallery is built, so the controls are made under this row's theme.
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        std::unique_ptr<QWidget> window(buildGallery(width));
        window->show();
        // The picture and the layout check both need a window that is really on show with its
        // final geometry.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ui::showSnackBar(window.get(), QStringLiteral("बिल सेव हो गया — Bill saved"),
                         ui::SnackBarOptions{std::chrono::seconds(4), ui::SnackBarAction{QStringLiteral("UNDO"), {}}, {}});
        // Handles the events queued by showing the snack bar before the window is drawn and
        // measured.
        QCoreApplication::processEvents();
        const QString file = QDir::temp().filePath(QStringLiteral("tolvex-gallery-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
        // Saved ahead of the layout check, so a row that fails there still leaves its picture. The
        // name is the same on each run, and a later run replaces the file.
        QVERIFY(window->grab().save(file));
        qInfo().noquote() << "Gallery picture:" << file;
        const QStringList problems = layoutProblems(window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

// Widgets need the application object QTEST_MAIN creates. The moc file is included below because
// the Q_OBJECT class is declared in this source file rather than in a header.
QTEST_MAIN(TestWidgetGallery)
#include "tst_widget_gallery.moc"
