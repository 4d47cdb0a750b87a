#pragma once

// The application's routes: path patterns with ":name" parameters, matched in table order, each
// with the page it builds, the frame (shell) it sits in and how it appears.

#include "platform/ui/navigator.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tolvex {

class AppRouter;

// A page that stands in for a screen that is not built yet carries this property (true): the
// router never remembers it as the last route.
inline constexpr char placeholderPageProperty[] = "tolvexPlaceholderPage";
bool isPlaceholderPage(const QWidget *page);

enum class PageKind { Plain, NoTransition };
enum class ShellKind { None, App, Admin };

// What a page builder gets: the location and its parts, parameters already decoded.
struct RouteContext {
    QString location; // path with query
    QString path;
    QString pattern;
    QMap<QString, QString> params;
    QUrlQuery query;
    AppRouter *router = nullptr;

    QString param(const QString &name) const { return params.value(name); }
};

using PageBuilder = std::function<QWidget *(const RouteContext &context)>;
// Builds a frame around `navigator`, the nested navigator of the routes inside that frame.
using ShellBuilder = std::function<QWidget *(AppRouter &router, QWidget *navigator)>;

struct RouteDef {
    QString pattern;
    PageBuilder build;
    ShellKind shell = ShellKind::None;
    PageKind kind = PageKind::Plain;
    // A route that only sends elsewhere.
    QString redirectTo;
    // Parameters that name a stored document: they must pass isSafeDocumentId.
    QStringList idParams;
};

struct RouteMatch {
    const RouteDef *route = nullptr;
    QString path;
    QString location;
    QMap<QString, QString> params;
    QUrlQuery query;
};

// A location split into its path (without trailing slash) and query.
struct ParsedLocation {
    QString path;
    QUrlQuery query;
    QStringList segments; // percent-decoded
};
ParsedLocation parseLocation(const QString &location);

// A text that may be used as a document id: not empty, at most 128 characters, no "/", no
// control characters, not "." or "..", not reserved ("__...__").
bool isSafeDocumentId(const QString &id);

class RouteTable {
public:
    void add(RouteDef route);
    // Replaces the builder of an existing pattern (a feature installing its screen).
    bool setBuilder(const QString &pattern, PageBuilder build);
    void setShellBuilder(ShellKind shell, ShellBuilder build);
    ShellBuilder shellBuilder(ShellKind shell) const;
    const std::vector<RouteDef> &routes() const { return m_routes; }
    const RouteDef *find(const QString &pattern) const;

    // The first route whose pattern matches the location's path and whose document-id
    // parameters are safe; none when nothing matches.
    std::optional<RouteMatch> match(const QString &location) const;

private:
    std::vector<RouteDef> m_routes;
    QMap<int, ShellBuilder> m_shells;
};

} // namespace tolvex
