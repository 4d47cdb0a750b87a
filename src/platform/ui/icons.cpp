/*
 * Turns an Icon value and a colour into a pixmap. pixmap() looks in QPixmapCache first; on a miss
 * coloured() puts the colour into a copy of the SVG text, which is read from the resources once
 * per icon, and QSvgRenderer draws it at the device's pixel size. The path functions register the
 * resources before they hand out a path, so callers need no set-up step.
 */
#include "platform/ui/icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

// Resources of a static library are registered explicitly.
static void ensureIconResources()
{
    // The static's initialiser runs on the first call only, so the functions below can call this
    // each time at little cost. It stands outside the namespace because Q_INIT_RESOURCE has to be
    // used at global scope.
    static const bool once = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(once);
}

namespace tolvex::ui {

namespace {
const char *fileName(Icon icon)
{
    // These names become part of the resource paths and can't be derived from the enumerators:
    // deleteOutline maps to "delete". With no default label, a compiler that checks enum switches
    // can point out an enumerator added without a case.
    switch (icon) {
    case Icon::check: return "check";
    case Icon::close: return "close";
    case Icon::errorOutline: return "error-outline";
    case Icon::refresh: return "refresh";
    case Icon::smartphone: return "smartphone";
    case Icon::storefront: return "storefront";
    case Icon::peopleOutline: return "people-outline";
    case Icon::inventory: return "inventory";
    case Icon::cloudDone: return "cloud-done";
    case Icon::cloudUpload: return "cloud-upload";
    case Icon::cloudOff: return "cloud-off";
    case Icon::pointOfSale: return "point-of-sale";
    case Icon::pointOfSaleFilled: return "point-of-sale-filled";
    case Icon::wallet: return "wallet";
    case Icon::dashboard: return "dashboard";
    case Icon::dashboardFilled: return "dashboard-filled";
    case Icon::receipt: return "receipt";
    case Icon::receiptFilled: return "receipt-filled";
    case Icon::inventoryFilled: return "inventory-filled";
    case Icon::peopleFilled: return "people-filled";
    case Icon::bell: return "bell";
    case Icon::bellActive: return "bell-active";
    case Icon::supportAgent: return "support-agent";
    case Icon::settings: return "settings";
    case Icon::person: return "person";
    case Icon::personFilled: return "person-filled";
    case Icon::chevronLeft: return "chevron-left";
    case Icon::chevronRight: return "chevron-right";
    case Icon::logout: return "logout";
    case Icon::warning: return "warning";
    case Icon::syncProblem: return "sync-problem";
    case Icon::info: return "info";
    case Icon::checkCircle: return "check-circle";
    case Icon::circleOutline: return "circle-outline";
    case Icon::checklist: return "checklist";
    case Icon::folder: return "folder";
    case Icon::swapHoriz: return "swap-horiz";
    case Icon::help: return "help";
    case Icon::edit: return "edit";
    case Icon::calendar: return "calendar";
    case Icon::deleteOutline: return "delete";
    case Icon::construction: return "construction";
    case Icon::systemUpdate: return "system-update";
    case Icon::download: return "download";
    case Icon::campaign: return "campaign";
    case Icon::email: return "email";
    case Icon::lock: return "lock";
    case Icon::visibility: return "visibility";
    case Icon::visibilityOff: return "visibility-off";
    case Icon::login: return "login";
    case Icon::science: return "science";
    case Icon::personAdd: return "person-add";
    case Icon::send: return "send";
    case Icon::verified: return "verified";
    case Icon::markEmailRead: return "mark-email-read";
    case Icon::arrowBack: return "arrow-back";
    case Icon::bolt: return "bolt";
    case Icon::cloudSync: return "cloud-sync";
    case Icon::shield: return "shield";
    case Icon::phone: return "phone";
    case Icon::location: return "location";
    case Icon::search: return "search";
    case Icon::trendingUp: return "trending-up";
    case Icon::addCircle: return "add-circle";
    case Icon::removeCircle: return "remove-circle";
    case Icon::rupee: return "rupee";
    case Icon::qrCode: return "qr-code";
    case Icon::payments: return "payments";
    case Icon::shoppingCart: return "shopping-cart";
    case Icon::link: return "link";
    case Icon::chat: return "chat";
    case Icon::moreVert: return "more-vert";
    case Icon::add: return "add";
    case Icon::remove: return "remove";
    case Icon::share: return "share";
    case Icon::googleLogo: return "google-logo";
    case Icon::upload: return "upload";
    case Icon::viewList: return "view-list";
    case Icon::gridView: return "grid-view";
    case Icon::qrScanner: return "qr-scanner";
    case Icon::barcode: return "barcode";
    case Icon::image: return "image";
    case Icon::imageOff: return "image-off";
    case Icon::category: return "category";
    case Icon::tag: return "tag";
    case Icon::addPhoto: return "add-photo";
    case Icon::keyboard: return "keyboard";
    case Icon::flashOff: return "flash-off";
    case Icon::addCart: return "add-cart";
    case Icon::percent: return "percent";
    case Icon::skip: return "skip";
    case Icon::print: return "print";
    case Icon::creditCard: return "credit-card";
    case Icon::arrowForward: return "arrow-forward";
    case Icon::document: return "document";
    case Icon::sms: return "sms";
    case Icon::alarm: return "alarm";
    case Icon::bellOff: return "bell-off";
    case Icon::doneAll: return "done-all";
    case Icon::menu: return "menu";
    case Icon::analytics: return "analytics";
    case Icon::speed: return "speed";
    case Icon::currencyCoin: return "currency-coin";
    case Icon::adminPanel: return "admin-panel";
    case Icon::bugReport: return "bug-report";
    case Icon::expandMore: return "expand-more";
    case Icon::devices: return "devices";
    case Icon::web: return "web";
    case Icon::desktop: return "desktop";
    case Icon::laptop: return "laptop";
    case Icon::computer: return "computer";
    case Icon::android: return "android";
    case Icon::apple: return "apple";
    case Icon::deviceUnknown: return "device-unknown";
    case Icon::groupAdd: return "group-add";
    case Icon::calendarToday: return "calendar-today";
    case Icon::dateRange: return "date-range";
    case Icon::calendarMonth: return "calendar-month";
    case Icon::history: return "history";
    case Icon::lightbulb: return "lightbulb";
    case Icon::gift: return "gift";
    case Icon::sparkles: return "sparkles";
    case Icon::celebration: return "celebration";
    case Icon::personSearch: return "person-search";
    case Icon::inbox: return "inbox";
    case Icon::moneyOff: return "money-off";
    case Icon::pendingActions: return "pending-actions";
    }
    // Reached only by a value that matches no case, such as an integer cast to Icon; it then shows
    // as the check mark.
    return "check";
}

// The SVG text with its drawing colour (#000000 in the files) replaced.
QByteArray coloured(Icon icon, const QColor &color)
{
    // Keyed by icon alone: the text is kept as read, so one entry serves every colour.
    static QHash<int, QByteArray> sources;
    auto it = sources.find(int(icon));
    if (it == sources.end()) {
        QFile file(Icons::resourcePath(icon));
        file.open(QIODevice::ReadOnly);
        it = sources.insert(int(icon), file.readAll());
    }
    // replace() below detaches this copy, so the cached text keeps its #000000 for the next
    // colour.
    QByteArray svg = *it;
    svg.replace("#000000", color.name(QColor::HexRgb).toLatin1());
    // HexRgb leaves the alpha out, so a translucent colour gets an opacity on the root element:
    // alpha 128 becomes opacity="0.502". QByteArray::number() writes a decimal point in every
    // locale, as SVG needs.
    if (color.alpha() < 255) {
        const QByteArray opacity = " opacity=\"" + QByteArray::number(color.alphaF(), 'f', 3) + "\"";
        svg.replace("<svg ", "<svg" + opacity + " ");
    }
    return svg;
}
} // namespace

QString Icons::resourcePath(Icon icon)
{
    // Must come before the path is used: the file can't be opened until its resource is
    // registered.
    ensureIconResources();
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(fileName(icon)));
}

