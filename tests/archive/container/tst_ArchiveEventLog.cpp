// The event log: what logEvent writes and what sendLogs reads back.

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/encryption/EncryptionType.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ArchiveFixtures;

namespace {
const QString Password = QStringLiteral("log password");
const QString Address = QStringLiteral("de:ad:be:ef:00:01");
}

class tst_ArchiveEventLog : public QObject
{
    Q_OBJECT

private slots:
    void eventsReadBackNewestFirst();
    void archiveWithoutLoggingLogsAndSendsNothing();
    void everyRowOfOneObjectHoldsTheSameAddressBytes();
    void rejectedPasswordShowsWithEmptyFileColumns();
    void undecipherableFieldsReadAsEmptyTexts();
    void heldEventsAreWrittenOnceWithTheTimeTheyHappened();
};

// Archives, extracts and deletes one file, then opens the archive twice. It checks that sendLogs
// emits numberOfLogItems once with the row count before any logItem, and that the rows come newest
// first.
void tst_ArchiveEventLog::eventsReadBackNewestFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.enc"));
    const QString source = dir.filePath(QStringLiteral("report.pdf"));
    QVERIFY(TestFiles::writeFile(source, QByteArray(3000, 'r')));
    int fileId = 0;
    // Lower bound for the time checked on each row, set a second before the first event is logged.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    {
        // The block ends this object's life before the archive is opened again by the next
        // objects.
        zekArchive archive;
        // The fourth argument is true here, so this object logs, and its rows carry Address.
        QCOMPARE(archive.createArchive(path, Password, Address, true, true), int(CreateOk));
        QFileInfo info(source);
        // writeFileAttributes returns the new row's id; any id above 0 is taken as success.
        fileId = archive.writeFileAttributes(info, dir.path());
        QVERIFY(fileId > 0);
        // Loading writes EventFileArchived, the oldest of the five rows read back below.
        QCOMPARE(archive.loadFile(source, fileId), int(LoadArchived));
        // The job records the types once the file is stored; extraction reads them.
        QCOMPARE(archive.updateEncryptionCompressionType(int(archive.mbr_compression_type), EncAES, fileId), 1);
        QCOMPARE(archive.extractTo(dir.filePath(QStringLiteral("extracted.pdf")), fileId), int(ExtractOk));
        // The delete is logged but the file row stays, which is why the deleted file's events
        // below still show its folder, name and extension.
        archive.deleteFile(fileId);
    }
    // The extracted copy is compared only after the archive object is gone.
    QCOMPARE(TestFiles::readFile(dir.filePath(QStringLiteral("extracted.pdf"))), QByteArray(3000, 'r'));
    {
        zekArchive other;
        // This open logs an EventPasswordAccepted with the address "opener", the fourth row in
        // write order.
        QCOMPARE(other.openExistingArchive(path, Password, QStringLiteral("opener")), int(OpenOk));
    }

    // The viewer's own open is the second open and the newest row.
    zekArchive viewer;
    QCOMPARE(viewer.openExistingArchive(path, Password, QStringLiteral("viewer")), int(OpenOk));
    // A QSignalSpy only counts its own signal, so this list records how the two signals
    // interleave.
    QList<QString> order; // which signal came when
    QObject::connect(&viewer, &zekArchive::numberOfLogItems, [&order](uint) { order.append(QStringLiteral("count")); });
    QObject::connect(&viewer, &zekArchive::logItem, [&order](QDateTime, int, QString, QString, QString, QString, int) {
        order.append(QStringLiteral("item"));
    });
    QSignalSpy countSpy(&viewer, &zekArchive::numberOfLogItems);
    QSignalSpy itemSpy(&viewer, &zekArchive::logItem);
    viewer.sendLogs();

    // Newest first: the viewer's open, the opener's open, then delete, extract and archive, the
    // reverse of the order the steps ran.
    const QList<int> expectedEvents{EventPasswordAccepted, EventPasswordAccepted, EventFileDeleted,
                                    EventFileExtracted, EventFileArchived};
    QCOMPARE(countSpy.count(), 1);
    // 5 = one archive + one extract + one delete + two opens.
    QCOMPARE(countSpy.at(0).at(0).toUInt(), 5u);
    QCOMPARE(order.first(), QStringLiteral("count"));
    QCOMPARE(order.count(QStringLiteral("count")), 1);
    QCOMPARE(itemSpy.count(), expectedEvents.size());

    const QStringList expectedAddresses{QStringLiteral("viewer"), QStringLiteral("opener"), Address, Address, Address};
    for (int row = 0; row < itemSpy.count(); ++row) {
        const QList<QVariant>& item = itemSpy.at(row);
        // Each row's time must lie between start and the moment of the check.
        QVERIFY2(item.at(0).toDateTime() >= start && item.at(0).toDateTime() <= QDateTime::currentDateTime(),
                 qPrintable(item.at(0).toDateTime().toString(Qt::ISODate)));
        QCOMPARE(item.at(1).toInt(), expectedEvents.at(row));
        // Password events carry the address the open was given; file events carry the creator's
        // Address.
        QCOMPARE(item.at(5).toString(), expectedAddresses.at(row));
        // The last argument counts down from 5 for the newest row to 1 for the oldest, matching
        // each row's place in write order.
        QCOMPARE(item.at(6).toInt(), 5 - row);
        // Password events name no file, so their folder, name and extension come back empty.
        const bool fileEvent = expectedEvents.at(row) != EventPasswordAccepted;
        // A deleted version keeps its row, so its events still name it.
        QCOMPARE(item.at(2).toString(), fileEvent ? dir.path() : QString());
        QCOMPARE(item.at(3).toString(), fileEvent ? QStringLiteral("report.pdf") : QString());
        QCOMPARE(item.at(4).toString(), fileEvent ? QStringLiteral("pdf") : QString());
    }

    RawArchive raw(path);
    // Column d of tb holds the file id in write order: three file events, then 0 for each of the
    // two opens.
    QCOMPARE(raw.column(QStringLiteral("select d from tb order by a")),
             (QVariantList{fileId, fileId, fileId, 0, 0}));
    // Columns f and g of tb stay NULL in every row these steps write.
    QCOMPARE(raw.value(QStringLiteral("select count(*) from tb where f is not null or g is not null")).toInt(), 0);
}

