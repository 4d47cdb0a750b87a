/*
 * Writes outgoing mail as .eml files into one folder and lists them again. send() cleans the
 * header values, builds the message with CRLF line ends and stores it under a name that starts
 * with the UTC time and a sequence number. messages() relies on that naming, since it only sorts
 * by name.
 */
#include "backend/mail/outbox.h"

#include "backend/common/secrets.h"
#include "platform/os/private_file.h"
#include "platform/clock/clock.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <stdexcept>

namespace tolvex::backend {

namespace {

// Header values come from users (addresses, names): no line breaks may reach the header block.
QString headerValue(const QString &text)
{
    QString value = text;
    // Each line-break character becomes a space, so "a\r\nTo: b" stays one header line.
    value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value.trimmed();
}

// A pure ASCII subject stays as it is; otherwise the UTF-8 bytes go out as a Base64 encoded word,
// so "Grüße" becomes "=?UTF-8?B?R3LDvMOfZQ==?=".
QByteArray encodedSubject(const QString &subject)
{
    const QString clean = headerValue(subject);
    bool ascii = true;
    for (QChar c : clean)
        ascii = ascii && c.unicode() < 128;
    return ascii ? clean.toLatin1() : "=?UTF-8?B?" + clean.toUtf8().toBase64() + "?=";
}

} // namespace

Outbox::Outbox(QString folder) : m_folder(std::move(folder)) {}

QString Outbox::send(const QString &to, const QString &subject, const QString &body)
{
    os::makePrivateFolder(m_folder);
    // Taken once, so that the file name and the Date header agree.
    const auto now = Clock::now();
    const QString id = secrets::randomToken(9);
    // The sequence number keeps the names in sending order even when the clock stands still.
    const auto sequence = QDir(m_folder).entryList({QStringLiteral("*.eml")}, QDir::Files).size() + 1;
    // The sequence is one more than the number of .eml files present, padded to six digits: with
    // two files there, the next gets 000003. Padding makes name order match number order.
    const QString fileName = QStringLiteral("%1_%2_%3.eml")
                                 .arg(now.toUtcDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                                 .arg(sequence, 6, 10, QLatin1Char('0'))
                                 .arg(id);
    const QString path = QDir(m_folder).filePath(fileName);

    QByteArray text;
    text += "From: Tolvex <no-reply@tolvex.invalid>\r\n";
    text += "To: " + headerValue(to).toUtf8() + "\r\n";
    text += "Subject: " + encodedSubject(subject) + "\r\n";
    text += "Date: " + QLocale::c().toString(now.toUtcDateTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")).toLatin1() + "\r\n";
    text += "Message-ID: <" + id.toLatin1() + "@tolvex.invalid>\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    // Existing CRLF pairs are reduced to LF first; otherwise the second replacement would turn
    // "\r\n" into "\r\r\n".
    QString normalised = body;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    text += normalised.toUtf8();
    if (!text.endsWith("\r\n"))
        text += "\r\n";

    os::writePrivateFile(path, text);
    return path;
}

// A folder that does not exist yet gives an empty list.
QStringList Outbox::messages() const
{
    QStringList paths;
    const QDir dir(m_folder);
    for (const auto &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

} // namespace tolvex::backend
