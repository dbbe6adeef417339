// Text in archives: names and passwords that Latin-1 holds are stored in the
// very bytes every earlier archive holds; other text keeps every character.

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"

#include "quorvex_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ArchiveFixtures;

namespace {

const QString Address = QStringLiteral("00:11:22:33:44:55");

bool defaultConfiguration()
{
    return QuorvexConfig::IvFillByte == 0x2A && QByteArray(QuorvexConfig::HeaderKey) == "QvHeaderKey2008"
           && QByteArray(QuorvexConfig::FileFieldKey) == "QvFieldKey2008"
           && QByteArray(QuorvexConfig::LogKey) == "QvLogEventKey008";
}

// A new logging archive at path holding source, stored under basePath.
bool archiveOneFile(const QString& path, const QString& password, const QString& address, const QString& source,
                    const QString& basePath)
{
    zekArchive archive;
    if (archive.createArchive(path, password, address, true, true) != CreateOk)
        return false;
    QFileInfo info(source);
    const qint64 id = archive.writeFileAttributes(info, basePath);
    return id > 0 && archive.loadFile(source, id) == LoadArchived;
}

} // namespace

class tst_ArchiveText : public QObject
{
    Q_OBJECT

private slots:
    void storedBytes_data();
    void storedBytes();
    void eventLogShowsNamesOutsideLatin1();
};

// The expected bytes were made with openssl, not with the program: a key string
// is "openssl dgst -whirlpool" of the password and the built-in key (their
// Latin-1 bytes when Latin-1 holds them, else UTF-8), upper-case hex; the cipher
// key is SHA-256 of that text; "openssl enc -aes-256-cbc" (file and log fields)
// or "-camellia-256-cbc" (header address) with the IV filled with byte 42 over
// the field's bytes and one zero byte. A field Latin-1 holds is its Latin-1
// bytes; any other is 00 EF BB BF and its UTF-8 bytes. The Latin-1 rows also
// match, byte for byte, what the build before text kept its characters wrote.
// The password verifier is a Tiger digest, for which the machine has no second
// implementation: its bytes were recorded with that earlier build, for the
// passwords it could hold.
void tst_ArchiveText::storedBytes_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("baseField");
    QTest::addColumn<QByteArray>("nameField");
    QTest::addColumn<QByteArray>("extensionField");
    QTest::addColumn<QByteArray>("addressField");
    QTest::addColumn<QByteArray>("verifierField");

    QTest::newRow("ASCII password, base path and name")
        << QStringLiteral("Abcdef1") << QStringLiteral("/home/anna") << QStringLiteral("Photos.txt")
        << QByteArray("0CF7416F544A87AAFEB86F03929528B7") << QByteArray("1658978C3879DA74DE15D3BDDDDC3CEE")
        << QByteArray("B764A9173B9B73C169C4EB3D656E465F")
        << QByteArray("412B4D9A422847E40FB93F4A4B8E8094E7E0DA19556CEFB7A67E04E9ED30EBC5")
        << QByteArray("068F5D8F863E8C3BAFB77C2D8CBAB4D1C7355CEF019554944E75CF90279A2D60"
                      "3D3046B7FD73D9D14D91DBFAF281F986395B6ACC1EB9F84250CC89C23CE55B39");
    QTest::newRow("Latin-1 password, base path and a name without extension")
        << QStringLiteral("caf\u00E9") << QStringLiteral("/home/zo\u00EB") << QStringLiteral("caf\u00E9")
        << QByteArray("E24C82F6CBD3BDB61E16874285DC2F2E") << QByteArray("96B726F051D186CEE72B582E8D58E55B")
        << QByteArray("E7BE639A2C9668E7BA1A8EA1BE844A7B")
        << QByteArray("70916605583DB488FBDC69F73F7035F236927EFEA59EA557728A8B5A687E212A")
        << QByteArray("298325122BF3CEFAECC61F7E22E9AE3FED3D696C56C76423013EC2557E31F59B"
                      "65D8698053C5342B653733576C691F60BF30530434093A4EC513B803551BF818");
    QTest::newRow("empty password and empty base path")
        << QString() << QString() << QStringLiteral("r\u00E9sum\u00E9.pdf") << QByteArray("8E3B62E4B8DCD670CFD5934117BDD6A8")
        << QByteArray("734CE4D0946CB32DB143E1B51ECDF737") << QByteArray("9380B59605DA250939A2D1B0AAC1495D")
        << QByteArray("96A754634646B638D7AEB9EB4BB618C8969F021A023B033E468169703231229B")
        << QByteArray("C86CADADC415FD7231D33A579BE6B8179E6D1621B1040E4B5DE376E04B0F419E"
                      "746E14A54478E1705EA510AD24CF9C8AAAD2B7026F78D45651369E2A8F7240E8");
    // The earlier build turned every character outside Latin-1 into "?": the
    // bytes it wrote for the password "секрет" are those of "??????" now.
    QTest::newRow("question marks give the bytes the earlier build wrote for a Cyrillic password")
        << QStringLiteral("??????") << QStringLiteral("/home/u") << QStringLiteral("notes.txt")
        << QByteArray("6411CAB5B54A60F3BABBE8F81CCA1BF3") << QByteArray("1422DED6EC9A13645408A88809091C4E")
        << QByteArray("39C91511A4F23D1DADF01E1F1D055BDF")
        << QByteArray("5EFA9B524A7B4276FE3CCA262AFBB1A775F481B984E8FCDD50869DF63293098B")
        << QByteArray("C2A6AD741C8F1E1B086CDBAF63D6A93BA11CDE032062EA270989156D91C8415F"
                      "E3B27BC299CAFDAA44C916A0DC571146DD6158C7D2178C6A16563ECDDAF59D6D");
    QTest::newRow("Cyrillic password, folder and name")
        << QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442")
        << QStringLiteral("/home/\u041F\u0430\u043F\u043A\u0430") << QStringLiteral("\u0414\u0430.txt")
        << QByteArray("95C9CAE3B88C725705517ED9E0B657E454512EECAF2C93833DA3621DD7845E29")
        << QByteArray("16CCC5087DB427615287ECD81C79271B") << QByteArray("0E65F977F6A3FE81910A6756E715BE03")
        << QByteArray("8FD080EB13C466DC1F533EB404D537A48EC45AB39276DE2838F503B27B2F4369") << QByteArray();
    QTest::newRow("mixed-script password, Latin-1 base path, CJK name with a Cyrillic extension")
        << QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C-caf\u00E91") << QStringLiteral("/home/zo\u00EB")
        << QStringLiteral("\u65E5\u672C\u8A9E.\u0442\u0435\u043A\u0441\u0442")
        << QByteArray("75FA6F98F342E403D27B2DB9C30D7E51")
        << QByteArray("009393F9A136A1E70C55BF847921387FF8188BCA4FF52FA050A3BC1C8EC48F04")
        << QByteArray("84C114FFAE1E71359CB50F9381586512")
        << QByteArray("0E0869BCC972AC80599E646A7BEF99F1EC179BD54F46A734C3C4C421CC401D08") << QByteArray();
}

