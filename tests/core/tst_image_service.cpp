// The image service against the embedded object storage: the centred square, the sizes, the
// 15 MiB limit, refused files and which objects each upload replaces.

#include "core/services/image_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/storage/storage_client.h"

#include "support/account_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace tolvex;

namespace {

const QString kEmail = QStringLiteral("asha@shop.in");
const QString kPassword = QStringLiteral("s3cret-pass");

// A plain function handler cannot capture anything, so the messages gather in a file-wide list.
// init() empties it before each test, which keeps a message of one test from satisfying the check
// of another.
QStringList g_log;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &message) { g_log << message; }

// Three upright bands: red, green, blue; the middle one `middle` pixels wide.
QByteArray bandedPng(int width, int height, int middle)
{
    // For 4000 x 3000 with a middle of 3000, side is 500: red covers columns 0 to 499, green 500
    // to 3499, blue the rest. The last band takes what remains, so an odd difference leaves no
    // column unpainted.
    QImage image(width, height, QImage::Format_RGB32);
    const int side = (width - middle) / 2;
    QPainter painter(&image);
    painter.fillRect(0, 0, side, height, Qt::red);
    painter.fillRect(side, 0, middle, height, Qt::green);
    painter.fillRect(side + middle, 0, width - side - middle, height, Qt::blue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The stored picture is a JPEG, which is lossy and does not return pure green, so the test allows
// a margin on each channel.
bool isGreen(QRgb pixel) { return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60; }

class ImageFixture {
public:
    ImageFixture()
    {
        m_accounts.createAccount(kEmail, kPassword);
        async::runSync(m_accounts.identity().signInWithEmailAndPassword(kEmail, kPassword));
        // The picker is installed on the service as a whole and captures this fixture, so uploads
        // have to run while the fixture lives. Each fixture sets its own picker. `next` is what
        // the user "chose", and nullopt stands for a closed dialog.
        ImageService::setFilePicker([this]() -> std::optional<QByteArray> {
            ++picks;
            return next;
        });
    }
    QByteArray download(const QString &url)
    {
        // Any status but 200 gives an empty array, which then fails the caller's check of the
        // picture.
        const auto response = async::runSync(m_accounts.http().get(QUrl(url)));
        return response.statusCode == 200 ? response.body : QByteArray();
    }
    int status(const QString &url) { return async::runSync(m_accounts.http().get(QUrl(url))).statusCode; }
    test::AccountFixture &accounts() { return m_accounts; }

    std::optional<QByteArray> next;
    int picks = 0;

private:
    test::AccountFixture m_accounts;
};

} // namespace

class TestImageService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        g_log.clear();
        // The handler replaced here is kept so that cleanup() can put it back. Without that, later
        // output of the test run would go on into g_log.
        m_previous = qInstallMessageHandler(collectLog);
    }
    void cleanup() { qInstallMessageHandler(m_previous); }

    // A 4000 x 3000 photo gives a 150 x 150 product image cut from its centred square; a
    // 100 x 60 image is enlarged to a 200 x 200 logo.
    void centredSquare_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("product");
        QTest::addColumn<int>("side");
        QTest::newRow("photo as product image") << 4000 << 3000 << true << 150;
        QTest::newRow("small image as logo") << 100 << 60 << false << 200;
    }

    void centredSquare()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, product);
        QFETCH(int, side);
        ImageFixture fx;
        // With the middle band as wide as the image is high, green is exactly the centred square:
        // for 100 x 60 it covers columns 20 to 79. A crop shifted sideways brings red or blue into
        // a corner.
        fx.next = bandedPng(width, height, height);
        const auto url = async::runSync(product ? ImageService::pickAndUploadProductImage() : ImageService::pickAndUploadLogo());
        QVERIFY(url);
        const QByteArray stored = fx.download(*url);
        QCOMPARE(stored.left(3), QByteArray("\xFF\xD8\xFF")); // a JPEG
        const QImage image = QImage::fromData(stored);
        QCOMPARE(image.size(), QSize(side, side));
        // The four corners are probed one pixel in from the edge, where a shifted or uncropped
        // picture would show a side band, and the centre as well.
        for (const QPoint at : {QPoint(1, 1), QPoint(side - 2, 1), QPoint(1, side - 2), QPoint(side - 2, side - 2), QPoint(side / 2, side / 2)})
            QVERIFY2(isGreen(image.pixel(at)), qPrintable(QStringLiteral("pixel %1,%2").arg(at.x()).arg(at.y())));
    }

    void sizeLimit()
    {
        ImageFixture fx;
        // 15 x 1024 x 1024 bytes, the largest size still accepted.
        const qint64 limit = 15728640;
        QByteArray padded = bandedPng(30, 20, 20);
        // Zero bytes after the end of the PNG bring the file to exactly the limit while the small
        // picture in front still decodes. So the limit is tested on the file's bytes, not on its
        // width and height.
        padded.append(QByteArray(limit - padded.size(), '\0'));
        fx.next = padded;
        QVERIFY(async::runSync(ImageService::pickAndUploadLogo()));

        // One byte more is refused. The message still says 15.0 MB, because the excess vanishes in
        // rounding to one decimal.
        fx.next->append('\0');
        QVERIFY(!async::runSync(ImageService::pickAndUploadLogo()));
        QVERIFY(g_log.join('\n').contains(
            QLatin1String("Error picking/uploading logo: Exception: Image too large (15.0 MB). Maximum size is 15 MB.")));
    }

    // A file that is no image is refused, not stored under a .jpg name.
    void undecodableFileIsRefused()
    {
        ImageFixture fx;
        fx.next = QByteArray("this is a text file, not a picture");
        QVERIFY(!async::runSync(ImageService::pickAndUploadProfileImage()));
        QVERIFY(g_log.join('\n').contains(QLatin1String("Error picking/uploading profile image: Exception: ")));
        const QString uid = fx.accounts().identity().currentUser()->uid;
        try {
            // The refused upload must leave nothing behind: asking for the object has to throw,
            // and reaching the next line is the failure.
            async::runSync(fx.accounts().storage().getMetadata("users/" + uid + "/profile_image.jpg"));
            QFAIL("a refused file was stored");
        } catch (const storage::StorageError &e) {
            QCOMPARE(e.code(), QStringLiteral("object-not-found"));
        }
    }

    void whichObjectsAreReplaced()
    {
        // Product names carry the clock's milliseconds, so a fixed clock makes them predictable.
        // Advancing it by 1 ms below is enough to give the second upload another name.
        ScopedFixedClock clock(Timestamp::fromMillis(1718000000000));
        ImageFixture fx;
        fx.next = bandedPng(40, 40, 40);
        const auto firstLogo = async::runSync(ImageService::pickAndUploadLogo());
        const auto firstProduct = async::runSync(ImageService::pickAndUploadProductImage());
        Clock::advance(std::chrono::milliseconds(1));
        // A middle of 0 leaves red in columns 0 to 19 and blue in 20 to 39. Enlarged to 200 x 200,
        // column 5 is red and column 195 blue, which tells the second logo from the green first
        // one.
        fx.next = bandedPng(40, 40, 0); // red and blue halves
        const auto secondLogo = async::runSync(ImageService::pickAndUploadLogo());
        const auto secondProduct = async::runSync(ImageService::pickAndUploadProductImage());
        QVERIFY(firstLogo && secondLogo && firstProduct && secondProduct);
        QVERIFY(firstProduct->contains(QLatin1String("product_1718000000000.jpg")));
        QVERIFY(secondProduct->contains(QLatin1String("product_1718000000001.jpg")));
        QCOMPARE(QImage::fromData(fx.download(*firstProduct)).size(), QSize(150, 150)); // still stored
        // A new logo object each time: the one the profile still names keeps its picture until
        // the profile names the new one and the caller deletes the old.
        QVERIFY(QUrl(*firstLogo).path() != QUrl(*secondLogo).path());
        const QImage logo = QImage::fromData(fx.download(*secondLogo));
        QVERIFY(qRed(logo.pixel(5, 100)) > 200 && qBlue(logo.pixel(195, 100)) > 200);
        QCOMPARE(QImage::fromData(fx.download(*firstLogo)).size(), QSize(200, 200));
    }

    void nothingChosenOrNobodySignedIn()
    {
        ImageFixture fx;
        fx.next.reset();
        QVERIFY(!async::runSync(ImageService::pickAndUploadProductImage()));
        // The picker was asked once and gave nothing. The count has to stay at 1 through the
        // signed-out attempt below.
        QCOMPARE(fx.picks, 1);
        async::runSync(fx.accounts().identity().signOut());
        fx.next = bandedPng(10, 10, 10);
        QVERIFY(!async::runSync(ImageService::pickAndUploadLogo()));
        QCOMPARE(fx.picks, 1); // no dialog without a user
        // A closed dialog and a missing user both end without a result, but neither is logged as
        // an error.
        QVERIFY(!g_log.join('\n').contains(QLatin1String("Error picking")));
    }

    void deletingTheLogo()
    {
        ImageFixture fx;
        // No logo exists yet: the call completes and leaves a log line rather than an exception,
        // which would otherwise end the test here.
        async::runSync(ImageService::deleteLogoFromStorage());
        QVERIFY(g_log.join('\n').contains(QLatin1String("Error deleting logo from storage: ")));

        fx.next = bandedPng(10, 10, 10);
        const auto logo = async::runSync(ImageService::pickAndUploadLogo());
        QCOMPARE(fx.status(*logo), 200);
        // Only a logo object of the signed-in user is deleted by its address.
        fx.next = bandedPng(10, 10, 10);
        const auto product = async::runSync(ImageService::pickAndUploadProductImage());
        // Two addresses that must be left alone: a product image of the same user, and a logo name
        // on another host under another user. Both calls return normally, and the product must
        // still download.
        async::runSync(ImageService::deleteLogoObject(*product));
        async::runSync(ImageService::deleteLogoObject(QStringLiteral("https://example.com/users/x/shop_logo.jpg")));
        QCOMPARE(fx.status(*product), 200);
        // With the logo's own address the object goes, and its old link answers 404.
        async::runSync(ImageService::deleteLogoObject(*logo));
        QCOMPARE(fx.status(*logo), 404);
    }

private:
    QtMessageHandler m_previous = nullptr;
};

QTEST_MAIN(TestImageService)
#include "tst_image_service.moc"
