/*
 * Checks and takes apart two kinds of path: slash-separated document and collection paths, and
 * dotted field paths that lead into nested maps. The check functions return quietly or throw an
 * invalid-argument error. A field path goes through parseFieldPath once, and the resulting segment
 * list is what lookup, setAt and removeAt walk; joinFieldPath turns such a list back into text
 * that parses to the same segments. The functions keep no state between calls.
 */
#include "platform/docdb/paths.h"

#include "platform/docdb/docdb_error.h"

#include <QRandomGenerator>

namespace tolvex::docdb::paths {

namespace {

[[noreturn]] void pathsInvalid(const QString &message) { throw DocDbError(DocDbError::Code::InvalidArgument, message); }

// Collection ids, document ids and field names of this shape belong to the database itself.
bool reservedName(const QString &name)
{
    // The length test keeps "__" and "___" usable, where the leading and trailing underscores
    // would overlap; "____" is the shortest reserved name.
    return name.size() >= 4 && name.startsWith(QLatin1String("__")) && name.endsWith(QLatin1String("__"));
}

void checkSegments(const QString &path, bool document)
{
    if (path.isEmpty())
        pathsInvalid(QStringLiteral("Empty path"));
    // The split keeps empty parts, so a leading, trailing or doubled slash shows up as an empty
    // segment and is refused below.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty())
            pathsInvalid(QStringLiteral("Invalid path \"%1\": empty segment").arg(path));
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || reservedName(segment))
            pathsInvalid(QStringLiteral("Invalid path \"%1\"").arg(path.left(60)));
        if (!QStringView(segment).isValidUtf16())
            pathsInvalid(QStringLiteral("Invalid path: a segment is not valid text"));
        if (segment.toUtf8().size() > kMaxIdBytes)
            pathsInvalid(QStringLiteral("Invalid path \"%1\": a segment is longer than %2 bytes").arg(path.left(60), QString::number(kMaxIdBytes)));
    }
    // Collections and documents alternate from the root: "users/u1" has 2 segments and is a
    // document, "users/u1/bills" has 3 and is a collection.
    const bool even = segments.size() % 2 == 0;
    if (document && !even)
        pathsInvalid(QStringLiteral("\"%1\" is not a document path").arg(path));
    if (!document && even)
        pathsInvalid(QStringLiteral("\"%1\" is not a collection path").arg(path));
}

} // namespace

void checkDocumentPath(const QString &path) { checkSegments(path, true); }
void checkCollectionPath(const QString &path) { checkSegments(path, false); }

// Applies the rules checkSegments has for one segment, plus the slash test, since an id with a
// slash would add levels to the path it is put into.
void checkId(const QString &id)
{
    if (id.isEmpty())
        pathsInvalid(QStringLiteral("Empty document id"));
    if (id.contains(QLatin1Char('/')))
        pathsInvalid(QStringLiteral("Document id \"%1\" contains \"/\"").arg(id.left(60)));
    if (id == QLatin1String(".") || id == QLatin1String("..") || reservedName(id))
        pathsInvalid(QStringLiteral("Invalid document id \"%1\"").arg(id.left(60)));
    if (!QStringView(id).isValidUtf16())
        pathsInvalid(QStringLiteral("Document id is not valid text"));
    if (id.toUtf8().size() > kMaxIdBytes)
        pathsInvalid(QStringLiteral("Document id is longer than %1 bytes").arg(kMaxIdBytes));
}

qsizetype utf8Length(QStringView text)
{
    // Counts by code point range: "é€😀" is 4 UTF-16 units and gives 2 + 3 + 4 = 9 bytes, the
    // surrogate pair being counted once and its second unit skipped.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3; // (a lone surrogate is not valid text and is refused before this counts)
        }
    }
    return bytes;
}

bool isValidFieldName(const QString &name)
{
    return !name.isEmpty() && !reservedName(name) && QStringView(name).isValidUtf16() && utf8Length(name) <= kMaxFieldPathBytes;
}

// Passes good names without building a string, then repeats the tests one by one to choose the
// message. A rule added to isValidFieldName needs its own branch here, or a name that breaks it
// would return without an error.
void checkFieldName(const QString &name, const QString &whereText)
{
    if (isValidFieldName(name))
        return;
    const QString where = whereText.isEmpty() ? QStringLiteral("the document") : whereText;
    if (name.isEmpty())
        pathsInvalid(QStringLiteral("Empty field name in %1").arg(where.left(200)));
    if (reservedName(name))
        pathsInvalid(QStringLiteral("Field name \"%1\" is reserved (%2)").arg(name.left(60), where.left(200)));
    if (!QStringView(name).isValidUtf16())
        pathsInvalid(QStringLiteral("A field name in %1 is not valid text").arg(where.left(200)));
    if (utf8Length(name) > kMaxFieldPathBytes)
        pathsInvalid(QStringLiteral("A field name in %1 is longer than %2 bytes").arg(where.left(200), QString::number(kMaxFieldPathBytes)));
}

