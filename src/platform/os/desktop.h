#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace tolvex::os {

// Opening addresses in the external handler and the clipboard. Tests install an opener to see
// what would have been opened instead of launching a browser.
class Desktop {
public:
    using UrlOpener = std::function<bool(const QUrl &)>;
    static bool openUrl(const QUrl &url);
    static void setUrlOpener(UrlOpener opener);
    static void setClipboardText(const QString &text);
    static QString clipboardText();
};

} // namespace tolvex::os