QString Icons::whiteCheckMarkPath()
{
    // A style sheet opens the path by itself later, without passing through pixmap(), so
    // registration has to happen here.
    ensureIconResources();
    return QStringLiteral(":/icons/check-white.svg");
}

QString Icons::mutedChevronDownPath()
{
    ensureIconResources();
    return QStringLiteral(":/icons/expand-more-muted.svg");
}

// The cache key holds all four arguments. Size 12 at ratio 2 and size 24 at ratio 1 both take 24 x
// 24 pixels, but stay separate entries because their pixmaps carry different ratios.
QPixmap Icons::pixmap(Icon icon, const QColor &color, int size, qreal devicePixelRatio)
{
    // Every screen asks for the same few icons each time it is built (and icon() for six sizes
    // of each): each is drawn from its SVG once and then shared.
    const QString key = QStringLiteral("tolvex-icon:") + QString::number(int(icon)) + QLatin1Char(':')
        + QString::number(quint64(color.rgba64()), 16) + QLatin1Char(':') + QString::number(size) + QLatin1Char(':')
        + QString::number(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // Rounded up so that a fractional ratio loses no pixels: 18 at 1.25 is 22.5 and gives 23. At
    // least 1, since a painter can't draw on the null pixmap that a side of 0 would make.
    const int side = std::max(1, int(std::ceil(size * devicePixelRatio)));
    pixmap = QPixmap(side, side);
    // A new QPixmap holds undefined pixels, and the drawing may leave some of them untouched.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(coloured(icon, color));
    QPainter painter(&pixmap);
    // The target is in device pixels because the pixmap's ratio is still 1 here. Set earlier, a
    // ratio of 2 would make the painter double this rectangle and push most of the drawing off the
    // pixmap.
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon Icons::icon(Icon icon, const QColor &color)
{
    QIcon result;
    // All are drawn at ratio 1. The larger sizes matter because QIcon scales a pixmap down but not
    // up: on a screen of ratio 2, a request for 24 can be served from the 48 pixel entry.
    for (int size : {16, 18, 20, 24, 32, 48})
        result.addPixmap(pixmap(icon, color, size));
    return result;
}

} // namespace tolvex::ui