QString parentOf(const QString &path)
{
    // A path without a slash has an empty parent, while lastSegment returns it whole, because -1 +
    // 1 starts at 0.
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString lastSegment(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString autoId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id(20, Qt::Uninitialized);
    auto *rng = QRandomGenerator::system();
    // bounded(62) gives 0 to 61, which covers the 62 characters and leaves out the array's
    // terminating zero.
    for (int i = 0; i < 20; ++i)
        id[i] = QLatin1Char(alphabet[rng->bounded(62)]);
    return id;
}

// Splits at dots outside backticks: a.`b.c`.d gives "a", "b.c" and "d". wasQuoted lets an explicit
// pair of backticks stand for an empty segment, which is otherwise an error.
QStringList parseFieldPath(const QString &dotted)
{
    QStringList segments;
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < dotted.size(); ++i) {
        const QChar c = dotted.at(i);
        if (c == QLatin1Char('`')) {
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == QLatin1Char('\\') && quoted && i + 1 < dotted.size()) {
            // Inside backticks a backslash takes the next character literally, so an escaped
            // backtick does not end the quote; outside them it is an ordinary character.
            current += dotted.at(++i);
        } else if (c == QLatin1Char('.') && !quoted) {
            if (current.isEmpty() && !wasQuoted)
                pathsInvalid(QStringLiteral("Invalid field path \"%1\"").arg(dotted));
            segments << current;
            current.clear();
            wasQuoted = false;
        } else {
            current += c;
        }
    }
    // The last segment has no dot after it, so it is checked here, which also catches an empty
    // path, a trailing dot and an unclosed backtick.
    if (quoted || (current.isEmpty() && !wasQuoted))
        pathsInvalid(QStringLiteral("Invalid field path \"%1\"").arg(dotted));
    segments << current;
    return segments;
}

QString joinFieldPath(const QStringList &segments)
{
    QString out;
    for (const QString &segment : segments) {
        if (!out.isEmpty())
            out += QLatin1Char('.');
        if (segment.contains(QLatin1Char('.')) || segment.contains(QLatin1Char('`')) || segment.contains(QLatin1Char('[')) || segment.isEmpty()) {
            QString escaped = segment;
            // Backslashes must be doubled first: done second, the step would also double those
            // just put before backticks, and the quote would end early when parsed.
            escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('`'), QLatin1String("\\`"));
            out += QLatin1Char('`') + escaped + QLatin1Char('`');
        } else {
            out += segment;
        }
    }
    return out;
}

// Returns a pointer into `map`, not a copy, so it holds only while the map stays alive and
// unchanged. Null means a missing field, a step through something that is not a map, or an empty
// segment list; a stored null value gives a non-null pointer.
const Value *lookup(const Map &map, const QStringList &segments)
{
    const Map *current = &map;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Value *value = current->find(segments[i]);
        if (!value)
            return nullptr;
        if (i + 1 == segments.size())
            return value;
        if (!value->isMap())
            return nullptr;
        current = &value->toMap();
    }
    return nullptr;
}

// `segments` must not be empty. Works on a copy of the child map and puts it back, so sibling
// fields survive: setting a.b to 1 in {a: {c: 2}} keeps c, whereas in {a: 5} the 5 is replaced by
// {b: 1}.
void setAt(Map &map, const QStringList &segments, Value value)
{
    if (segments.size() == 1) {
        map.insert(segments.front(), std::move(value));
        return;
    }
    Value *child = map.find(segments.front());
    Map sub = (child && child->isMap()) ? child->toMap() : Map();
    setAt(sub, segments.mid(1), std::move(value));
    map.insert(segments.front(), Value(std::move(sub)));
}

// `segments` must not be empty. A missing or non-map step leaves the map as it was, and a parent
// that loses its last field stays: removing a.b from {a: {b: 1}} leaves {a: {}}.
void removeAt(Map &map, const QStringList &segments)
{
    if (segments.size() == 1) {
        map.remove(segments.front());
        return;
    }
    Value *child = map.find(segments.front());
    if (!child || !child->isMap())
        return;
    Map sub = child->toMap();
    removeAt(sub, segments.mid(1));
    *child = Value(std::move(sub));
}

} // namespace tolvex::docdb::paths