// With logging off (fourth argument false), logEvent, deleteFile and a rejected open write no
// rows, and sendLogs emits neither signal.
void tst_ArchiveEventLog::archiveWithoutLoggingLogsAndSendsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quiet.enc"));
    {
        zekArchive archive;
        QCOMPARE(archive.createArchive(path, Password, Address, false, true), int(CreateOk));
        // A file row is inserted directly so that id 1 exists for the log calls and the delete.
        RawArchive(path).insertFile({QString(), QStringLiteral("f"), QString(), QString(), 1, 0, 0, 6}, Password);
        // Calls logEvent once for each event value from EventFileArchived to EventFileDeleted.
        for (int event = EventFileArchived; event <= EventFileDeleted; ++event)
            archive.logEvent(event, 1);
        archive.deleteFile(1);
    }
    zekArchive wrong;
    // A wrong password; in a logging archive such a failed open is logged as
    // EventPasswordRejected, here it must leave nothing.
    QCOMPARE(wrong.openExistingArchive(path, QStringLiteral("nope"), Address), int(OpenFailed));

    zekArchive viewer;
    QCOMPARE(viewer.openExistingArchive(path, Password, Address), int(OpenOk));
    QSignalSpy countSpy(&viewer, &zekArchive::numberOfLogItems);
    QSignalSpy itemSpy(&viewer, &zekArchive::logItem);
    viewer.sendLogs();
    // The viewer's own open is not logged either, and with no rows sendLogs emits no count at all,
    // not even 0.
    QCOMPARE(countSpy.count(), 0);
    QCOMPARE(itemSpy.count(), 0);

    RawArchive raw(path);
    // Checked on disk too, so the empty result cannot come from sendLogs skipping rows.
    QCOMPARE(raw.value(QStringLiteral("select count(*) from tb")).toInt(), 0);
}

