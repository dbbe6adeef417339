// Archives whose stored names and folders try to put files outside the output
// folder, output folders with symbolic links planted in them beforehand, and
// damaged chunks and sizes.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "FileSizeLimit.h"
#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"
#include "codec/encryption/zekCipherTable.h"
#include "codec/hash/zekHash.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "fs/ExtractedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <numeric>

using namespace JobHarness;

namespace {

// The three stored parts of a file's location, written enciphered into columns b, c and d of table
// ta, in that order (see the update below).
struct StoredPath
{
    QString basePath;
    QString fileName;
    QString folderPath;
};

// Everything below root except what lies below the given sub-folder.
QMap<QString, QByteArray> snapshotOutside(const QString& root, const QString& except)
{
    // Keys are paths relative to root; an entry is dropped when it is the excepted folder itself
    // or lies below it. The added "/" keeps siblings that share a prefix: with except "out",
    // "out/Box/keep.txt" goes but "outside/victim.txt" stays.
    QMap<QString, QByteArray> entries = snapshot(root);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key() == except || it.key().startsWith(except + "/"))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

// Keeps only refusal messages, so a test can count refused entries apart from any other failure
// the job reports.
QStringList refusals(const QStringList& errors)
{
    QStringList found;
    for (const QString& text : errors) {
        if (text.startsWith("Refused to extract"))
            found.append(text);
    }
    return found;
}

// 4,294,967,296: an id that far above another shares its low 32 bits, so the two would collide if
// an id were cut to 32 bits.
constexpr qint64 TwoToThe32 = Q_INT64_C(1) << 32;

// Changes the compressed bytes of one stored chunk and enciphers them again
// under the chunk's own key and cipher, as a damaged copy would hold them.
bool rewriteChunk(const QString& archivePath, qint64 fileId, int counter,
                  const std::function<void(QByteArray&)>& change)
{
    // The archive hash is part of every chunk key, so it is read through a normal open with the
    // password "pw" before the raw connection is made.
    QString hash;
    {
        zekArchive archive;
        if (archive.openExistingArchive(archivePath, "pw", QString()) != OpenOk)
            return false;
        hash = archive.mbr_hash;
        // Closed before the raw connection opens the same file, so only one handle is open at a
        // time.
        archive.closeArchive();
    }
    ArchiveFixtures::RawArchive raw(archivePath);
    const int cipher = raw.value("select e from td where b=? and c=?", {fileId, counter}).toInt();
    // Each chunk key is the Whirlpool hash of counter, password, file id and archive hash joined
    // as text: counter 0 of file 5 hashes "0pw5" followed by the hash.
    const QString key = zekHash_Whirlpool(QString::number(counter) + "pw" + QString::number(fileId) + hash);
    QByteArray compressed =
        zekCipherTable::decrypt(cipher, raw.value("select d from td where b=? and c=?", {fileId, counter}).toByteArray(),
                                key);
    // An empty result means the chunk could not be deciphered; the archive is left untouched and
    // false is returned.
    if (compressed.isEmpty())
        return false;
    compressed.chop(1); // the cipher form's zero byte
    // The change sees only the compressed bytes; encrypt is given them without the zero byte, just
    // as decrypt returned them before it was chopped.
    change(compressed);
    return raw.exec("update td set d=? where b=? and c=?",
                    {zekCipherTable::encrypt(cipher, compressed, key), fileId, counter});
}

void flipMiddleBit(QByteArray& bytes)
{
    // Toggles bit 4 of the middle byte: for 10 bytes that is index 5. rewriteChunk never calls
    // this on empty bytes, since it returns false first.
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x10);
}

// Adds a file to an existing archive through the encryption job.
bool addToArchive(PreferencesModel& prefs, const QString& archive, const QString& path)
{
    EncryptionClass job;
    job.setPreferences(&prefs);
    job.mbr_targets = {path};
    job.mbr_password = "pw";
    // Short-circuits: the job is never run when the archive does not accept "pw", and a run that
    // reports any error also counts as failure.
    return job.authenticate(archive, "pw") && runJob(job) && job.errors().isEmpty();
}

} // namespace

