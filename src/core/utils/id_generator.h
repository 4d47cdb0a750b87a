#pragma once

#include <QString>

namespace tolvex {

// A record id: prefix, "_", the clock's milliseconds since the epoch, "_", and four lower-case
// hexadecimal digits of secure randomness (0000 to fffe), as in bill_1718000000000_0a3f. No two
// ids this program makes are the same, however many it makes in one millisecond.
QString generateSafeId(const QString &prefix);

// An id that cannot repeat, for records made many at a time (an import): prefix, "_", the
// clock's milliseconds, "_", and 128 bits of secure randomness as 32 lower-case hex digits.
QString generateUniqueId(const QString &prefix);

// A time-based bill number from 0 to 99999, for when nothing can be counted.
int generateBillNumber();

} // namespace tolvex