void tst_ArchiveEventLog::everyRowOfOneObjectHoldsTheSameAddressBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.enc"));
    zekArchive archive;
    QCOMPARE(archive.createArchive(path, Password, Address, true, true), int(CreateOk));
    archive.logEvent(EventFileArchived, 1);
    // The first logEvent fills the cached enciphered address.
    const QByteArray cached = archive.mbr_encrypted_mac_address;
    QVERIFY(!cached.isEmpty());
    // The cache is kept for the object's life, even when the address changes.
    archive.mbr_mac_address = QStringLiteral("changed");
    archive.logEvent(EventFileRefreshed, 2);
    archive.logEvent(EventFileDeleted, 3);
    QCOMPARE(archive.mbr_encrypted_mac_address, cached);

    RawArchive raw(path);
    // Column h of tb holds each row's address bytes.
    const QVariantList addresses = raw.column(QStringLiteral("select h from tb"));
    QCOMPARE(addresses.size(), 3);
    for (const QVariant& h : addresses)
        QCOMPARE(h.toByteArray(), cached);
    // The cached bytes decipher to the creation address, not to "changed".
    QCOMPARE(decipherLogAddress(cached), Address);
    // Every h value is stored as a blob.
    QCOMPARE(raw.value(QStringLiteral("select count(*) from tb where typeof(h) != 'blob'")).toInt(), 0);
}

void tst_ArchiveEventLog::rejectedPasswordShowsWithEmptyFileColumns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reject.enc"));
    // Creating the archive writes no event, so after the two opens below sendLogs gives two items:
    // the viewer's open first, the rejected one second.
    QVERIFY(createArchive(path, Password, true));
    // A file row with id 1 must not be joined to a password event (file id 0).
    RawArchive(path).insertFile({QStringLiteral("/b"), QStringLiteral("one"), QStringLiteral("/b"), QString(), 1, 0, 0, 6},
                                Password);

    zekArchive intruder;
    // The open fails, yet the attempt is logged with the address "intruder".
    QCOMPARE(intruder.openExistingArchive(path, QStringLiteral("guess"), QStringLiteral("intruder")), int(OpenFailed));

    zekArchive viewer;
    QCOMPARE(viewer.openExistingArchive(path, Password, Address), int(OpenOk));
    QSignalSpy itemSpy(&viewer, &zekArchive::logItem);
    viewer.sendLogs();
    QCOMPARE(itemSpy.count(), 2);
    // Index 1 is the older row, the rejected open.
    const QList<QVariant> rejected = itemSpy.at(1);
    QCOMPARE(rejected.at(1).toInt(), int(EventPasswordRejected));
    QCOMPARE(rejected.at(2).toString(), QString());
    QCOMPARE(rejected.at(3).toString(), QString());
    QCOMPARE(rejected.at(4).toString(), QString());
    // The address column still shows the text the failed open was given.
    QCOMPARE(rejected.at(5).toString(), QStringLiteral("intruder"));
}