void tst_ArchiveText::storedBytes()
{
    if (!defaultConfiguration())
        QSKIP("The bytes were made for the default built-in keys and IV fill byte");

    QFETCH(QString, password);
    QFETCH(QString, basePath);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, baseField);
    QFETCH(QByteArray, nameField);
    QFETCH(QByteArray, extensionField);
    QFETCH(QByteArray, addressField);
    QFETCH(QByteArray, verifierField);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.enc"));
    const QString source = dir.filePath(fileName);
    QVERIFY(TestFiles::writeFile(source, "x"));
    QVERIFY(archiveOneFile(path, password, Address, source, basePath));

    RawArchive raw(path);
    const auto hex = [&](const char* statement) {
        return raw.value(QLatin1String(statement)).toByteArray().toHex().toUpper();
    };
    QCOMPARE(hex("select b from ta"), baseField);
    QCOMPARE(hex("select c from ta"), nameField);
    QCOMPARE(hex("select f from ta"), extensionField);
    QCOMPARE(hex("select g from tc"), addressField);
    QCOMPARE(hex("select h from tb"), QByteArray("F00AE844AE169A6C31A31C53F88F218BABF11C7E27BC1EEA9D6F8EAE9060B3CF"));
    if (!verifierField.isEmpty())
        QCOMPARE(hex("select f from tc"), verifierField);

    // The folder's field is no fixed value (the folder is the test's own), but it reads back whole.
    QCOMPARE(decipherFileField(raw.value(QStringLiteral("select d from ta")).toByteArray(), password),
             QDir::cleanPath(dir.path()));
}

void tst_ArchiveText::eventLogShowsNamesOutsideLatin1()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.enc"));
    const QString folder = dir.filePath(QStringLiteral("\u041F\u0430\u043F\u043A\u0430"));
    const QString source = folder + QStringLiteral("/\U0001F4F7 \u65E5\u672C.\u0444\u043E\u0442\u043E");
    QVERIFY(TestFiles::writeFile(source, "picture"));
    const QString password = QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442");
    const QString address = QStringLiteral("\u0430\u0434\u0440\u0435\u0441");
    QVERIFY(archiveOneFile(path, password, address, source, folder));

    zekArchive viewer;
    QCOMPARE(viewer.openExistingArchive(path, password, address), int(OpenOk));
    QSignalSpy items(&viewer, &zekArchive::logItem);
    viewer.sendLogs();
    QCOMPARE(items.size(), 2);
    const QList<QVariant> stored = items.at(1);
    QCOMPARE(stored.at(1).toInt(), int(EventFileArchived));
    QCOMPARE(stored.at(2).toString(), folder);
    QCOMPARE(stored.at(3).toString(), QFileInfo(source).fileName());
    QCOMPARE(stored.at(4).toString(), QStringLiteral("\u0444\u043E\u0442\u043E"));
    QCOMPARE(stored.at(5).toString(), address);
}

QTEST_GUILESS_MAIN(tst_ArchiveText)
#include "tst_ArchiveText.moc"
