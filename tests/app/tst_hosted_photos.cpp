// Product photos between two tills of one shop on the hosted platform: the deployment settings
// name the object storage emulator of the npm command-line tools ("storageBaseUrl"), beside the
// identity service's and the document database's emulators. A photo added to a product on one
// till, through the product sheet, shows in the other till's product list. Skipped where an
// emulator is not installed.

#include "core/services/image_service.h"
#include "features/products/widgets/product_page_model.h"
#include "platform/async/run_sync.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"

#include "support/docdb_emulator.h"
#include "support/hosted_test_case.h"
#include "support/hosted_till.h"
#include "support/identity_emulator.h"
#include "support/storage_emulator.h"
#include "support/till_process.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>

using namespace tolvex;

namespace hosted_photos {

const QString kPhotosProject = QStringLiteral("tolvex-test");
const QString kPhotosPassword = QStringLiteral("photo-pass-1");

// The product list of the page the till shows, when it shows one.
ProductPageModel *productListOn(AppRouter &router)
{
    QWidget *page = router.currentPage();
    for (QAbstractItemView *view : page ? page->findChildren<QAbstractItemView *>() : QList<QAbstractItemView *>()) {
        if (auto *model = qobject_cast<ProductPageModel *>(view->model()))
            return model;
    }
    return nullptr;
}

// The other till, in a process of its own: signed in to the shop, on its products page, it says
// "ready" and then "photo NAME #rrggbb" once a product's photo shows in its list (the colour at
// the photo's centre).
int runPhotoTill(const QStringList &args)
{
    const auto say = &test::sayToTest;
    test::HostedTill till(args[0], test::HostedShop::fromArguments(args.mid(1)));
    if (!till.catchUp())
        say(QStringLiteral("behind"));
    till.router().go(QStringLiteral("/products"));
    say(QStringLiteral("ready ") + till.router().location());
    QSet<QString> shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        ProductPageModel *list = productListOn(till.router());
        for (int row = 0; list && row < list->rowCount(); ++row) {
            const QString name = list->product(row).name();
            const QImage photo = list->thumbnail(row); // asks for it the first time
            if (!photo.isNull() && !shown.contains(name)) {
                shown.insert(name);
                say(QStringLiteral("photo ") + name + QLatin1Char(' ') + photo.pixelColor(photo.rect().center()).name());
            }
        }
    });
    look.start(200);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

class PhotoTill : public test::TillProcess {
public:
    PhotoTill(const QString &dataDir, const test::HostedShop &shop)
        : TillProcess(QStringLiteral("The other till"), QStringList{QStringLiteral("--photo-till"), dataDir} + shop.arguments())
    {
    }
};

} // namespace hosted_photos

using namespace hosted_photos;

class TestHostedPhotos : public test::HostedTestCase {
    Q_OBJECT
public:
    TestHostedPhotos()
        : HostedTestCase({.projectId = kPhotosProject,
                          .rules = test::DocDbEmulator::repositoryRules({}, {}),
                          .identity = true,
                          .storage = true})
    {
    }

private Q_SLOTS:
    void aPhotoAddedOnOneTillShowsOnTheOther()
    {
        test::TestEnv env;
        const QString email = QStringLiteral("meena@shop.in");
        QVERIFY(!m_identity->signUp(email, kPhotosPassword).isEmpty());
        QVERIFY(m_identity->verifyThroughLink(email, kPhotosPassword));
        const test::HostedShop shop{kPhotosProject, m_database->url(), m_identity->identityBaseUrl(), m_identity->tokenBaseUrl(),
                                    QStringLiteral("photos-key"), email, kPhotosPassword, m_storage->baseUrl()};
        test::HostedTill tillA(env.path(QStringLiteral("till-a")), shop);
        tillA.setUpShop(QStringLiteral("Meena Stores"));
        QVERIFY(tillA.catchUp());
        PhotoTill tillB(env.path(QStringLiteral("till-b")), shop);

        // On till A the owner adds a product with a photo through the product sheet.
        AppRouter &router = tillA.router();
        router.go(QStringLiteral("/products"));
        const auto on = [](const char *name) -> QWidget * {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                for (QWidget *found : top->findChildren<QWidget *>(QLatin1String(name))) {
                    if (found->isVisible())
                        return found;
                }
            }
            return nullptr;
        };
        QTRY_VERIFY(on("productsAdd"));
        qobject_cast<QAbstractButton *>(on("productsAdd"))->click();
        QTRY_VERIFY(on("productImageEmpty"));
        ImageService::setFilePicker([] {
            QImage image(400, 300, QImage::Format_RGB32);
            image.fill(QColor(0, 100, 0));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return std::optional<QByteArray>(png);
        });
        QTest::mouseClick(on("productImageEmpty"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(on("productImageShown"), 30000);
        qobject_cast<AppTextField *>(on("productNameField"))->lineEdit()->setText(QStringLiteral("Green tea"));
        qobject_cast<AppTextField *>(on("productPriceField"))->lineEdit()->setText(QStringLiteral("120"));
        qobject_cast<AppTextField *>(on("productStockField"))->lineEdit()->setText(QStringLiteral("10"));
        auto *save = qobject_cast<QAbstractButton *>(on("productSubmit"));
        QVERIFY(save && save->isEnabled());
        save->click();
        QTRY_VERIFY_WITH_TIMEOUT(!on("addProductModal"), 30000);
        async::runSync(tillA.db().waitForPendingWrites());

        // Till B shows it with its photo, fetched from the shared object storage.
        QTRY_VERIFY_WITH_TIMEOUT(tillB.last(QStringLiteral("ready")), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(tillB.last(QStringLiteral("photo Green")), 60000);
        const QColor centre(tillB.last(QStringLiteral("photo Green tea")).value_or(QString()));
        QVERIFY2(centre.isValid() && centre.red() < 30 && centre.blue() < 30 && centre.green() > 70 && centre.green() < 130,
                 qPrintable(centre.name()));
    }
};

namespace {
int runHostedPhotosTests(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--photo-till")));
    if (at >= 0 && args.size() >= at + 9)
        return runPhotoTill(args.mid(at + 1));
    TestHostedPhotos test;
    return test::afterTests(QTest::qExec(&test, argc, argv));
}
} // namespace

TOLVEX_TEST_ENTRY(runHostedPhotosTests)
#include "tst_hosted_photos.moc"