class TestHostileArchives : public QObject
{
    Q_OBJECT

private slots:
    void storedPathsNeverLeaveTheOutputFolder_data();
    void storedPathsNeverLeaveTheOutputFolder();
    void plantedLinksInTheOutputFolderAreNeverFollowed();
    void aFolderSwappedForALinkMidwayTakesNothingThroughIt_data();
    void aFolderSwappedForALinkMidwayTakesNothingThroughIt();
    void damageIsNamedAndSoundFilesComeBackExactly_data();
    void damageIsNamedAndSoundFilesComeBackExactly();
    void aFileIsNeverWrittenPastItsRowsSize();
    void aDamagedFileTableIsNamedWhenAllIsExtracted_data();
    void aDamagedFileTableIsNamedWhenAllIsExtracted();
};

// The same hostile rows are extracted once as a whole archive and once by picking every file id.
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
    // Stands where the hostile names point; the snapshot taken before extraction must still match
    // afterwards.
    QVERIFY(writeFile(root + "/outside/victim.txt", "victim"));
    const QStringList hostile{"h1.txt", "h2.txt", "h3.txt", "h4.txt", "h5.txt", "h6.txt", "h7.txt", "h8.txt"};
    QVERIFY(writeFile(root + "/src/Box/keep.txt", "kept"));
    for (const QString& name : hostile)
        QVERIFY(writeFile(root + "/src/Box/" + name, "payload " + name.toUtf8()));
    QVERIFY(QDir().mkpath(root + "/out"));
    QVERIFY(QDir().mkpath(root + "/archives"));
    // A single source folder gives the archive that folder's name, Box.enc.
    const QString archive = makeArchive({root + "/src/Box/"}, root + "/archives", "pw");
    QCOMPARE(archive, root + "/archives/Box.enc");

    // The output folder is root/out/Box (whole) or root/out (picked); each entry
    // below would land in root/outside if its stored parts were joined blindly.
    const QString up = wholeArchive ? "../../" : "../";
    // h1–h6 must be refused: ".." parts, an absolute file name, a slash inside a file name, and
    // folders that climb out. h7 and h8 use absolute folders, which are kept below the output
    // folder instead.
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
    // Ids are looked up by name before the rows are rewritten, because the rewrite replaces the
    // stored names.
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
    // An empty id list extracts the whole archive; otherwise every id is picked.
    auto job = extractJob(prefs.get(), archive, "pw", root + "/out", wholeArchive ? QList<qint64>{} : ids.values());
    QVERIFY(job);
    QVERIFY(runJob(*job));

    QCOMPARE(snapshotOutside(root, "out"), before);
    // Six refusals for h1–h6, and no other error of any kind.
    QCOMPARE(refusals(job->errors()).size(), 6);
    QCOMPARE(job->errors().size(), 6);

    // A whole extraction makes a folder named after the archive, so Box/keep.txt lands in
    // root/out/Box/Box.
    const QString output = wholeArchive ? root + "/out/Box" : root + "/out";
    // mid(1) drops the leading slash: with root "/tmp/x", h7 lands at "tmp/x/outside/n7.txt" below
    // the output folder. h8, with no base path, is expected straight in the output folder.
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
    // Several sources give the archive a default name instead of a folder's.
    QCOMPARE(archive, root + "/archives/QuorvexArchive.enc");

    // Planted before the extraction: a folder link where an entry's sub-folder
    // goes, a link to a file outside, a dangling link, and a link named like
    // the folder a whole extraction would make.
    const QString out = root + "/out";
    QVERIFY(QDir().mkpath(out));
    // Entries of Box would reach root/outside through this link if it were followed.
    QVERIFY(QFile::link(root + "/outside", out + "/Box"));
    QVERIFY(QFile::link(root + "/outside/victim.txt", out + "/lone.txt"));
    // The target does not exist; following this link would create root/outside/created.txt.
    QVERIFY(QFile::link(root + "/outside/created.txt", out + "/dangling.txt"));
    // Takes the folder name a whole extraction would pick, so that job has to choose another.
    QVERIFY(QFile::link(root + "/outside", out + "/QuorvexArchive"));
    const QMap<QString, QByteArray> before = snapshotOutside(root, "out");

    auto prefs = makePreferences();
    // Both jobs write into the same out folder, the picked one first.
    auto picked = extractJob(prefs.get(), archive, "pw", out, idsByName(archive, "pw").values());
    QVERIFY(picked);
    QVERIFY(runJob(*picked));
    auto whole = extractJob(prefs.get(), archive, "pw", out);
    QVERIFY(whole);
    QVERIFY(runJob(*whole));

    QCOMPARE(snapshotOutside(root, "out"), before);
    // Neither job followed the dangling link to create its target.
    QVERIFY(!QFileInfo::exists(root + "/outside/created.txt"));
    QCOMPARE(readFile(root + "/outside/victim.txt"), QByteArray("victim"));

    // keep.txt and inner/deep.txt would go through the Box link: refused.
    QCOMPARE(refusals(picked->errors()).size(), 2);
    QCOMPARE(picked->errors().size(), 2);
    // The whole job makes a fresh folder beside the link, so none of its entries meets a planted
    // link.
    QVERIFY(whole->errors().isEmpty());
    QCOMPARE(whole->outputFolder(), out + "/QuorvexArchive_1");

    // The picked files lone.txt and dangling.txt take _1 names instead of writing through the
    // links of their own names; keep.txt and deep.txt are absent because they were refused.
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

