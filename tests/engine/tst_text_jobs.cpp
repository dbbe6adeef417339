// Names and passwords outside Latin-1 through the real jobs: an archive made
// from a dropped folder, listed, extracted whole and refreshed, with every
// name compared exactly as it lands on disk; and an archive the earlier build
// made under its question-mark rule, opened with the password its user typed.

#include "JobHarness.h"

#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace JobHarness;

namespace {

const QString MixedPassword = QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C-caf\u00E91"); // "Пароль-café1"
const QString Secret = QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442");                     // "секрет"
// What the earlier build digested for "секрет": one "?" per letter.
const QString SecretAsQuestionMarks = QString(6, QLatin1Char('?'));

// Each file's bytes name the file, and change with the version.
QByteArray contentOf(const QString& relative, int version)
{
    return relative.toUtf8() + " version " + QByteArray::number(version) + '\n' + textBytes(300 * version);
}

// A refresh or add job, set up as the owners do it: settings, the
// password, the check on the user-interface thread, then the start.
template <class Job>
std::unique_ptr<Job> jobOn(PreferencesModel* prefs, const QString& archive, const QString& password)
{
    auto job = std::make_unique<Job>();
    job->setPreferences(prefs);
    job->mbr_password = password;
    if (!job->authenticate(archive, password))
        return nullptr;
    return job;
}

// Extracts the whole archive into dest with a real job; the files that landed
// in the folder named after the archive.
QMap<QString, QByteArray> extractWhole(PreferencesModel* prefs, const QString& archive, const QString& password,
                                       const QString& dest)
{
    auto job = extractJob(prefs, archive, password, dest);
    if (!job)
        return {{QStringLiteral("<not opened>"), QByteArray()}};
    if (!runJob(*job) || !job->errors().isEmpty())
        return {{QStringLiteral("<failed>"), job->errors().join(QLatin1Char('\n')).toUtf8()}};
    return filesBelow(job->outputFolder());
}

} // namespace

class TestTextJobs : public QObject
{
    Q_OBJECT

private slots:
    void namesComeBackAsTheyWentIn_data();
    void namesComeBackAsTheyWentIn();
    void archiveOfTheQuestionMarkRuleWorksWithTheTypedPassword();
};

void TestTextJobs::namesComeBackAsTheyWentIn_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("ASCII") << "Drop" << QStringList{"notes.txt", "docs/readme"};
    QTest::newRow("Latin-1") << "Drop" << QStringList{QStringLiteral("caf\u00E9.txt"), QStringLiteral("r\u00E9sum\u00E9")};
    QTest::newRow("Cyrillic names of the same length stay apart")
        << "Drop" << QStringList{QStringLiteral("\u0414\u0430.txt"), QStringLiteral("\u041D\u0435.txt")};
    QTest::newRow("CJK") << "Drop" << QStringList{QStringLiteral("\u65E5\u672C\u8A9E.txt")};
    QTest::newRow("emoji") << "Drop" << QStringList{QStringLiteral("\U0001F600 smile.txt")};
    QTest::newRow("a Cyrillic folder with a file in it")
        << "Drop" << QStringList{QStringLiteral("\u041F\u0430\u043F\u043A\u0430/\u0414\u0430.txt")};
    QTest::newRow("two Cyrillic folders of the same length stay apart")
        << "Drop"
        << QStringList{QStringLiteral("\u041F\u0430\u043F\u043A\u0430/a.txt"),
                       QStringLiteral("\u0424\u0430\u0439\u043B\u044B/a.txt")};
    QTest::newRow("a dropped Cyrillic folder names the archive and its extraction folder")
        << QStringLiteral("\u041A\u043E\u0440\u0435\u043D\u044C") << QStringList{QStringLiteral("\u65E5\u8A18.md")};
}

