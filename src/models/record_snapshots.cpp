// The records read from document snapshots. Kept apart from the records' own files so that code
// handling records as plain maps does not need the database client.

#include "models/bill_model.h"
#include "models/customer_model.h"
#include "models/expense_model.h"
#include "models/product_model.h"
#include "models/record_fields.h"
#include "models/transaction_model.h"
#include "platform/docdb/document_database.h"

namespace tolvex {

// Customers are read from a live list, which keeps its documents for as long as the records:
// their ids share the documents' paths. The catalogue keeps its products alone (the database
// hands its documents over): a product's id is a text of its own, not the whole path kept alive.

BillModel BillModel::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    return fromData(snapshot.id(), snapshot.data());
}

ExpenseModel ExpenseModel::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    return fromData(snapshot.id(), snapshot.data());
}

ProductModel ProductModel::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    if (!snapshot.exists())
        throw RecordTypeError(QStringLiteral("Bad product %1: the document has no data").arg(snapshot.id()));
    return fromData(snapshot.id(), snapshot.data());
}

CustomerModel CustomerModel::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    if (!snapshot.exists())
        throw RecordTypeError(QStringLiteral("Bad customer %1: the document has no data").arg(snapshot.id()));
    return fromData(snapshot.reference().idSharingPath(), snapshot.data());
}

TransactionModel TransactionModel::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    return fromData(snapshot.id(), snapshot.data());
}

} // namespace tolvex