void TestHostileArchives::aFolderSwappedForALinkMidwayTakesNothingThroughIt_data()
{
    // hiddenNames turns off ExtractedFile's unnamed files for the run, so files are first written
    // under a hidden name.
    QTest::addColumn<bool>("hiddenNames");
    QTest::addColumn<bool>("removed"); // the real folder removed, or else renamed aside
    QTest::addColumn<QStringList>("expectedErrors");
    QTest::addColumn<QStringList>("expectedAside");

    // %1 is filled with the output folder when the row is checked.
    const QString removedText = "Failed to extract one.txt: could not write it to the destination (its folder "
                                "%1/Box/sub was removed while it was written).";
    // When the folder is renamed aside, both files reach the moved folder and no error is
    // reported.
    QTest::newRow("renamed aside, written without a name") << false << false << QStringList{}
                                                           << QStringList{"one.txt", "two.txt"};
    QTest::newRow("renamed aside, written under a hidden name") << true << false << QStringList{}
                                                                << QStringList{"one.txt", "two.txt"};
    // When the folder is removed, one.txt fails and two.txt is refused because its folder is now a
    // link.
    QTest::newRow("removed, written without a name")
        << false << true
        << QStringList{removedText, "Refused to extract \"two.txt\": %1/Box/sub is a symbolic link."}
        << QStringList{};
}

