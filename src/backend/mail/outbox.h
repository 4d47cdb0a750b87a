#pragma once

#include <QString>
#include <QStringList>

namespace tolvex::backend {

// Mail of the embedded services (one-time codes, reset links): each message is an .eml file in
// the outbox folder, readable by the owner only, until a mail server is configured.
class Outbox {
public:
    explicit Outbox(QString folder);

    // Writes one plain-text message and answers its file path; throws os::FolderError when the
    // file cannot be written.
    QString send(const QString &to, const QString &subject, const QString &body);

    const QString &folder() const { return m_folder; }
    // The messages written so far, oldest first.
    QStringList messages() const;

private:
    QString m_folder;
};

} // namespace tolvex::backend
