/*
 * Drives a local document database emulator over HTTP: a child Java process is started on a
 * loopback port, and requests go to that port through send(). Values cross over as REST JSON, each
 * wrapped in an object whose key names its type. valueToRest() and valueFromRest() handle one
 * value and hand maps to toRest() and fromRest(), which call them back for each field, so nesting
 * is followed to any depth. start() has to come first, since it sets the port that url() builds
 * addresses from. Document reads and writes go through call(), while setRules() and clear() send
 * to the emulator's own administrative paths.
 */
#include "support/docdb_emulator.h"

#include "platform/clock/timestamp.h"
#include "support/emulator_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <limits>

namespace tolvex::test {

namespace docdb_emulator {

QString jarPath()
{
    // A variable that is unset and one that is set but empty read the same here: both give the
    // default path.
    const QString configured = qEnvironmentVariable("TOLVEX_DOCDB_EMULATOR_JAR");
    return configured.isEmpty()
        ? QStringLiteral("/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar")
        : configured;
}

// Searches PATH and gives an empty string when nothing is found, which available() tests for.
QString javaPath() { return QStandardPaths::findExecutable(QStringLiteral("java")); }

// The timeout is a safety net: on a loaded machine the emulator's first answers (its JVM warming
// up, a rules file compiled) take tens of seconds.
EmulatorAnswer send(const QByteArray &method, const QUrl &url, const QByteArray &body, const QString &token, int timeoutMs = 180000)
{
    return callEmulator(method, url, body, token, timeoutMs);
}

QString restTime(Timestamp time)
{
    // The text is made of whole seconds and a remainder padded to six digits. For 1,000,042
    // microseconds with seconds() at 1, the remainder is 42, giving 1970-01-01T00:00:01.000042Z.
    // Without the padding, .42 would read as 420,000 microseconds.
    const std::int64_t seconds = time.seconds();
    const QString date = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return date + QLatin1Char('.') + QStringLiteral("%1").arg(time.micros() - seconds * 1'000'000, 6, 10, QLatin1Char('0'))
        + QLatin1Char('Z');
}

Timestamp fromRestTime(const QString &text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    // With no fraction the final Z is cut here; with one, the Z is at the end of the fraction and
    // is cut there.
    const QString whole = (dot < 0 ? text.chopped(1) : text.left(dot));
    const QDateTime date = QDateTime::fromString(whole, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The parsed date carries no zone and would count as local time, so its date and time are
    // taken over into a UTC value; otherwise the result would shift by the machine's offset.
    QDateTime utc(date.date(), date.time(), Qt::UTC);
    QString fraction = dot < 0 ? QString() : text.mid(dot + 1).chopped(1);
    // Padding on the right and then cutting to six digits turns any fraction into microseconds:
    // "5" becomes 500000, and "123456789" becomes 123456, with the further digits dropped, not
    // rounded.
    fraction = (fraction + QStringLiteral("000000")).left(6);
    return Timestamp::fromMicros(utc.toSecsSinceEpoch() * 1'000'000 + fraction.toLongLong());
}

QJsonObject valueToRest(const docdb::Value &value)
{
    using T = docdb::Value::Type;
    switch (value.type()) {
    case T::Null: return {{"nullValue", QJsonValue::Null}};
    case T::Bool: return {{"booleanValue", value.toBool()}};
    // Sent as text because a JSON number read as a double is exact only up to 2^53, less than a
    // 64-bit integer can hold.
    case T::Integer: return {{"integerValue", QString::number(value.toInt())}};
    case T::Double: {
        // JSON has no NaN or infinities: the REST interface takes them as text.
        const double d = value.toDouble();
        if (std::isnan(d))
            return {{"doubleValue", "NaN"}};
        if (std::isinf(d))
            return {{"doubleValue", d > 0 ? "Infinity" : "-Infinity"}};
        // The key, not the number's look, keeps the type: 3.0 may be written as 3 and still comes
        // back as a double.
        return {{"doubleValue", d}};
    }
    case T::Timestamp: return {{"timestampValue", restTime(value.toTimestamp())}};
    case T::String: return {{"stringValue", value.toString()}};
    case T::Bytes: return {{"bytesValue", QString::fromLatin1(value.toBytes().toBase64())}};
    case T::Array: {
        QJsonArray values;
        for (const docdb::Value &element : value.toArray())
            values.append(valueToRest(element));
        return {{"arrayValue", QJsonObject{{"values", values}}}};
    }
    case T::Map: return {{"mapValue", QJsonObject{{"fields", DocDbEmulator::toRest(value.toMap())}}}};
    // A sentinel has no value form here: it leaves the switch and gives an empty object, without a
    // type key.
    case T::Sentinel: break;
    }
    return {};
}

docdb::Value valueFromRest(const QJsonObject &value)
{
    // The type is found by which key is present. nullValue has no branch of its own: it reaches
    // the default Value at the end, as does any key not listed here.
    if (value.contains(QStringLiteral("booleanValue")))
        return value.value(QStringLiteral("booleanValue")).toBool();
    if (value.contains(QStringLiteral("integerValue")))
        return docdb::Value(value.value(QStringLiteral("integerValue")).toString().toLongLong());
    if (value.contains(QStringLiteral("doubleValue"))) {
        const QJsonValue d = value.value(QStringLiteral("doubleValue"));
        if (!d.isString())
            return d.toDouble();
        const QString text = d.toString();
        if (text == QLatin1String("NaN"))
            return std::numeric_limits<double>::quiet_NaN();
        // Text other than NaN is taken as an infinity, and only a leading minus sign decides
        // which: "-Infinity" is negative, the rest positive.
        return text.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (value.contains(QStringLiteral("timestampValue")))
        return fromRestTime(value.value(QStringLiteral("timestampValue")).toString());
    if (value.contains(QStringLiteral("stringValue")))
        return value.value(QStringLiteral("stringValue")).toString();
    if (value.contains(QStringLiteral("bytesValue")))
        return docdb::Value::bytes(QByteArray::fromBase64(value.value(QStringLiteral("bytesValue")).toString().toLatin1()));
    if (value.contains(QStringLiteral("arrayValue"))) {
        docdb::Array array;
        // A missing "values" key reads as an empty list, so an empty array comes back as an empty
        // array and not as null. The same holds for a map without "fields".
        for (const QJsonValue &element : value.value(QStringLiteral("arrayValue")).toObject().value(QStringLiteral("values")).toArray())
            array.push_back(valueFromRest(element.toObject()));
        return array;
    }
    if (value.contains(QStringLiteral("mapValue")))
        return DocDbEmulator::fromRest(value.value(QStringLiteral("mapValue")).toObject().value(QStringLiteral("fields")).toObject());
    return docdb::Value();
}

} // namespace docdb_emulator

using namespace docdb_emulator;

// Wherever the emulator is installed its tests run with the others, unless
// TOLVEX_DOCDB_EMULATOR_TESTS=0 leaves them out (a quicker run of the rest).
bool DocDbEmulator::wanted() { return qEnvironmentVariable("TOLVEX_DOCDB_EMULATOR_TESTS") != QLatin1String("0"); }

// wanted() is asked first, so the file system and PATH are not searched when the tests are left
// out.
bool DocDbEmulator::available() { return wanted() && QFile::exists(jarPath()) && !javaPath().isEmpty(); }

QString DocDbEmulator::skipMessage()
{
    if (!wanted())
        return QStringLiteral("The tests against the document database emulator are left out (TOLVEX_DOCDB_EMULATOR_TESTS=0): "
                              "skipped");
    return QStringLiteral("The document database emulator is not installed (package google-cloud-cli-firestore-emulator and a "
                          "Java runtime; or TOLVEX_DOCDB_EMULATOR_JAR naming its jar): the tests against it are skipped");
}

DocDbEmulator *DocDbEmulator::shared()
{
    return startOnce<DocDbEmulator>("document database emulator", [] { return std::make_unique<DocDbEmulator>(); });
}

DocDbEmulator::DocDbEmulator(QString projectId) : m_projectId(std::move(projectId)) {}

bool DocDbEmulator::start(QString *problem)
{
    // The port must be set before the process starts: both the argument and the probe's url() read
    // it.
    m_port = EmulatorProcess::freePort();
    // Ready means that a GET of the root answers 200, tried with pauses of 200 ms for up to 120
    // seconds. Each try has its own limit of 2000 ms, because send()'s default of 180 seconds
    // would let a single unanswered try outlast the whole wait.
    return m_process.start(javaPath(),
                           {QStringLiteral("-Duser.language=en"), QStringLiteral("-cp"), jarPath(),
                            QStringLiteral("com.google.cloud.datastore.emulator.firestore.CloudFirestore"), QStringLiteral("start"),
                            QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(m_port)},
                           {}, std::chrono::seconds(120), 200,
                           [this] { return send("GET", QUrl(url() + QStringLiteral("/")), {}, {}, 2000).status == 200; }, problem);
}

QString DocDbEmulator::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

bool DocDbEmulator::setRules(const QString &rules, QString *problem)
{
    const QJsonObject body{{"rules", QJsonObject{{"files", QJsonArray{QJsonObject{{"name", "docdb.rules"}, {"content", rules}}}}}}};
    const EmulatorAnswer answer = send("PUT", QUrl(url() + QStringLiteral("/emulator/v1/projects/%1:securityRules").arg(m_projectId)),
                                   QJsonDocument(body).toJson(QJsonDocument::Compact), {});
    // `problem` may be null; the result is then told by the return value alone.
    if (answer.status != 200 && problem)
        *problem = QStringLiteral("status %1: %2").arg(QString::number(answer.status), QString::fromUtf8(answer.body));
    return answer.status == 200;
}

QString DocDbEmulator::repositoryRules(const QStringList &operators, const QString &owner)
{
    // An unreadable file gives an empty string, not an error.
    QFile file(QStringLiteral(TOLVEX_SOURCE_DIR "/deploy/docdb.rules"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString rules = QString::fromUtf8(file.readAll());
    QStringList quoted;
    // Each entry becomes a quoted literal, trimmed and in lower case: " Op1 " turns into 'op1'. A
    // quote inside an entry is not escaped, so entries must not contain one.
    for (const QString &address : operators)
        quoted << QLatin1Char('\'') + address.trimmed().toLower() + QLatin1Char('\'');
    // The replacement looks for this exact text, so the rules file and this string must change
    // together: if they differ, nothing is replaced and the file's own function stays. An empty
    // list produces the same text again.
    rules.replace(QStringLiteral("function deploymentOperators() { return []; }"),
                  QStringLiteral("function deploymentOperators() { return [") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]; }"));
    rules.replace(QStringLiteral("function deploymentOwner() { return ''; }"),
                  QStringLiteral("function deploymentOwner() { return '") + owner.trimmed().toLower() + QStringLiteral("'; }"));
    return rules;
}

void DocDbEmulator::openRules()
{
    setRules(QStringLiteral("rules_version = '2';\nservice cloud.firestore {\n  match /databases/{database}/documents {\n"
                            "    match /{document=**} { allow read, write: if true; }\n  }\n}\n"));
}

void DocDbEmulator::clear()
{
    send("DELETE", QUrl(url() + QStringLiteral("/emulator/v1/projects/%1/databases/(default)/documents").arg(m_projectId)), {}, {});
}

DocDbEmulator::Reply DocDbEmulator::call(const QByteArray &method, const QString &pathAndVerb, const QJsonObject &body,
                                         const QString &token) const
{
    // pathAndVerb is appended as it is, so it brings its own separator: "/" before a document
    // path, ":" before a verb such as commit.
    QUrl address(url() + QStringLiteral("/v1/projects/%1/databases/(default)/documents").arg(m_projectId) + pathAndVerb);
    const EmulatorAnswer answer = send(method, address, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    Reply reply;
    reply.httpStatus = answer.status;
    // Text that is not JSON parses to a null document, which leaves `body` an empty object.
    const QJsonDocument json = QJsonDocument::fromJson(answer.body);
    if (json.isArray())
        reply.list = json.array();
    else
        reply.body = json.object();
    // The status name comes from an error object in `body`. A failure without one, such as no
    // answer at all, leaves it empty, so success is judged by ok() and not by an empty status.
    if (!reply.ok())
        reply.status = reply.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("status")).toString();
    return reply;
}

QString DocDbEmulator::documentName(const QString &path) const
{
    return QStringLiteral("projects/%1/databases/(default)/documents/").arg(m_projectId) + path;
}

void DocDbEmulator::put(const QString &path, const docdb::Map &data) const
{
    // The update carries no field mask, so the document is replaced whole, or created: fields
    // missing from `data` do not survive.
    const QJsonObject write{{"update", QJsonObject{{"name", documentName(path)}, {"fields", toRest(data)}}}};
    const Reply reply = call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}});
    // A failed write only logs a warning, and the caller goes on.
    if (!reply.ok())
        qWarning("Could not put %s: %s", qPrintable(path), qPrintable(reply.status));
}

std::optional<docdb::Map> DocDbEmulator::get(const QString &path) const
{
    // Any failure gives nullopt, not just a missing document. A document that exists without
    // fields gives an empty map instead.
    const Reply reply = call("GET", QLatin1Char('/') + path);
    if (!reply.ok())
        return std::nullopt;
    return fromRest(reply.body.value(QStringLiteral("fields")).toObject());
}

QString DocDbEmulator::updateTime(const QString &path) const
{
    return call("GET", QLatin1Char('/') + path).body.value(QStringLiteral("updateTime")).toString();
}

std::vector<std::pair<QString, docdb::Map>> DocDbEmulator::list(const QString &collectionPath) const
{
    std::vector<std::pair<QString, docdb::Map>> documents;
    QString pageToken;
    // Reads pages of up to 300 until no token comes back: 650 documents in full pages take three
    // calls. A failed call brings no token either, so it ends the loop with what was read before
    // it.
    do {
        QString query = QStringLiteral("?pageSize=300");
        // The token is encoded because characters such as + or & in it would change the meaning of
        // the query.
        if (!pageToken.isEmpty())
            query += QStringLiteral("&pageToken=") + QString::fromLatin1(QUrl::toPercentEncoding(pageToken));
        const Reply reply = call("GET", QLatin1Char('/') + collectionPath + query);
        for (const QJsonValue &doc : reply.body.value(QStringLiteral("documents")).toArray()) {
            const QString name = doc.toObject().value(QStringLiteral("name")).toString();
            // The id is the last segment of the full resource name.
            documents.emplace_back(name.section(QLatin1Char('/'), -1), fromRest(doc.toObject().value(QStringLiteral("fields")).toObject()));
        }
        pageToken = reply.body.value(QStringLiteral("nextPageToken")).toString();
    } while (!pageToken.isEmpty());
    return documents;
}

QJsonObject DocDbEmulator::toRest(const docdb::Map &fields)
{
    QJsonObject out;
    for (const auto &[key, value] : fields)
        out.insert(key, valueToRest(value));
    return out;
}

docdb::Map DocDbEmulator::fromRest(const QJsonObject &fields)
{
    // Fields are inserted in sorted key order, whatever their order in the answer.
    QStringList keys = fields.keys();
    keys.sort();
    docdb::Map map;
    for (const QString &key : keys)
        map.insert(key, valueFromRest(fields.value(key).toObject()));
    return map;
}

} // namespace tolvex::test
