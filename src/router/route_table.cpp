/*
 * Turns a location into the route that serves it. Parsing cuts the text into path, query and
 * decoded segments; matching compares the segments with each pattern in turn, collects the
 * parameters and checks those that name documents. A match points into the table's own vector, so
 * adding a route afterwards can leave that pointer dangling, while replacing a builder does not.
 */
#include "router/route_table.h"

#include <QUrl>
#include <QVariant>
#include <QWidget>

namespace tolvex {

// For example, "/a/b%20c/?x=1#top" gives the path "/a/b%20c", the query x=1 and the segments "a"
// and "b c": the path stays encoded, only the segments are decoded.
ParsedLocation parseLocation(const QString &location)
{
    ParsedLocation parsed;
    const qsizetype queryAt = location.indexOf(QLatin1Char('?'));
    QString rawPath = queryAt < 0 ? location : location.left(queryAt);
    if (const qsizetype hashAt = rawPath.indexOf(QLatin1Char('#')); hashAt >= 0)
        rawPath.truncate(hashAt);
    if (queryAt >= 0) {
        QString rawQuery = location.mid(queryAt + 1);
        if (const qsizetype hashAt = rawQuery.indexOf(QLatin1Char('#')); hashAt >= 0)
            rawQuery.truncate(hashAt);
        parsed.query = QUrlQuery(rawQuery);
    }
    // The size test keeps the root "/" from being cut down to nothing.
    while (rawPath.size() > 1 && rawPath.endsWith(QLatin1Char('/')))
        rawPath.chop(1);
    parsed.path = rawPath;
    // Split before decoding, so an encoded "/" stays inside its segment (and is refused as an id).
    const QStringList raw = rawPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : raw)
        parsed.segments << QUrl::fromPercentEncoding(segment.toUtf8());
    return parsed;
}

bool isPlaceholderPage(const QWidget *page)
{
    return page && page->property(placeholderPageProperty).toBool();
}

bool isSafeDocumentId(const QString &id)
{
    if (id.isEmpty() || id.size() > 128 || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    if (id.startsWith(QLatin1String("__")) && id.endsWith(QLatin1String("__")))
        return false;
    for (const QChar c : id) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The order of adding is the order of matching: a fixed pattern such as "/items/new" must come
// before "/items/:id", which would otherwise take it with the id "new".
void RouteTable::add(RouteDef route) { m_routes.push_back(std::move(route)); }

bool RouteTable::setBuilder(const QString &pattern, PageBuilder build)
{
    for (auto &route : m_routes) {
        if (route.pattern == pattern) {
            route.build = std::move(build);
            return true;
        }
    }
    return false;
}

void RouteTable::setShellBuilder(ShellKind shell, ShellBuilder build) { m_shells[int(shell)] = std::move(build); }

// A shell without a builder gives an empty function, which must be tested before it is called.
ShellBuilder RouteTable::shellBuilder(ShellKind shell) const { return m_shells.value(int(shell)); }

const RouteDef *RouteTable::find(const QString &pattern) const
{
    for (const auto &route : m_routes) {
        if (route.pattern == pattern)
            return &route;
    }
    return nullptr;
}

std::optional<RouteMatch> RouteTable::match(const QString &location) const
{
    const ParsedLocation parsed = parseLocation(location);
    if (!parsed.path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (const auto &route : m_routes) {
        const QStringList pattern = route.pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // A parameter fills exactly one segment, so patterns of another length cannot match.
        if (pattern.size() != parsed.segments.size())
            continue;
        QMap<QString, QString> params;
        bool matches = true;
        for (qsizetype i = 0; i < pattern.size() && matches; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':'))) {
                params.insert(pattern[i].mid(1), parsed.segments[i]);
            } else {
                matches = pattern[i] == parsed.segments[i];
            }
        }
        if (!matches)
            continue;
        // An unsafe id ends the search instead of trying later routes. A name listed here but
        // absent from the pattern reads as empty and is refused too.
        for (const QString &name : route.idParams) {
            if (!isSafeDocumentId(params.value(name)))
                return std::nullopt;
        }
        RouteMatch found;
        found.route = &route;
        found.path = parsed.path;
        found.location = location;
        found.params = std::move(params);
        found.query = parsed.query;
        return found;
    }
    return std::nullopt;
}

} // namespace tolvex
