// Files stored and extracted again byte for byte, over every cipher, every
// compression type and strength, and the chunk sizes from 256 bytes to 1 MiB.
#include "StoreTestKit.h"

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"
#include "codec/encryption/EncryptionType.h"

#include <QtTest>

using namespace StoreTestKit;

namespace {

QString listText(const QList<int>& list)
{
    QStringList parts;
    for (int cipher : list)
        parts.append(QString::number(cipher));
    return parts.join(QLatin1Char(','));
}

const char* compressionName(uint type)
{
    switch (type) {
    case CompNone: return "no compression";
    case CompGZip: return "GZip";
    default: return "BZip2";
    }
}

} // namespace

class tst_StoreRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
};

void tst_StoreRoundTrip::roundTrip_data()
{
    QTest::addColumn<QList<int>>("ciphers");
    QTest::addColumn<uint>("compression");
    QTest::addColumn<uint>("strength");
    QTest::addColumn<int>("exponent");
    QTest::addColumn<qint64>("size");

    auto add = [](const QList<int>& ciphers, uint compression, uint strength, int exponent, qint64 size,
                  const QString& sizeText) {
        const QString name = QStringLiteral("ciphers [%1], %2 %3, 2^%4, %5")
                                 .arg(listText(ciphers), QLatin1String(compressionName(compression)),
                                      strength == StrengthBest ? QStringLiteral("best") : QStringLiteral("fastest"))
                                 .arg(exponent)
                                 .arg(sizeText);
        QTest::newRow(qPrintable(name)) << ciphers << compression << strength << exponent << size;
    };

    // Every cipher alone, over a file whose last chunk is short.
    for (int cipher = EncryptionTypeFirst; cipher <= EncryptionTypeLast; ++cipher)
        add({cipher}, CompNone, StrengthBest, 8, 1000, QStringLiteral("1,000 bytes"));
    // All fifteen in turn within one file, with both compressors.
    QList<int> all;
    for (int cipher = EncryptionTypeFirst; cipher <= EncryptionTypeLast; ++cipher)
        all.append(cipher);
    add(all, CompBZip2, StrengthBest, 8, 40 * 256 + 3, QStringLiteral("41 chunks"));
    add(all, CompGZip, StrengthFastest, 8, 40 * 256 + 3, QStringLiteral("41 chunks"));

    // Each compression type and strength at each chunk size, over the sizes
    // around the chunk boundary and one file of many chunks (a few MiB only
    // with 1 MiB chunks, to keep the run short under the sanitizers).
    const QList<int> rotating{3, 14, 7};
    for (int exponent : {8, 12, 20}) {
        const qint64 chunk = qint64(1) << exponent;
        const qint64 large = exponent == 8 ? 48 * 1024 + 17 : exponent == 12 ? 640 * 1024 + 3 : 3 * chunk + 12345;
        const QList<QPair<qint64, QString>> sizes{
            {0, QStringLiteral("0 bytes")},
            {1, QStringLiteral("1 byte")},
            {chunk, QStringLiteral("exactly one chunk")},
            {chunk + 1, QStringLiteral("one chunk and one byte")},
            {large, QStringLiteral("%1 bytes").arg(large)},
        };
        for (uint compression : {uint(CompNone), uint(CompGZip), uint(CompBZip2)})
            for (uint strength : {uint(StrengthFastest), uint(StrengthBest)})
                for (const auto& size : sizes)
                    add(rotating, compression, strength, exponent, size.first, size.second);
    }
}

void tst_StoreRoundTrip::roundTrip()
{
    QFETCH(QList<int>, ciphers);
    QFETCH(uint, compression);
    QFETCH(uint, strength);
    QFETCH(int, exponent);
    QFETCH(qint64, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archivePath = dir.filePath(QStringLiteral("a.enc"));
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QByteArray data = mixedData(size, quint32(size + exponent));
    QVERIFY(TestFiles::writeFile(source, data));

    qint64 id = 0;
    {
        zekArchive archive;
        QVERIFY(createArchive(archive, archivePath, ciphers, compression, strength, exponent, false));
        int result = 0;
        id = storeFile(archive, source, dir.path(), &result, dir.path());
        QVERIFY(id > 0);
        QCOMPARE(result, int(LoadArchived));
        QCOMPARE(archive.getCompletedBytes(), size);
    }

    const qint64 chunk = qint64(1) << exponent;
    const QList<ChunkRow> rows = chunkRows(archivePath, id);
    QCOMPARE(qint64(rows.size()), (size + chunk - 1) / chunk);
    for (int n = 0; n < rows.size(); ++n)
        QCOMPARE(rows[n].rawLength, n + 1 < rows.size() ? chunk : size - chunk * n);

    // A fresh object reads the password check, the hash and the types back from the file.
    zekArchive reader;
    QCOMPARE(reader.openExistingArchive(archivePath, Password, MacAddress), int(OpenOk));
    const QString destination = dir.filePath(QStringLiteral("out.bin"));
    QCOMPARE(reader.extractTo(destination, id), int(ExtractOk));
    const QByteArray extracted = TestFiles::readFile(destination);
    QCOMPARE(extracted.size(), data.size());
    QVERIFY(extracted == data);
    QCOMPARE(reader.getCompletedBytes(), size);
}

QTEST_GUILESS_MAIN(tst_StoreRoundTrip)
#include "tst_StoreRoundTrip.moc"