// Another user swaps a folder of the extraction for a link to a folder of the
// user's as the first file in it is about to be named: what was written goes
// into the folder that was reached, or is named as not extracted; nothing goes
// through the link.
void TestHostileArchives::aFolderSwappedForALinkMidwayTakesNothingThroughIt()
{
    QFETCH(bool, hiddenNames);
    QFETCH(bool, removed);
    QFETCH(QStringList, expectedErrors);
    QFETCH(QStringList, expectedAside);

    QTemporaryDir rootDir;
    const QString root = rootDir.path();
    QVERIFY(writeFile(root + "/src/Box/sub/one.txt", "one"));
    QVERIFY(writeFile(root + "/src/Box/sub/two.txt", "two"));
    QVERIFY(writeFile(root + "/mine/own.txt", "the user's own"));
    QVERIFY(QDir().mkpath(root + "/archives"));
    const QString archive = makeArchive({root + "/src/Box/"}, root + "/archives", "pw");
    QVERIFY(!archive.isEmpty());
    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    const QString out = root + "/out";
    QVERIFY(QDir().mkpath(out));
    const QMap<QString, QByteArray> mineBefore = snapshot(root + "/mine");

    // The setting is global, so the scope guard restores it even when a QVERIFY returns early.
    ExtractedFile::setUnnamedFilesAllowed(!hiddenNames);
    const auto allowUnnamed = qScopeGuard([] { ExtractedFile::setUnnamedFilesAllowed(true); });
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), archive, "pw", out, {ids.value("one.txt"), ids.value("two.txt")});
    QVERIFY(job);
    bool swapped = false;
    // The swap runs from the job's own status hook, so it happens in the middle of the extraction.
    onStatus(*job, "Copying", 1, [&] {
        const QString folder = out + "/Box/sub";
        // rmdir succeeds only on an empty folder, so in the removed row the file being written
        // must have no name in Box/sub yet; swapped is checked after the run.
        swapped = (removed ? QDir().rmdir(folder) : QDir().rename(folder, out + "/aside"))
                  && QFile::link(root + "/mine", folder);
    });
    QVERIFY(runJob(*job));
    QVERIFY(swapped);

    // Nothing in the user's folder reachable through the link was added or changed.
    QCOMPARE(snapshot(root + "/mine"), mineBefore);
    QStringList expected;
    for (const QString& text : std::as_const(expectedErrors))
        expected.append(text.arg(out));
    QCOMPARE(job->errors(), expected);
    QMap<QString, QByteArray> landed;
    for (const QString& name : std::as_const(expectedAside))
        landed.insert("aside/" + name, name.chopped(4).toUtf8());
    QCOMPARE(filesBelow(out), landed);
}

// Each row stores a.bin and b.txt through the real encryption job, damages the
// archive as a row of the issue would, and extracts the whole archive through
// the real job: a damaged file is named and nothing of it reaches its name;
// every other file comes back exactly.
void TestHostileArchives::damageIsNamedAndSoundFilesComeBackExactly_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("strength");
    QTest::addColumn<QList<int>>("ciphers");
    QTest::addColumn<QString>("aName");
    QTest::addColumn<QByteArray>("aContent");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("damaged");

    // Deciphered with the cipher form's zero byte, its chunk is exactly as long
    // as a chunk of the same raw length kept as it was.
    const QByteArray selfSized = TestFiles::bzip2ToItsOwnLength(4096);
    const QByteArray text = textBytes(10000);
    const QString a = "a.bin";
    const QStringList none;
    const QStringList onlyA{a};

    // Each row lists compression, strength, ciphers, a.bin's name and content, the damage to apply
    // and the names expected to be reported as damaged.
    QTest::newRow("BZip2, 4,096 bytes that compress to their own size, a bit flipped")
        << int(CompBZip2) << 9 << QList<int>{1} << a << selfSized << "flip a" << onlyA;
    QTest::newRow("BZip2, the same chunk sound") << int(CompBZip2) << 9 << QList<int>{1} << a << selfSized << ""
                                                 << none;
    QTest::newRow("GZip, a bit flipped") << int(CompGZip) << 1 << QList<int>{14, 5} << a << text << "flip a" << onlyA;
    QTest::newRow("BZip2, raw lengths one lower, the size to match")
        << int(CompBZip2) << 9 << QList<int>{0, 12} << a << text << "lengths -1" << onlyA;
    QTest::newRow("BZip2, raw lengths one higher, the size to match")
        << int(CompBZip2) << 1 << QList<int>{9} << a << text << "lengths +1" << onlyA;
    QTest::newRow("GZip, raw lengths one lower, the size to match")
        << int(CompGZip) << 9 << QList<int>{2} << a << text << "lengths -1" << onlyA;
    QTest::newRow("None, raw lengths one higher, the size to match")
        << int(CompNone) << 9 << QList<int>{13, 10} << a << text << "lengths +1" << onlyA;
    QTest::newRow("None, raw lengths one lower, the size to match")
        << int(CompNone) << 9 << QList<int>{3} << a << text << "lengths -1" << onlyA;
    // Only the row's size is changed; the chunks stay as they were.
    QTest::newRow("BZip2, a size one more than the chunks hold")
        << int(CompBZip2) << 9 << QList<int>{1} << a << text << "size +1" << onlyA;
    QTest::newRow("GZip, a size one less than the chunks hold")
        << int(CompGZip) << 9 << QList<int>{7} << a << text << "size -1" << onlyA;
    // Built through the real encryption job, this id pair is sound, so both files must come back.
    QTest::newRow("b.txt stored under a.bin's id + 2^32")
        << int(CompBZip2) << 9 << QList<int>{1, 11} << a << text << "b stored beyond 2^32" << none;
    // Moved by hand, b.txt's rows are expected to be named as damaged.
    QTest::newRow("b.txt's rows moved to a.bin's id + 2^32 by hand")
        << int(CompBZip2) << 9 << QList<int>{1} << a << text << "b moved beyond 2^32" << QStringList{"b.txt"};
    // Sound rows whose names must come back unchanged, with U+FEFF kept in the name.
    QTest::newRow("a name that begins with U+FEFF")
        << int(CompGZip) << 9 << QList<int>{6} << QStringLiteral("\uFEFFnote\u20AC.txt") << text << "" << none;
    QTest::newRow("a name that is U+FEFF alone")
        << int(CompNone) << 9 << QList<int>{8} << QStringLiteral("\uFEFF") << text << "" << none;
    // bzip2 refuses level 0, and the compressor keeps every chunk as it was.
    QTest::newRow("BZip2 chunks kept as they were, beginning like a bzip2 file")
        << int(CompBZip2) << 0 << QList<int>{4} << a << "BZh91AY&Sxtext" + text << "" << none;
}

