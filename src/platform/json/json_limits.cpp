/*
 * Scans the raw text once, without parsing it, and answers with the first bound it breaks. The
 * open containers are kept on a vector instead of the call stack, so deep nesting costs the scan
 * no recursion.
 */
#include "platform/json/json_limits.h"

#include <vector>

namespace tolvex::json {

QString limitProblem(QByteArrayView text, const Limits &limits)
{
    if (text.size() > limits.maxBytes)
        return QStringLiteral("larger than %1 bytes").arg(limits.maxBytes);
    // Per open container: -1 for an array, else the number of keys of the object so far.
    std::vector<qint64> open;
    open.reserve(static_cast<std::size_t>(limits.maxDepth));
    qint64 keyWork = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escaped character never ends the string, so a quote after a backslash does not
            // expose later brackets to the count.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '{':
        case '[':
            if (static_cast<int>(open.size()) >= limits.maxDepth)
                return QStringLiteral("nested deeper than %1 levels").arg(limits.maxDepth);
            open.push_back(c == '{' ? 0 : -1);
            break;
        case '}':
        case ']':
            // A stray closer is ignored, as validity is left to the parser.
            if (!open.empty())
                open.pop_back();
            break;
        case ':':
            if (!open.empty() && open.back() >= 0) {
                // Adds the count before this key: four keys cost 0 + 1 + 2 + 3 = 6.
                keyWork += open.back()++;
                if (keyWork > limits.maxKeyWork)
                    return QStringLiteral("holding too many keys in one object");
            }
            break;
        default: break;
        }
    }
    return {};
}

} // namespace tolvex::json
