#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"

#include <QString>

namespace tolvex {

// The one text form of amounts, telephone numbers and times across the screens.
class Formatters {
public:
    // "₹" and the amount rounded to whole rupees (halves away from zero), grouped the Indian way
    // (₹12,34,567); a negative amount reads -₹500, one that rounds to nothing reads ₹0.
    static QString currency(Money amount);
    // The same, with the paise kept where the amount has any (₹44.50, ₹1,234.05, -₹0.50): for a
    // line whose figures must agree with each other or with the amount stored, which whole
    // rupees would break (₹44.50 × 2 is ₹89, not ₹45 × 2). Whole amounts read as currency().
    static QString currencyExact(Money amount);
    // The amount as a plain number with exactly two decimals and no grouping ("1234.50",
    // "-0.40"), for files and links that machines read.
    static QString decimalRupees(Money amount);
    // Ten digits become "+91 98765 43210"; anything else comes back unchanged.
    static QString phone(const QString &number);
    // The last ten digits as "98765 43210"; fewer than ten digits come back unchanged.
    static QString phoneShort(const QString &number);
    // "5 Mar 2025, 3:07 PM" in local time.
    static QString dateTime(Timestamp at);
    // How long ago `then` was, in whole units: "Just now" (under a minute, or in the future),
    // "5m ago", "3h ago", "6d ago", then the date as "Mar 5".
    static QString timeAgo(Timestamp then, Timestamp now);
    // A text as a printed page or a printer job carries it: control characters other than the
    // line feed (C0, DEL, C1) and the bidirectional override, embedding and isolate marks are
    // dropped, so that a name can neither become a printer command nor turn a line around.
    static QString printable(QString text);
    // printable() on one line, for a name inside a message: a line feed becomes a space, so that
    // a name cannot add lines of its own (a forged total) to a bill or a payment request.
    static QString oneLine(const QString &text);
};

} // namespace tolvex