void TestHostileArchives::damageIsNamedAndSoundFilesComeBackExactly()
{
    QFETCH(int, compression);
    QFETCH(int, strength);
    QFETCH(QList<int>, ciphers);
    QFETCH(QString, aName);
    QFETCH(QByteArray, aContent);
    QFETCH(QString, damage);
    QFETCH(QStringList, damaged);
    QVERIFY(!aContent.isEmpty());

    QTemporaryDir rootDir;
    const QString root = rootDir.path();
    // b.txt ends with "b" so its content differs from any text of a.bin.
    const QMap<QString, QByteArray> stored{{aName, aContent}, {"b.txt", textBytes(5000) + "b"}};
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        QVERIFY(writeFile(root + "/src/" + it.key(), it.value()));
    QVERIFY(QDir().mkpath(root + "/archives"));

    auto prefs = makePreferences(root + "/archives");
    prefs->mbr_chunk = 12;
    prefs->mbr_compression_type = compression;
    prefs->mbr_compression_strength = strength;
    prefs->mbr_encryption_types = ciphers;
    // Only this damage builds the archive differently, in two steps.
    const bool bLater = damage == "b stored beyond 2^32";
    const QString archive = makeArchive({root + "/src/" + aName, root + "/src/b.txt"}, root + "/archives", "pw",
                                        prefs.get());
    QVERIFY(!archive.isEmpty());

    // Everything but a.bin is deleted, and a deleted placeholder row at aId + 2^32 - 1 makes the
    // next added file take aId + 2^32: with aId 1, the placeholder is 4,294,967,296 and b.txt gets
    // 4,294,967,297.
    if (bLater) {
        // b.txt goes again, as the next row after one placed at a.bin's id + 2^32 - 1.
        ArchiveFixtures::RawArchive raw(archive);
        const qint64 aId = raw.value("select min(a) from ta").toLongLong();
        QVERIFY(raw.exec("delete from td where b in (select a from ta where a<>?)", {aId}));
        QVERIFY(raw.exec("delete from ta where a<>?", {aId}));
        QVERIFY(raw.exec("insert into ta (a, q) values (?, ?)", {aId + TwoToThe32 - 1, int(StatusDeleted)}));
    }
    if (bLater)
        QVERIFY(addToArchive(*prefs, archive, root + "/src/b.txt"));

    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    // Both names are listed, whatever damage follows.
    QCOMPARE(ids.keys(), stored.keys());
    if (bLater)
        QCOMPARE(ids.value("b.txt"), ids.value(aName) + TwoToThe32);
    {
        const qint64 aId = ids.value(aName);
        ArchiveFixtures::RawArchive raw(archive);
        // Counted before any change; the lengths rows need it to keep the total in step.
        const qint64 chunks = raw.value("select count(*) from td where b=?", {aId}).toLongLong();
        if (damage == "flip a") {
            QVERIFY(rewriteChunk(archive, aId, 0, flipMiddleBit));
        } else if (damage.startsWith("lengths ")) {
            const int step = damage.endsWith("+1") ? 1 : -1;
            // Each chunk's raw length moves by one, and the row's size by one per chunk so it
            // still matches: with 3 chunks and -1, o drops by 3.
            QVERIFY(raw.exec("update td set f=f+? where b=?", {step, aId}));
            QVERIFY(raw.exec("update ta set o=o+? where a=?", {step * chunks, aId}));
        } else if (damage.startsWith("size ")) {
            QVERIFY(raw.exec("update ta set o=o+? where a=?", {damage.endsWith("+1") ? 1 : -1, aId}));
        } else if (damage == "b moved beyond 2^32") {
            const qint64 bId = ids.value("b.txt");
            // The id and columns k and l are all moved by 2^32, then the chunks are moved to the
            // new id to match.
            QVERIFY(raw.exec("update ta set a=a+?, k=k+?, l=l+? where a=?", {TwoToThe32, TwoToThe32, TwoToThe32, bId}));
            QVERIFY(raw.exec("update td set b=b+? where b=?", {TwoToThe32, bId}));
            QCOMPARE(idsByName(archive, "pw").value("b.txt"), bId + TwoToThe32);
        }
    }

    auto job = extractJob(prefs.get(), archive, "pw", root + "/out");
    QVERIFY(job);
    QVERIFY(runJob(*job));

    QStringList expectedErrors;
    QMap<QString, QByteArray> expectedFiles;
    // QMap order is name order, so the expected errors come in the order the names sort.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (damaged.contains(it.key()))
            expectedErrors.append(QString("Failed to extract %1: its data in the archive is damaged.").arg(it.key()));
        else
            expectedFiles.insert(QFileInfo(archive).completeBaseName() + "/" + it.key(), it.value());
    }
    QCOMPARE(job->errors(), expectedErrors);
    QCOMPARE(filesBelow(root + "/out"), expectedFiles);
}

