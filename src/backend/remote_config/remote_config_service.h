#pragma once

// The embedded remote-configuration service: answers the client's fetch from
// "remote_config.json" in the data folder, a JSON object of key to value. A missing file serves
// no template (the client keeps its in-app defaults); so does a malformed one, which is reported
// with its line. The file is read on a worker, and an announcement longer than any strip shows
// is served cut.

#include "platform/http/http_types.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <map>

namespace tolvex::backend {

class RemoteConfigService {
public:
    static constexpr const char *fileName = "remote_config.json";
    // The most of "announcement" that is served: more than the window's strip shows, far less
    // than what would hold up the window while it is passed on.
    static constexpr qsizetype kMaxAnnouncementChars = 2000;

    // Answers the host of the deployment's remote-configuration address in-process.
    static void install();
    static void uninstall();

    struct Template {
        bool exists = false;
        std::map<QString, QString> entries;
        // Empty unless the file is malformed.
        QString problem;
    };
    // Texts stay texts, flags become "true" / "false", numbers their JSON text, lists and maps
    // their compact JSON; null values are left out; "announcement" is cut to its bound.
    static Template readTemplate(const QString &filePath);
    // At most the first kMaxAnnouncementChars UTF-16 units of `text`, in whole characters.
    static QString cutAnnouncement(const QString &text);
    // Tests: called on the thread that reads the file, before each read (the observer in place
    // when the read starts).
    static void setReadObserverForTesting(std::function<void()> observer);

    static QCoro::Task<http::HttpResponse> handle(http::HttpRequest request);
};

} // namespace tolvex::backend
