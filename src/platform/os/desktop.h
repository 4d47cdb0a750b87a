#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace tolvex::os {

// Opening addresses in the external handler and the clipboard. Tests install an opener to see
// what would have been opened instead of launching a browser.
class Desktop {
public:
    using UrlOpener = std::function<bool(const QUrl &)>;
    // Answers whether the desktop has an application registered for a URL scheme.
    using SchemeHandlerQuery = std::function<QCoro::Task<bool>(QString scheme)>;
    static bool openUrl(const QUrl &url);
    static void setUrlOpener(UrlOpener opener);
    // Whether an application is registered for the address's scheme ("xdg-mime query default
    // x-scheme-handler/<scheme>"); false when the question cannot be asked. Never throws.
    static QCoro::Task<bool> canOpenUrl(QUrl url);
    static void setSchemeHandlerQuery(SchemeHandlerQuery query);
    static void setClipboardText(const QString &text);
    static QString clipboardText();
};

} // namespace tolvex::os