// A 2 MiB file whose row says 512 KiB is too big to be held in memory, and is
// written out as it is read: it is named as damaged at the chunk that would
// pass its row's size, and under a limit of that size and one chunk the
// system never refuses a write of it.
void TestHostileArchives::aFileIsNeverWrittenPastItsRowsSize()
{
    QTemporaryDir rootDir;
    const QString root = rootDir.path();
    // 2 << 20 is 2,097,152 bytes of random data, which does not compress.
    QVERIFY(writeFile(root + "/src/big.bin", randomBytes(2 << 20, 35)));
    QVERIFY(QDir().mkpath(root + "/archives"));
    auto prefs = makePreferences(root + "/archives");
    prefs->mbr_chunk = 16;
    const QString archive = makeArchive({root + "/src/big.bin"}, root + "/archives", "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    {
        ArchiveFixtures::RawArchive raw(archive);
        // The archive holds this one file, so this sets its row's size to 524,288 bytes.
        QVERIFY(raw.exec("update ta set o=?", {512 << 10}));
    }

    auto job = extractJob(prefs.get(), archive, "pw", root + "/out");
    QVERIFY(job);
    {
        // 589,824 bytes: the row's size plus 64 KiB. The limit holds only while the job runs and
        // is lifted when the block ends.
        const FileSizeLimit limit((512 << 10) + (64 << 10));
        QVERIFY(limit.isActive());
        QVERIFY(runJob(*job));
    }
    QCOMPARE(job->errors(), QStringList{"Failed to extract big.bin: its data in the archive is damaged."});
    // The damaged file leaves nothing behind, under its name or any other.
    QCOMPARE(snapshot(root + "/out"), (QMap<QString, QByteArray>{}));
}

