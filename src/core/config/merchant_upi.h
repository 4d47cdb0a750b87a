#pragma once

#include <QString>

namespace tolvex {

// The shop's UPI id that payment requests use, one text for the whole application (empty when
// none is known): the remote configuration's default at start-up, replaced by the shop's own id
// from its profile (empty when the shop has none). Sign-out and account deletion clear it, so
// that a payment request never carries an id other than the signed-in shop's own.
class MerchantUpi {
public:
    static QString id();
    static void set(const QString &upiId);
};

} // namespace tolvex
