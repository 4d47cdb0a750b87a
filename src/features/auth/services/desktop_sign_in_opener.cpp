/*
 * Picks a way to show the sign-in page and falls back to the next one when a step finds nothing or
 * fails. Each step first asks for a replaceable hook and uses the system's own behaviour where the
 * hook is empty. Pages on a reserved host are the exception: they either open in the registered
 * window or not at all.
 */
#include "features/auth/services/desktop_sign_in_opener.h"

#include "features/auth/services/desktop_link.h"
#include "platform/http/http_client.h"
#include "platform/log/debug_log.h"
#include "platform/os/desktop.h"
#include "platform/os/process.h"
#include "platform/state/app_scope.h"

#include <QStandardPaths>

namespace tolvex {

namespace {

const QString kOpenerComponent = QStringLiteral("DesktopSignIn");

struct Hooks {
    DesktopSignInOpener::InAppPageOpener inApp;
    DesktopSignInOpener::BrowserFinder finder;
    DesktopSignInOpener::ProcessStarter starter;
};

// Kept in the application scope, so each test starts from the system's behaviour.
Hooks &hooks()
{
    // Serves calls made while no scope is current; what is set then stays for the life of the
    // process.
    static Hooks outsideAnyScope;
    auto *scope = state::AppScope::current();
    return scope ? scope->get<Hooks>() : outsideAnyScope;
}

// Browsers that open a page as an application window of its own.
std::optional<QString> findAppWindowBrowser()
{
    // The order is the preference: the first name found on the search path wins.
    static const QStringList candidates{QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-stable"),
                                        QStringLiteral("msedge"), QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
                                        QStringLiteral("google-chrome")};
    for (const QString &name : candidates) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

} // namespace

void DesktopSignInOpener::setInAppPageOpener(InAppPageOpener opener) { hooks().inApp = std::move(opener); }
void DesktopSignInOpener::setBrowserFinder(BrowserFinder finder) { hooks().finder = std::move(finder); }
void DesktopSignInOpener::setProcessStarter(ProcessStarter starter) { hooks().starter = std::move(starter); }

QStringList DesktopSignInOpener::appWindowArguments(const QUrl &url)
{
    // The address is joined to its switch as one argument, fully encoded, so it holds no spaces.
    return {QStringLiteral("--app=") + url.toString(QUrl::FullyEncoded), QStringLiteral("--window-size=500,700")};
}

bool DesktopSignInOpener::open(const QUrl &url)
{
    // A page of the embedded backend exists only inside this program.
    if (http::HttpClient::isReservedHost(url.host())) {
        if (hooks().inApp && hooks().inApp(url))
            return true;
        debugLog::warning(kOpenerComponent, QStringLiteral("No window is registered for this program's sign-in page"));
        return false;
    }
    try {
        // No browser found, a start that answers false and a thrown error all end at the default
        // browser below.
        const auto browser = hooks().finder ? hooks().finder() : findAppWindowBrowser();
        if (browser) {
            const QStringList arguments = appWindowArguments(url);
            const bool started = hooks().starter ? hooks().starter(*browser, arguments) : os::startDetached(*browser, arguments);
            if (started)
                return true;
        }
    } catch (const std::exception &error) {
        // The error text may quote the address, which carries the code, so it is masked before
        // logging.
        debugLog::warning(kOpenerComponent, QStringLiteral("Browser window not started: ")
                                          + desktopLink::withoutLinkCodes(QString::fromUtf8(error.what())));
    }
    return os::Desktop::openUrl(url);
}

} // namespace tolvex