void TestTextJobs::namesComeBackAsTheyWentIn()
{
    QFETCH(QString, dropped);
    QFETCH(QStringList, files);

    QTemporaryDir root;
    const QString source = root.filePath("src/" + dropped);
    QMap<QString, QByteArray> firstVersion;
    QStringList expectedListing;
    for (const QString& relative : files) {
        QVERIFY(writeFile(source + "/" + relative, contentOf(relative, 1)));
        firstVersion.insert(dropped + "/" + relative, contentOf(relative, 1));
        expectedListing.append("/" + dropped + "/" + relative);
    }
    expectedListing.sort();
    QVERIFY(QDir().mkpath(root.filePath("archives")));

    auto prefs = makePreferences();
    const QString archive = makeArchive({source + "/"}, root.filePath("archives"), MixedPassword, prefs.get());
    QCOMPARE(archive, root.filePath("archives/" + dropped + ".enc"));

    QCOMPARE(listing(archive, MixedPassword), expectedListing);
    QCOMPARE(extractWhole(prefs.get(), archive, MixedPassword, root.filePath("first")), firstVersion);

    // Every file changes: the refresh finds each one at its stored folder and name.
    QMap<QString, QByteArray> secondVersion;
    for (const QString& relative : files) {
        QVERIFY(writeFile(source + "/" + relative, contentOf(relative, 2), QDateTime::currentDateTime().addSecs(120)));
        secondVersion.insert(dropped + "/" + relative, contentOf(relative, 2));
    }
    auto refresh = jobOn<FreshenClass>(prefs.get(), archive, MixedPassword);
    QVERIFY(refresh);
    QVERIFY(runJob(*refresh));
    QCOMPARE(refresh->errors(), QStringList{});

    QCOMPARE(listing(archive, MixedPassword), expectedListing);
    QCOMPARE(extractWhole(prefs.get(), archive, MixedPassword, root.filePath("second")), secondVersion);
}

// Today's build writes for the password "??????" exactly the bytes the earlier
// build wrote for "секрет", so the archive is made here with question marks.
void TestTextJobs::archiveOfTheQuestionMarkRuleWorksWithTheTypedPassword()
{
    QTemporaryDir root;
    const QString source = root.filePath("src/Photos");
    QVERIFY(writeFile(source + "/a.txt", contentOf("a.txt", 1)));
    QVERIFY(writeFile(source + "/2008/b.bin", randomBytes(3000, 7)));
    QVERIFY(QDir().mkpath(root.filePath("archives")));
    auto prefs = makePreferences();
    const QString archive =
        makeArchive({source + "/"}, root.filePath("archives"), SecretAsQuestionMarks, prefs.get());
    QVERIFY(!archive.isEmpty());

    // Open and list with what the user typed.
    QCOMPARE(listing(archive, Secret), (QStringList{"/Photos/2008/b.bin", "/Photos/a.txt"}));
    QMap<QString, QByteArray> expected{{"Photos/a.txt", contentOf("a.txt", 1)},
                                       {"Photos/2008/b.bin", randomBytes(3000, 7)}};
    QCOMPARE(extractWhole(prefs.get(), archive, Secret, root.filePath("first")), expected);

    // A refresh and an added file, both started with the typed password, are
    // written under the archive's own question-mark form.
    QVERIFY(writeFile(source + "/a.txt", contentOf("a.txt", 2), QDateTime::currentDateTime().addSecs(120)));
    auto refresh = jobOn<FreshenClass>(prefs.get(), archive, Secret);
    QVERIFY(refresh);
    QVERIFY(runJob(*refresh));
    QCOMPARE(refresh->errors(), QStringList{});

    QVERIFY(writeFile(root.filePath("added.txt"), "added later\n"));
    auto add = jobOn<EncryptionClass>(prefs.get(), archive, Secret);
    QVERIFY(add);
    add->mbr_targets = {root.filePath("added.txt")};
    QVERIFY(runJob(*add));
    QCOMPARE(add->errors(), QStringList{});

    expected["Photos/a.txt"] = contentOf("a.txt", 2);
    expected["added.txt"] = "added later\n";
    QCOMPARE(extractWhole(prefs.get(), archive, SecretAsQuestionMarks, root.filePath("second")), expected);
    QCOMPARE(extractWhole(prefs.get(), archive, Secret, root.filePath("third")), expected);
}

QTEST_GUILESS_MAIN(TestTextJobs)
#include "tst_text_jobs.moc"
