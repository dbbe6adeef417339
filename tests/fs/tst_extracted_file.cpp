// An extracted file on its way into its folder: written without a name (or,
// where the file system has no unnamed files, under a hidden temporary name)
// and given its real name only once whole, or else leaving nothing behind.
// (That it never takes the place of another file is checked through the
// extract job.)

#include "JobHarness.h"

#include "fs/ExtractedFile.h"
#include "fs/Folder.h"
#include "fs/FolderNaming.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace JobHarness;

class TestExtractedFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void aFileNotPlacedLeavesNothingUnderAnyName_data();
    void aFileNotPlacedLeavesNothingUnderAnyName();
    void aFileThatCannotBeNamedLeavesNothing_data();
    void aFileThatCannotBeNamedLeavesNothing();
    void aLongNameIsWrittenUnderAShortTemporaryName();
};

void TestExtractedFile::aFileNotPlacedLeavesNothingUnderAnyName_data()
{
    QTest::addColumn<bool>("hiddenNames");
    QTest::addColumn<int>("namesWhileWritten");

    QTest::newRow("written without a name") << false << 0;
    QTest::newRow("written under a hidden name") << true << 1;
}

void TestExtractedFile::aFileNotPlacedLeavesNothingUnderAnyName()
{
    QFETCH(bool, hiddenNames);
    QFETCH(int, namesWhileWritten);

    QTemporaryDir folder;
    ExtractedFile::setUnnamedFilesAllowed(!hiddenNames);
    {
        const Folder open = Folder::open(folder.path());
        ExtractedFile file(open.fd(), folder.path(), "cut.bin", QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY2(file.isOpen(), qPrintable(file.errorString()));
        QCOMPARE(file.isUnnamed(), !hiddenNames);
        QCOMPARE(file.device().write(randomBytes(100000, 3)), qint64(100000));
        QCOMPARE(snapshot(folder.path()).size(), namesWhileWritten);
        QVERIFY(!QFileInfo::exists(folder.path() + "/cut.bin"));
    }
    QCOMPARE(snapshot(folder.path()), (QMap<QString, QByteArray>{}));
}

void TestExtractedFile::aFileThatCannotBeNamedLeavesNothing_data()
{
    QTest::addColumn<bool>("hiddenNames");
    QTest::addColumn<int>("linkError");
    QTest::addColumn<QString>("reason");

    // A file without a name can only be linked; where links are refused the
    // file is lost, and said so.
    QTest::newRow("written without a name, on a file system without hard links")
        << false << EPERM << "Operation not permitted";
    QTest::newRow("written under a hidden name, the link refused for its own reason")
        << true << EIO << "Input/output error";
}

void TestExtractedFile::aFileThatCannotBeNamedLeavesNothing()
{
    QFETCH(bool, hiddenNames);
    QFETCH(int, linkError);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    ExtractedFile::setUnnamedFilesAllowed(!hiddenNames);
    const Folder open = Folder::open(folder.path());
    ExtractedFile file(open.fd(), folder.path(), "a.txt", QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(file.isOpen(), qPrintable(file.errorString()));
    QCOMPARE(file.device().write("data"), qint64(4));
    FolderNaming::setRefusalsForTesting(linkError, 0);
    QVERIFY(!file.place());
    QCOMPARE(file.errorString(), reason);
    QCOMPARE(file.placedPath(), QString());
    QCOMPARE(snapshot(folder.path()), (QMap<QString, QByteArray>{}));
}

void TestExtractedFile::aLongNameIsWrittenUnderAShortTemporaryName()
{
    QTemporaryDir folder;
    ExtractedFile::setUnnamedFilesAllowed(false);
    const QString name = QString(240, QChar(u'é')).left(120) + ".txt"; // 244 bytes in UTF-8
    const Folder open = Folder::open(folder.path());
    ExtractedFile file(open.fd(), folder.path(), name, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(file.isOpen(), qPrintable(file.errorString()));
    QCOMPARE(file.device().write("long"), qint64(4));
    QVERIFY(file.place());
    QCOMPARE(file.placedPath(), folder.path() + "/" + name);
    QCOMPARE(snapshot(folder.path()), (QMap<QString, QByteArray>{{name, "long"}}));
}

void TestExtractedFile::cleanup()
{
    ExtractedFile::setUnnamedFilesAllowed(true);
    FolderNaming::setRefusalsForTesting(0, 0);
}

QTEST_GUILESS_MAIN(TestExtractedFile)
#include "tst_extracted_file.moc"
