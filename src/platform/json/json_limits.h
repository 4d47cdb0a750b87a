#pragma once

// Bounds for JSON that comes from outside the running program (settings files, markers, update
// manifests, request and response bodies). A text beyond them is treated as malformed before
// any parser sees it: a deep nesting would overflow the stack of every recursive reader, and
// many keys in one object make the key-order-keeping parser quadratic.

#include <QByteArrayView>
#include <QString>

namespace tolvex::json {

struct Limits {
    qsizetype maxBytes = 64 * 1024 * 1024;
    int maxDepth = 100;
    // Each key added to an object is compared with the keys already there: the sum of those
    // comparisons over the whole text. Four million is about 2,800 keys in one object.
    qint64 maxKeyWork = 4'000'000;
};

// Settings and markers: small files the program writes itself.
constexpr Limits kSettingsLimits{};
// A document fetched over the network (an update manifest, a configuration template).
constexpr Limits kFetchedLimits{1024 * 1024, 100, 4'000'000};

// Why `text` is beyond `limits` ("nested deeper than 100 levels"), or empty when it is within.
// The text need not be valid JSON; the parser judges that afterwards.
QString limitProblem(QByteArrayView text, const Limits &limits = {});

} // namespace tolvex::json