void tst_ArchiveEventLog::undecipherableFieldsReadAsEmptyTexts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("garbage.enc"));
    QVERIFY(createArchive(path, Password, true));
    {
        RawArchive raw(path);
        // A file row whose b, c, d and f hold bytes the archive did not write: three bytes,
        // sixteen equal bytes, plain text and an empty array.
        QVERIFY(raw.exec(QStringLiteral("insert into ta (b, c, d, f, q) values (?, ?, ?, ?, 6)"),
                         {QByteArray("\x01\x02\x03", 3), QByteArray(16, '\x7f'), QStringLiteral("plain text"),
                          QByteArray()}));
        // A log row with text that is no time in b, event 1, file id 1 (the row above) and 33
        // bytes in h.
        QVERIFY(raw.exec(QStringLiteral("insert into tb (b, c, d, h) values ('not a time', 1, 1, ?)"),
                         {QByteArray(33, '\x55')}));
    }

    zekArchive viewer;
    QCOMPARE(viewer.openExistingArchive(path, Password, Address), int(OpenOk));
    QSignalSpy itemSpy(&viewer, &zekArchive::logItem);
    viewer.sendLogs();
    // The viewer's own open plus the damaged row.
    QCOMPARE(itemSpy.count(), 2);
    const QList<QVariant> damaged = itemSpy.at(1);
    QCOMPARE(damaged.at(1).toInt(), 1);
    // The text in b reads back as an invalid QDateTime instead of failing the listing.
    QVERIFY(!damaged.at(0).toDateTime().isValid());
    // Folder, name, extension and address all come back empty, including the fields of the joined
    // file row.
    for (int column = 2; column <= 5; ++column)
        QCOMPARE(damaged.at(column).toString(), QString());
}

// Another connection reads the archive in a transaction of its own. A check
// that may not wait holds its event; so do the events held for a job. A write
// that may not wait fails at once and keeps them all; once the reader lets go
// they are written, each once, oldest first, with the time they happened.
void tst_ArchiveEventLog::heldEventsAreWrittenOnceWithTheTimeTheyHappened()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.enc"));
    QVERIFY(createArchive(path, Password, true));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);

    zekArchive archive;
    RawArchive reader(path);
    // The select inside the open transaction keeps the reader's hold on the file until the
    // rollback below.
    QVERIFY(reader.db().transaction());
    QCOMPARE(reader.value(QStringLiteral("select count(*) from tb")).toInt(), 0);
    // With WrittenOrHeld the rejected-password event is held instead of written while the reader
    // holds the file.
    QCOMPARE(archive.openExistingArchive(path, QStringLiteral("wrong"), Address,
                                         zekArchive::PasswordEvent::WrittenOrHeld),
             int(OpenFailed));
    QCOMPARE(archive.openExistingArchive(path, Password, Address, zekArchive::PasswordEvent::WrittenOrHeld),
             int(OpenOk));
    // Two job events, for files 7 and 8, held in that order after the two password events.
    archive.holdEvent(EventFileExtracted, 7);
    archive.holdEvent(EventFileExtracted, 8);
    // LockWait::None makes the write fail at once; the held events are all kept.
    QVERIFY(!archive.writeHeldEvents(zekArchive::LockWait::None));
    QCOMPARE(archive.lastFailure(),
             QString("another program is using the archive %1; close that program and try again").arg(path));
    QVERIFY(archive.lastFailureIsArchiveInUse());
    QVERIFY(archive.hasHeldEvents());
    // Upper bound for the stored times, taken before the reader lets go, so a time taken at write
    // would fail the check.
    const QDateTime held = QDateTime::currentDateTime();
    QVERIFY(reader.db().rollback());

    // With the default wait the write now succeeds and empties the hold.
    QVERIFY(archive.writeHeldEvents());
    QVERIFY(!archive.hasHeldEvents());
    // A second call with nothing held still succeeds and adds no rows, as the four rows below
    // show.
    QVERIFY(archive.writeHeldEvents());
    // Oldest first: the rejected open, the accepted open, then files 7 and 8.
    QCOMPARE(reader.column(QStringLiteral("select c from tb order by a")),
             (QVariantList{EventPasswordRejected, EventPasswordAccepted, EventFileExtracted, EventFileExtracted}));
    QCOMPARE(reader.column(QStringLiteral("select d from tb order by a")), (QVariantList{0, 0, 7, 8}));
    for (const QVariant& time : reader.column(QStringLiteral("select b from tb"))) {
        QVERIFY2(time.toDateTime() >= start && time.toDateTime() <= held, qPrintable(time.toString()));
    }
}

QTEST_GUILESS_MAIN(tst_ArchiveEventLog)
#include "tst_ArchiveEventLog.moc"
