// An extracted file on its way into its folder: written under a temporary
// name and given its real one only once whole. (That it never takes the place
// of another file is checked through the extract job.)

#include "JobHarness.h"

#include "engine/ExtractedFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace JobHarness;

class TestExtractedFile : public QObject
{
    Q_OBJECT

private slots:
    void aFileNotPlacedLeavesNothingUnderAnyName();
    void aLongNameIsWrittenUnderAShortTemporaryName();
};

void TestExtractedFile::aFileNotPlacedLeavesNothingUnderAnyName()
{
    QTemporaryDir folder;
    {
        ExtractedFile file(folder.path(), "cut.bin", QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(file.isOpen());
        QCOMPARE(file.device().write(randomBytes(100000, 3)), qint64(100000));
        QCOMPARE(snapshot(folder.path()).size(), 1);
        QVERIFY(!QFileInfo::exists(folder.path() + "/cut.bin"));
    }
    QCOMPARE(snapshot(folder.path()), (QMap<QString, QByteArray>{}));
}

void TestExtractedFile::aLongNameIsWrittenUnderAShortTemporaryName()
{
    QTemporaryDir folder;
    const QString name = QString(240, QChar(u'é')).left(120) + ".txt"; // 244 bytes in UTF-8
    ExtractedFile file(folder.path(), name, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(file.isOpen(), qPrintable(file.errorString()));
    QCOMPARE(file.device().write("long"), qint64(4));
    QVERIFY(file.place());
    QCOMPARE(file.placedPath(), folder.path() + "/" + name);
    QCOMPARE(snapshot(folder.path()), (QMap<QString, QByteArray>{{name, "long"}}));
}

QTEST_GUILESS_MAIN(TestExtractedFile)
#include "tst_extracted_file.moc"
