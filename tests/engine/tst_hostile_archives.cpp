// Archives whose stored names and folders try to put files outside the output
// folder, and output folders with symbolic links planted in them beforehand.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "engine/DecryptionClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace JobHarness;

namespace {

struct StoredPath
{
    QString basePath;
    QString fileName;
    QString folderPath;
};

// Everything below root except what lies below the given sub-folder.
QMap<QString, QByteArray> snapshotOutside(const QString& root, const QString& except)
{
    QMap<QString, QByteArray> entries = snapshot(root);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key() == except || it.key().startsWith(except + "/"))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

QStringList refusals(const QStringList& errors)
{
    QStringList found;
    for (const QString& text : errors) {
        if (text.startsWith("Refused to extract"))
            found.append(text);
    }
    return found;
}

} // namespace

class TestHostileArchives : public QObject
{
    Q_OBJECT

private slots:
    void storedPathsNeverLeaveTheOutputFolder_data();
    void storedPathsNeverLeaveTheOutputFolder();
    void plantedLinksInTheOutputFolderAreNeverFollowed();
};

void TestHostileArchives::storedPathsNeverLeaveTheOutputFolder_data()
{
    QTest::addColumn<bool>("wholeArchive");
    QTest::newRow("whole archive") << true;
    QTest::newRow("picked files") << false;
}

void TestHostileArchives::storedPathsNeverLeaveTheOutputFolder()
{
    QFETCH(bool, wholeArchive);

    QTemporaryDir rootDir;
    const QString root = rootDir.path();
    QVERIFY(writeFile(root + "/outside/victim.txt", "victim"));
    const QStringList hostile{"h1.txt", "h2.txt", "h3.txt", "h4.txt", "h5.txt", "h6.txt", "h7.txt", "h8.txt"};
    QVERIFY(writeFile(root + "/src/Box/keep.txt", "kept"));
    for (const QString& name : hostile)
        QVERIFY(writeFile(root + "/src/Box/" + name, "payload " + name.toUtf8()));
    QVERIFY(QDir().mkpath(root + "/out"));
    QVERIFY(QDir().mkpath(root + "/archives"));
    const QString archive = makeArchive({root + "/src/Box/"}, root + "/archives", "pw");
    QCOMPARE(archive, root + "/archives/Box.enc");

    // The output folder is root/out/Box (whole) or root/out (picked); each entry
    // below would land in root/outside if its stored parts were joined blindly.
    const QString up = wholeArchive ? "../../" : "../";
    const QMap<QString, StoredPath> rewrites{
        {"h1.txt", {"", up + "outside/n1.txt", "/x"}},
        {"h2.txt", {"", "..", "/x"}},
        {"h3.txt", {"", root + "/outside/n3.txt", "/x"}},
        {"h4.txt", {"", "sub/n4.txt", "/x"}},
        {"h5.txt", {"/b", "n5.txt", "/b/" + up + "outside"}},
        {"h6.txt", {"/b", "n6.txt", "/b/sub/../../" + up + "outside"}},
        // Absolute folders stay below the output folder.
        {"h7.txt", {"/b", "n7.txt", "/b" + root + "/outside"}},
        {"h8.txt", {"", "n8.txt", root + "/outside"}},
    };
    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    {
        ArchiveFixtures::RawArchive raw(archive);
        QVERIFY(raw.isOpen());
        for (auto it = rewrites.cbegin(); it != rewrites.cend(); ++it) {
            const StoredPath& p = it.value();
            QVERIFY(raw.exec("update ta set b=?, c=?, d=? where a=?",
                             {ArchiveFixtures::encipherFileField(p.basePath, "pw"),
                              ArchiveFixtures::encipherFileField(p.fileName, "pw"),
                              ArchiveFixtures::encipherFileField(p.folderPath, "pw"), ids.value(it.key())}));
        }
    }

    const QMap<QString, QByteArray> before = snapshotOutside(root, "out");
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), archive, "pw", root + "/out", wholeArchive ? QList<qint64>{} : ids.values());
    QVERIFY(job);
    QVERIFY(runJob(*job));

    QCOMPARE(snapshotOutside(root, "out"), before);
    QCOMPARE(refusals(job->errors()).size(), 6);
    QCOMPARE(job->errors().size(), 6);

    const QString output = wholeArchive ? root + "/out/Box" : root + "/out";
    const QMap<QString, QByteArray> expected{
        {"Box/keep.txt", "kept"},
        {QString(root + "/outside/n7.txt").mid(1), "payload h7.txt"},
        {"n8.txt", "payload h8.txt"},
    };
    QCOMPARE(filesBelow(output), expected);
}

void TestHostileArchives::plantedLinksInTheOutputFolderAreNeverFollowed()
{
    QTemporaryDir rootDir;
    const QString root = rootDir.path();
    QVERIFY(writeFile(root + "/outside/victim.txt", "victim"));
    QVERIFY(writeFile(root + "/src/Box/keep.txt", "kept"));
    QVERIFY(writeFile(root + "/src/Box/inner/deep.txt", "deep"));
    QVERIFY(writeFile(root + "/src/lone.txt", "lone"));
    QVERIFY(writeFile(root + "/src/dangling.txt", "dangling"));
    QVERIFY(QDir().mkpath(root + "/archives"));
    const QString archive =
        makeArchive({root + "/src/Box/", root + "/src/lone.txt", root + "/src/dangling.txt"}, root + "/archives", "pw");
    QCOMPARE(archive, root + "/archives/QuorvexArchive.enc");

    // Planted before the extraction: a folder link where an entry's sub-folder
    // goes, a link to a file outside, a dangling link, and a link named like
    // the folder a whole extraction would make.
    const QString out = root + "/out";
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QFile::link(root + "/outside", out + "/Box"));
    QVERIFY(QFile::link(root + "/outside/victim.txt", out + "/lone.txt"));
    QVERIFY(QFile::link(root + "/outside/created.txt", out + "/dangling.txt"));
    QVERIFY(QFile::link(root + "/outside", out + "/QuorvexArchive"));
    const QMap<QString, QByteArray> before = snapshotOutside(root, "out");

    auto prefs = makePreferences();
    auto picked = extractJob(prefs.get(), archive, "pw", out, idsByName(archive, "pw").values());
    QVERIFY(picked);
    QVERIFY(runJob(*picked));
    auto whole = extractJob(prefs.get(), archive, "pw", out);
    QVERIFY(whole);
    QVERIFY(runJob(*whole));

    QCOMPARE(snapshotOutside(root, "out"), before);
    QVERIFY(!QFileInfo::exists(root + "/outside/created.txt"));
    QCOMPARE(readFile(root + "/outside/victim.txt"), QByteArray("victim"));

    // keep.txt and inner/deep.txt would go through the Box link: refused.
    QCOMPARE(refusals(picked->errors()).size(), 2);
    QCOMPARE(picked->errors().size(), 2);
    QVERIFY(whole->errors().isEmpty());
    QCOMPARE(whole->outputFolder(), out + "/QuorvexArchive_1");

    const QMap<QString, QByteArray> expected{
        {"lone_1.txt", "lone"},
        {"dangling_1.txt", "dangling"},
        {"QuorvexArchive_1/Box/keep.txt", "kept"},
        {"QuorvexArchive_1/Box/inner/deep.txt", "deep"},
        {"QuorvexArchive_1/lone.txt", "lone"},
        {"QuorvexArchive_1/dangling.txt", "dangling"},
    };
    QCOMPARE(filesBelow(out), expected);
}

QTEST_MAIN(TestHostileArchives)
#include "tst_hostile_archives.moc"
