/*
 * Helpers the archive browser tests share. makePreferences gives settings that buildArchive hands
 * to a real EncryptionClass job, which storedRows later reads back from the archive's table.
 * findItem, describe, lonePath and idOf look things up in the browser's tree widget by item text
 * and stored data.
 */
#include "BrowserTestKit.h"

#include "ArchiveFixtures.h"

#include "engine/EncryptionClass.h"
#include "preferences/PreferencesModel.h"

#include <QDir>
#include <QSet>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace BrowserTestKit {

std::unique_ptr<PreferencesModel> makePreferences(const QString& passphrase, bool logging)
{
    auto prefs = std::make_unique<PreferencesModel>();
    prefs->mbr_mac_address = MacAddress;
    prefs->mbr_passphrase = passphrase;
    prefs->mbr_logging = logging;
    prefs->mbr_chunk = 10; // 1 KiB chunks
    prefs->mbr_compression_type = 2;
    prefs->mbr_compression_strength = 9;
    prefs->mbr_encryption_types = {1, 11, 14};
    prefs->mbr_destination_preference = DestDiffDirectory;
    prefs->mbr_save_on_exit = false;
    prefs->mbr_allow_weak_passwords = true;
    return prefs;
}

QString buildArchive(PreferencesModel& prefs, const QStringList& targets, const QString& destination)
{
    if (!QDir().mkpath(destination))
        return QString();
    // Names taken beforehand, so an archive already in the destination is not mistaken for the new
    // one.
    const QStringList before = TestFiles::archivesIn(destination);

    EncryptionClass job;
    job.setPreferences(&prefs);
    job.mbr_targets = targets;
    job.mbr_password = prefs.mbr_passphrase;
    job.mbr_destination = destination;
    // runJob cancels a job that runs too long and reports false, giving an empty path.
    if (!TestWait::runJob(job))
        return QString();

    // The first new name in sorted order wins; any other new archive is ignored.
    for (const QString& name : TestFiles::archivesIn(destination)) {
        if (!before.contains(name))
            return QDir(destination).absoluteFilePath(name);
    }
    return QString();
}

QTreeWidgetItem* findItem(QTreeWidget* tree, const QStringList& names)
{
    // Names are matched from below the first top-level item; an empty list returns that item
    // itself.
    if (tree->topLevelItemCount() == 0)
        return nullptr;
    QTreeWidgetItem* current = tree->topLevelItem(0);
    for (const QString& name : names) {
        QTreeWidgetItem* next = nullptr;
        // The first child whose column-0 text matches is taken; later children with the same text
        // are never reached.
        for (int i = 0; i < current->childCount() && next == nullptr; ++i) {
            if (current->child(i)->text(0) == name)
                next = current->child(i);
        }
        if (next == nullptr)
            return nullptr;
        current = next;
    }
    return current;
}

QStringList describe(QTreeWidgetItem* item, const QString& prefix)
{
    QStringList lines;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        // Under a root whose child is "Documents" holding "Letters" holding "a.txt", this yields
        // "Documents", "Documents/Letters", "Documents/Letters/a.txt", each parent before its
        // children.
        const QString path = prefix.isEmpty() ? child->text(0) : prefix + QLatin1Char('/') + child->text(0);
        lines.append(path);
        lines.append(describe(child, path));
    }
    return lines;
}

QStringList lonePath(const QString& file)
{
    // "/home/u/./notes.txt" cleans to "/home/u/notes.txt" and splits to home, u, notes.txt; the
    // empty part before the leading slash is dropped.
    return QDir::cleanPath(file).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

qint64 idOf(const QTreeWidgetItem* item)
{
    // An item with no data in column 1 gives an invalid QVariant, and toLongLong of that is 0.
    return item->data(1, Qt::UserRole).toLongLong();
}

QList<StoredRow> storedRows(const QString& archive, const QString& password, const QString& fileName)
{
    ArchiveFixtures::RawArchive raw(archive);
    QList<StoredRow> rows;
    QSqlQuery query(raw.db());
    // Column a is read as the id, c as the enciphered file name and q as the status.
    query.exec(QStringLiteral("select a, c, q from ta order by a"));
    while (query.next()) {
        // Stored names are enciphered, so each row's name is deciphered with the password before
        // it is compared with fileName.
        if (ArchiveFixtures::decipherFileField(query.value(1).toByteArray(), password) == fileName)
            rows.append({query.value(0).toLongLong(), query.value(2).toInt()});
    }
    return rows;
}

} // namespace BrowserTestKit
