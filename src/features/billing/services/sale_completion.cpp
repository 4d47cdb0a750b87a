/*
 * Turns a snapshot of the cart into a bill, has it numbered and written, and then runs the
 * follow-up work. Control goes from complete(), which lets one sale through at a time, to run(),
 * which checks the request and saves, and on to afterSave() once the bill exists. The checks in
 * run() return before the writer is called, so a refused request leaves store and cart untouched.
 * The same cart snapshot feeds the bill and the later removal of sold lines. Errors before the
 * save decide the outcome; errors after it are only collected beside a saved outcome.
 */
#include "features/billing/services/sale_completion.h"

#include "core/services/offline_storage_service.h"
#include "core/services/service_scope.h"
#include "core/utils/error_handler.h"
#include "core/utils/id_generator.h"
#include "core/utils/plain_failure.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "features/dashboard/providers/report_providers.h"
#include "features/khata/providers/khata_provider.h"
#include "features/notifications/models/notification_model.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/products/providers/products_provider.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"
#include "shared/widgets/onboarding_checklist.h"

#include <QHash>
#include <QSet>

namespace tolvex {

namespace {
const QString kSaleComponent = QStringLiteral("SaleCompletion");

QString describe(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

void sendLowStockNotices(const std::vector<CartItem> &items, const ProductCatalogue &catalogue, const QString &userId)
{
    // Each send is started without waiting for the one before it, and the notice is moved out
    // because the list is a temporary of this loop.
    for (NotificationModel &notice : SaleCompletion::lowStockNotices(items, catalogue, userId))
        async::fireAndForget(NotificationFirestoreService::sendToUser(std::move(notice), userId), QStringLiteral("Low stock notice"));
}

// A sale made while only a long list's first screenful is in: the products sold are read from
// the store (a few documents), never looked up in the part (a product past it would go
// unnoticed, one in it may have changed since it was read).
QCoro::Task<> sendLowStockNoticesFromStore(std::vector<CartItem> items, QString userId)
{
    std::vector<ProductModel> sold;
    QSet<QString> read;
    for (const CartItem &line : items) {
        // A product sold on several lines is read once. It is marked before the read, so a read
        // that failed is not tried again for a later line.
        if (read.contains(line.productId()))
            continue;
        read.insert(line.productId());
        try {
            const docdb::DocumentRef ref = scopeDatabase().doc(ProductsService::productsPath() + QLatin1Char('/') + line.productId());
            auto reading = ref.get();
            const docdb::DocumentSnapshot document = co_await std::move(reading);
            // A sold product whose document no longer exists stays out of the catalogue, and
            // lowStockNotices then passes over its lines.
            if (document.exists())
                sold.push_back(ProductModel::fromFirestore(document));
        } catch (const std::exception &error) {
            // Caught inside the loop, so one unreadable product does not cost the others their
            // check.
            debugLog::warning(kSaleComponent, QStringLiteral("Low stock check of a sold product failed: ") + describe(error));
        }
    }
    // The catalogue holds just the products read above, which is enough because lowStockNotices
    // looks up only the ids on the sold lines.
    sendLowStockNotices(items, ProductCatalogue(std::move(sold)), userId);
}

// Clears the running flag however the sale ends.
struct RunningGuard {
    bool &flag;
    // Setting the flag here ties it to the guard's lifetime. The guard keeps a reference, so the
    // flag's owner must outlive it.
    explicit RunningGuard(bool &f) : flag(f) { flag = true; }
    ~RunningGuard() { flag = false; }
};
} // namespace

QString SaleCompletion::creditAmountProblem(Money creditAmount, Money total)
{
    if (!creditAmount.isPositive())
        return QStringLiteral("Enter an amount to add to khata");
    // The whole bill may go to khata: on a total of 500, an amount of 500 passes and leaves
    // nothing received now, while 501 is refused.
    if (creditAmount > total)
        return QStringLiteral("Khata amount cannot exceed bill total");
    return {};
}

std::vector<NotificationModel> SaleCompletion::lowStockNotices(const std::vector<CartItem> &items,
                                                               const ProductCatalogue &catalogue, const QString &userId)
{
    std::vector<NotificationModel> notices;
    for (const CartItem &line : items) {
        const ProductModel *product = catalogue.findById(line.productId());
        // Lines without a product in the catalogue or without a threshold give no notice. The
        // dereference of the threshold below relies on this check.
        if (!product || !product->lowStockAlert())
            continue;
        const int threshold = *product->lowStockAlert();
        const int remaining = product->stock() - line.quantity();
        // Both ends count. With a threshold of 5, stock 8 and quantity 4 leave 4 and give a
        // notice, stock 9 leaves 5 and still does, stock 10 leaves 6 and does not. Stock 3 would
        // leave -1, which is passed over.
        if (remaining < 0 || remaining > threshold)
            continue;
        notices.push_back(NotificationModel({
            .title = QStringLiteral("Low stock alert for ") + product->name(),
            .body = QStringLiteral("Only %1 left in stock (threshold: %2)").arg(remaining).arg(threshold),
            .type = NotificationType::alert,
            .targetType = NotificationTargetType::user,
            .targetUserId = userId,
            .createdAt = Clock::now(),
            .sentBy = QStringLiteral("system"),
            .data = docdb::Map{{QStringLiteral("route"), QStringLiteral("/product/") + product->id()}},
            .read = false,
        }));
    }
    return notices;
}

QCoro::Task<SaleOutcome> SaleCompletion::complete(SaleRequest request)
{
    // Nothing suspends between this test and the guard setting the flag, so a second click cannot
    // slip in between the two.
    if (m_running || cartProvider(m_scope).state().isEmpty())
        co_return SaleOutcome{};
    // The guard lives in the coroutine's frame, so the flag stays set across the wait. It is
    // cleared before an awaiting caller resumes, which means that caller can start the next sale
    // straight away.
    RunningGuard guard(m_running);
    SaleOutcome outcome = co_await run(std::move(request));
    co_return outcome;
}

QCoro::Task<SaleOutcome> SaleCompletion::run(SaleRequest request)
{
    // A copy, not a reference: the cart can change while the save is awaited, and the bill, its
    // total and the later removal must all speak of the same lines.
    const CartState cart = cartProvider(m_scope).state();
    // The payable figure, the same on the bill, the dialog, the invoice and the payment link.
    const Money total = cart.total();
    // Only the customer chosen in the request counts for credit. An udhar sale where just the cart
    // carries a customer is refused below.
    const bool isCredit = request.paymentMethod == PaymentMethod::udhar && request.selectedCustomer.has_value();
    if (request.paymentMethod == PaymentMethod::udhar && !isCredit)
        co_return SaleOutcome{.kind = SaleOutcome::Kind::refused,
                              .message = QStringLiteral("Please select a customer for Credit payment")};
    // Outside a credit sale any creditAmount in the request is ignored, so the bill counts as
    // fully received. On credit, a total of 500 with 200 to khata gives a received amount of 300.
    const Money credit = isCredit ? request.creditAmount : Money();
    if (isCredit) {
        if (QString problem = creditAmountProblem(request.creditAmount, total); !problem.isEmpty())
            co_return SaleOutcome{.kind = SaleOutcome::Kind::refused, .message = problem};
    }

    // Without a session (tools, benchmarks) the store's signed-in user is the shop.
    const bool hasSession = m_scope.find<FirebaseAuthNotifier>() != nullptr;
    // The demo provider is asked only when a session exists; without one the sale takes the
    // storing path.
    const bool isDemo = hasSession && m_scope.get<IsDemoModeProvider>().value();
    // Read once, so that createdAt and the date key cannot land on different days when a sale is
    // made around midnight.
    const Timestamp now = Clock::now();
    std::optional<QString> customerId = cart.customerId();
    std::optional<QString> customerName = cart.customerName();
    // Id and name are replaced together, so the bill cannot carry the id of one customer with the
    // name of another.
    if (request.selectedCustomer) {
        customerId = request.selectedCustomer->id();
        customerName = request.selectedCustomer->name();
    }
    // Numbered as it is saved: the number and the bill are one durable write where they can be.
    BillModel bill({
        .id = generateSafeId(QStringLiteral("bill")),
        .items = cart.items(),
        .total = total,
        .paymentMethod = request.paymentMethod,
        .customerId = customerId,
        .customerName = customerName,
        .receivedAmount = total - credit,
        .createdAt = now,
        .date = now.localDateKey(),
    });
    // The owner reads a plain sentence; the error's own words (a code, the file's path) go to
    // the log and the error report (a refused number has reported itself).
    const auto failedSale = [](SaleOutcome::Kind kind, const std::exception &error) {
        debugLog::failure(kSaleComponent, QStringLiteral("Bill not saved: ") + describe(error));
        // std::current_exception() is set only while an exception is being handled, so this lambda
        // must be called from inside a catch block.
        if (kind == SaleOutcome::Kind::failed)
            ErrorHandler::report(std::current_exception(), {});
        const QString plain = plainFailureText(error);
        return SaleOutcome{.kind = kind, .message = QStringLiteral("Failed to complete bill: ") + plain, .error = plain};
    };
    if (isDemo) {
        // In demo mode nothing is stored: the demo shop has no document tree of its own.
        try {
            // The bill is rebuilt from a copy of its fields with the number filled in. A failure
            // to get a number ends as refused, like a BillNumberError on the storing path.
            BillModel::Fields fields = bill.fields();
            fields.billNumber = co_await OfflineStorageService::getNextBillNumber();
            bill = BillModel(std::move(fields));
        } catch (const std::exception &error) {
            co_return failedSale(SaleOutcome::Kind::refused, error);
        }
    } else {
        try {
            BillModel draft = bill;
            // An id is handed over only for a credit sale. An ordinary sale to a chosen customer
            // passes none, although the bill itself still names that customer.
            std::optional<QString> creditTo = isCredit ? std::optional<QString>(request.selectedCustomer->id()) : std::nullopt;
            // The running save holds its own copy of the callable, so replacing m_writer meanwhile
            // does not destroy the one being awaited.
            BillWriter writer = m_writer;
            bill = co_await writer(std::move(draft), std::move(creditTo), credit);
        } catch (const BillNumberError &error) {
            // The handler for BillNumberError must stand before the general one, which would
            // otherwise catch it and turn a refusal into a reported failure.
            co_return failedSale(SaleOutcome::Kind::refused, error);
        } catch (const std::exception &error) {
            co_return failedSale(SaleOutcome::Kind::failed, error);
        }
    }
    const int billNumber = bill.billNumber();
    debugLog::success(kSaleComponent, QStringLiteral("Bill #%1 saved").arg(billNumber));
    // Runs to its end without suspending, so by the time the caller sees the saved outcome each
    // step has been tried.
    QStringList problems = afterSave(bill, cart, isCredit, request);
    co_return SaleOutcome{.kind = SaleOutcome::Kind::saved, .bill = bill, .afterSaveProblems = std::move(problems)};
}

QCoro::Task<BillModel> SaleCompletion::writeToStore(BillModel draft, std::optional<QString> creditCustomerId, Money credit)
{
    // The default behind m_writer; setBillWriter can replace it with anything of the same
    // signature.
    co_return co_await OfflineStorageService::saveNewBill(std::move(draft), std::move(creditCustomerId), credit);
}

// Every step runs whatever the one before did: the bill is saved, so the sale stands.
QStringList SaleCompletion::afterSave(const BillModel &bill, const CartState &sold, bool isCredit, const SaleRequest &request)
{
    QStringList problems;
    // Catches what a step throws while it is being called. Work that a step only starts with
    // fireAndForget may fail later, and that failure does not reach this list.
    const auto attempt = [&problems](const QString &what, const auto &step) {
        try {
            step();
        } catch (const std::exception &error) {
            debugLog::warning(kSaleComponent, what + QStringLiteral(" failed: ") + describe(error));
            problems << what + QStringLiteral(": ") + describe(error);
        }
    };
    // The save yields to the window, so the cart may have changed meanwhile: only what the bill
    // holds leaves it.
    attempt(QStringLiteral("Clearing the cart"), [this, &sold] { cartProvider(m_scope).removeSold(sold); });
    // The khata figures are invalidated only after a credit sale, the one kind that passes a
    // customer's credit to the writer.
    attempt(QStringLiteral("Refreshing the figures"), [this, isCredit] {
        invalidateReportProviders(m_scope);
        billsChangedProvider(m_scope).bump();
        if (isCredit)
            khataStatsProvider(m_scope).invalidate();
    });
    attempt(QStringLiteral("Low-stock notices"), [this, &bill, &request] {
        if (!request.sendLowStockNotices || !m_scope.find<FirebaseAuthNotifier>())
            return;
        const auto &profile = m_scope.get<CurrentUserProvider>().value();
        // The notices are addressed to this profile's id, so without one there is nobody to send
        // them to.
        if (!profile || profile->id().isEmpty())
            return;
        ProductsProvider &products = productsProvider(m_scope);
        // A fully loaded list is checked at once, in memory. With only part of it loaded the sold
        // products are read from the store, and that task takes its own copy of the items because
        // it outlives this call. With no product data yet, no notices go out.
        if (const ProductCatalogue *whole = products.wholeOrNull())
            sendLowStockNotices(bill.items(), *whole, profile->id());
        else if (products.value().hasData())
            async::fireAndForget(sendLowStockNoticesFromStore(bill.items(), profile->id()), QStringLiteral("Low stock notice"));
    });
    attempt(QStringLiteral("Onboarding"), [] { async::fireAndForget(markOnboardingBillDone(), QStringLiteral("Onboarding")); });
    // A step with an empty function throws std::bad_function_call, which attempt records like
    // other errors, and the remaining steps still run.
    for (const SaleRequest::AfterSaveStep &step : request.afterSaveSteps)
        attempt(step.what, [&step, &bill] { step.run(bill); });
    // Comes last, so the other steps have already been tried when a failing probe adds its
    // problem.
    if (m_probe)
        attempt(QStringLiteral("Check"), [this, &bill] { m_probe(bill); });
    return problems;
}

SaleCompletion &saleCompletion(state::AppScope &scope) { return scope.get<SaleCompletion>(); }
BillsChangedProvider &billsChangedProvider(state::AppScope &scope) { return scope.get<BillsChangedProvider>(); }

} // namespace tolvex
