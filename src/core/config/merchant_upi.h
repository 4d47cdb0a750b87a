#pragma once

#include <QString>

namespace tolvex {

// The shop's UPI id that payment requests use, one text for the whole application (empty when
// none is known): the remote configuration's default at start-up, replaced by the shop's own id
// from its profile. Nothing clears it.
class MerchantUpi {
public:
    static QString id();
    static void set(const QString &upiId);
};

} // namespace tolvex
