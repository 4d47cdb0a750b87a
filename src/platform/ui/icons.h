#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tolvex::ui {

// The program's line icons (drawn on a 24 x 24 grid), in any colour and size.
enum class Icon {
    check, close, errorOutline, refresh, smartphone, storefront, peopleOutline, inventory,
    // Navigation, status and list icons of the shells and screens.
    cloudDone, cloudUpload, cloudOff, pointOfSale, pointOfSaleFilled, wallet, dashboard, dashboardFilled,
    receipt, receiptFilled, inventoryFilled, peopleFilled, bell, bellActive, supportAgent, settings,
    person, personFilled, chevronLeft, chevronRight, logout, warning, syncProblem, info,
    checkCircle, circleOutline, checklist, folder, swapHoriz, help, edit, calendar, deleteOutline,
    // The maintenance and forced-update screens.
    construction, systemUpdate, download,
    // Announcements.
    campaign,
    // The sign-in screens.
    email, lock, visibility, visibilityOff, login, science, personAdd, send, verified,
    markEmailRead, arrowBack, bolt, cloudSync, shield, phone, location,
    // The ledger and payment requests.
    search, trendingUp, addCircle, removeCircle, rupee, qrCode, payments, shoppingCart, link, chat, moreVert, add, remove, share,
    // The Google "G" in its own colours (the colour asked for does not change it).
    googleLogo,
    // The catalogue: views, import and export, the product sheet and page, the scanner.
    upload, viewList, gridView, qrScanner, barcode, image, imageOff, category, tag, addPhoto, keyboard, flashOff, addCart, percent, skip,
    // The point of sale and the bill-complete dialog.
    print, creditCard, arrowForward, document, sms,
    // The notifications screen.
    alarm, bellOff, doneAll,
    // The admin console's shell.
    menu, analytics, speed, currencyCoin, adminPanel, bugReport,
    // The console's dashboard, users and analytics.
    expandMore, devices, web, desktop, laptop, computer, android, apple, deviceUnknown, groupAdd,
    calendarToday, dateRange, calendarMonth,
    // The notification composer and the support desk.
    history, lightbulb, gift, sparkles, celebration, personSearch, inbox,
    // The bills history.
    moneyOff, pendingActions,
};

class Icons {
public:
    // The icon drawn in `color` at `size` logical pixels, sharp at the given device pixel ratio.
    static QPixmap pixmap(Icon icon, const QColor &color, int size, qreal devicePixelRatio = 1.0);
    static QIcon icon(Icon icon, const QColor &color);
    // Resource path of the icon's file (drawn in black).
    static QString resourcePath(Icon icon);
    // A white check mark, for the style sheet of checked boxes.
    static QString whiteCheckMarkPath();
    // A grey downward chevron that reads on light and dark fields, for style sheets (combo boxes).
    static QString mutedChevronDownPath();
};

} // namespace tolvex::ui
