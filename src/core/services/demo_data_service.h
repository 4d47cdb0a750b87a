#pragma once

// The sample shop of demo mode: five lists of records held in memory, with dates placed relative
// to the moment of loading, and the reads and writes that mirror the store's. Nothing is saved.

#include "models/bill_model.h"
#include "models/customer_model.h"
#include "models/expense_model.h"
#include "models/product_model.h"
#include "models/transaction_model.h"

#include <QString>

#include <optional>
#include <vector>

namespace tolvex {

// Static operations over state kept in the current application scope. Readers get copies, so a
// later change never alters what a screen already holds. Nothing throws.
class DemoDataService {
public:
    static bool isLoaded();
    // Fills the lists once; a second call while loaded keeps every change made since.
    static void loadDemoData();
    static void clearDemoData();

    static std::vector<ProductModel> getProducts();
    static std::vector<CustomerModel> getCustomers();
    static std::vector<BillModel> getBills();
    static std::vector<ExpenseModel> getExpenses();
    static std::optional<CustomerModel> getCustomer(const QString &customerId);
    // Newest first.
    static std::vector<TransactionModel> getCustomerTransactions(const QString &customerId);
    // Bills created from `start` (to the second) up to, not including, `end`.
    static std::vector<BillModel> getBillsInRange(Timestamp start, Timestamp end);

    // Each add answers the new id: the kind's prefix and the clock's milliseconds.
    static QString addProduct(const ProductModel &product);
    static void updateProduct(const ProductModel &product);
    static void deleteProduct(const QString &productId);
    static QString addCustomer(const CustomerModel &customer);
    static void updateCustomer(const CustomerModel &customer);
    // Also removes the customer's ledger entries; bills keep the customer's id and name.
    static void deleteCustomer(const QString &customerId);
    // A ledger entry moves the balance and stamps the update and last-activity times.
    static void updateCustomerBalance(const QString &customerId, Money change);
    static QString addTransaction(const QString &customerId, TransactionType type, Money amount,
                                  const std::optional<QString> &note);
    static QString addExpense(const ExpenseModel &expense);
};

} // namespace tolvex