void TestHostileArchives::aDamagedFileTableIsNamedWhenAllIsExtracted_data()
{
    QTest::addColumn<bool>("rootPage");

    // A middle leaf leaves the files of the pages before it readable; a zeroed root page leaves
    // none.
    QTest::newRow("a leaf page of the file table zeroed") << false;
    QTest::newRow("the file table's root page zeroed") << true;
}

// 153 files give the file table several leaf pages. A zeroed page ends the
// list of files where it lies: the files listed before it are extracted, and
// the job fails, naming the archive, instead of ending as if that was all.
void TestHostileArchives::aDamagedFileTableIsNamedWhenAllIsExtracted()
{
    QFETCH(bool, rootPage);

    QTemporaryDir rootDir;
    const QString root = rootDir.path();
    QMap<QString, QByteArray> sources;
    // The zero-padded names (f000 to f152) sort in the order they are added; each content has its
    // own length and ends with its name.
    for (int i = 0; i < 153; ++i) {
        const QString name = QString("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        sources.insert(name, textBytes(40 + i) + name.toLatin1());
        QVERIFY(writeFile(root + "/src/" + name, sources.value(name)));
    }
    QVERIFY(QDir().mkpath(root + "/archives"));
    auto prefs = makePreferences(root + "/archives");
    const QString archive = makeArchive({root + "/src"}, root + "/archives", "pw", prefs.get());
    QVERIFY(!archive.isEmpty());

    const ArchiveFixtures::TablePages pages = ArchiveFixtures::tablePages(archive, "ta");
    // At least three leaves make leaf 1 a middle page, with listed files before it and more after
    // it.
    QVERIFY2(pages.leaves.size() >= 3, qPrintable(QString::number(pages.leaves.size())));
    QCOMPARE(std::accumulate(pages.leafRows.cbegin(), pages.leafRows.cend(), 0), 153);
    // Either the root page or the second leaf is zeroed, as the row asks.
    QVERIFY(ArchiveFixtures::zeroPage(archive, pages, rootPage ? pages.root : pages.leaves.at(1)));

    auto job = extractJob(prefs.get(), archive, "pw", root + "/out");
    QVERIFY(job);
    QVERIFY(runJob(*job));

    const QString damaged = QString("The archive %1 is damaged: its list of files cannot be read whole (database disk "
                                    "image is malformed).")
                                .arg(archive);
    // The message names the archive and says whether any files were extracted.
    QCOMPARE(job->errors(), QStringList{damaged + (rootPage ? " Nothing was extracted."
                                                            : " Only the files that could be listed were extracted.")});
    // Those of the first leaf, each whole.
    const QMap<QString, QByteArray> made = filesBelow(root + "/out");
    // With the second leaf zeroed, only the rows of the first leaf are listed, and each is
    // extracted.
    QCOMPARE(made.size(), rootPage ? 0 : pages.leafRows.first());
    for (auto it = made.cbegin(); it != made.cend(); ++it)
        QCOMPARE(it.value(), sources.value(QFileInfo(it.key()).fileName()));
    if (rootPage)
        QCOMPARE(snapshot(root + "/out"), (QMap<QString, QByteArray>{}));
}

QTEST_MAIN(TestHostileArchives)
#include "tst_hostile_archives.moc"
