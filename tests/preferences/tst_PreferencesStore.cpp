// The settings model against a real settings file in the test's private
// configuration folder.

#include "preferences/PreferencesModel.h"

#include "TestFiles.h"
#include "quorvex_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <climits>

namespace {

// The list an empty store reads as, in this order. Rows use it wherever a stored list gives no
// usable cipher number.
const QList<int> NineCiphers{5, 1, 10, 14, 7, 2, 12, 13, 9};

QByteArray settingsFileBytes()
{
    // Reads whichever file QSettings resolves to now, so after useFreshStore it reads the newest
    // store folder.
    return TestFiles::readFile(QSettings().fileName());
}

// The store's file as a damaged or hand-edited one would be, in place of what
// the model would write.
bool writeSettingsFile(const QByteArray& text)
{
    return TestFiles::writeFile(QSettings().fileName(), text);
}

int settingsFileMode()
{
    return TestFiles::modeOf(QSettings().fileName());
}

// Saves a store that keeps the passphrase given, as the Preferences page does.
void saveStoredPassphrase(const QString& passphrase)
{
    // mbr_save_on_exit is turned off, so only the explicit saveToFile writes; the destructor at
    // the end of the scope would otherwise save a second time.
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.setEncryptionPassword(passphrase);
    model.storeEncryptionPassword(true);
    model.saveToFile();
}

} // namespace

// Each test runs in its own store folder, set up by init. A test that must see what was really
// written calls readBackFromDisk, which moves the store to a new folder holding a copy of the
// file.
class PreferencesStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void constructorValuesDifferFromTheEmptyStore();
    void emptyStoreGivesTheDefaults();
    void saveThenReadRestoresEveryValue_data();
    void saveThenReadRestoresEveryValue();
    void generalSettingsComeBackFromTheFile();
    void destructorSaves();
    void unusableStoredValuesReadAsUsableOnes_data();
    void unusableStoredValuesReadAsUsableOnes();

    void storedPassphraseReadsBack_data();
    void storedPassphraseReadsBack();
    void passphraseIsStoredOnlyWhenAsked();
    void passphraseRecordThatGivesNothing_data();
    void passphraseRecordThatGivesNothing();
    void passphraseIsNotReadWithoutTheFlag();

    void settingsFileIsReadableByItsOwnerOnly_data();
    void settingsFileIsReadableByItsOwnerOnly();
    void modeIsSetOnlyOnASettingsFileThatWasWritten_data();
    void modeIsSetOnlyOnASettingsFileThatWasWritten();

    void offersComeInTheirOrder();
    void encryptionNames_data();
    void encryptionNames();
    void destinationSlots_data();
    void destinationSlots();

private:
    // QSettings keeps what it parsed per file name for the life of the process.
    // Reading a copy of the file under a fresh folder makes the next model parse
    // the bytes that were actually written.
    void readBackFromDisk();
    void useFreshStore();

    QString m_configHome;
    QString m_storeFolder;
    // Only ever incremented, so each useFreshStore call gets a folder name no earlier call in this
    // process used: store1, store2, and so on.
    int m_storeSerial = 0;
};

void PreferencesStoreTest::initTestCase()
{
    m_configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (m_configHome.isEmpty())
        QFAIL("XDG_CONFIG_HOME is not set: run through run-isolated.sh, which gives a private one");
    QCoreApplication::setOrganizationName("Zolvane Enterprises");
    QCoreApplication::setApplicationName("Quor Vex");
    // The domain is set along with the names, because these three values decide where the default
    // store lies.
    QCoreApplication::setOrganizationDomain(QuorvexConfig::OrganizationDomain);

    // The default store must lie in the private folder, never the user's own.
    const QString fileName = QSettings().fileName();
    QVERIFY2(fileName.startsWith(m_configHome + "/"), qPrintable(fileName));
    // The file takes the application name with a .conf ending, so the native format here is the
    // INI file under the configuration folder.
    QCOMPARE(QFileInfo(fileName).fileName(), QString("Quor Vex.conf"));
}

void PreferencesStoreTest::init()
{
    useFreshStore();
}

void PreferencesStoreTest::useFreshStore()
{
    // A folder used before would bring back QSettings' cached parse, so the serial makes each
    // call's folder new.
    m_storeFolder = m_configHome + QStringLiteral("/store%1").arg(++m_storeSerial);
    QVERIFY(QDir().mkpath(m_storeFolder));
    // Sends every user-scope native-format store into m_storeFolder; the check below confirms that
    // the default QSettings moved there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_storeFolder);
    QVERIFY(QSettings().fileName().startsWith(m_storeFolder + "/"));
}

void PreferencesStoreTest::readBackFromDisk()
{
    const QString written = QSettings().fileName();
    // Keeps any subfolder QSettings put between the store folder and the file, so the copy lands
    // where a new default QSettings will look.
    const QString relative = QDir(m_storeFolder).relativeFilePath(written);
    useFreshStore();
    const QString copy = m_storeFolder + "/" + relative;
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    // QFile::copy does not overwrite, and the new folder has no file yet, so the copy succeeds.
    QVERIFY(QFile::copy(written, copy));
}

void PreferencesStoreTest::constructorValuesDifferFromTheEmptyStore()
{
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    // 8, {0} and a run_in_status of true here differ from the empty store's 20, NineCiphers and
    // false, so a test can tell which one set a field.
    QCOMPARE(model.mbr_chunk, 8);
    QCOMPARE(model.mbr_compression_type, 1);
    QCOMPARE(model.mbr_compression_strength, 1);
    QCOMPARE(model.mbr_encryption_types, QList<int>{0});
    QVERIFY(model.mbr_passphrase.isEmpty());
    QCOMPARE(model.mbr_store_passphrase, false);
    QVERIFY(model.mbr_specific_location.isEmpty());
    QCOMPARE(model.mbr_run_in_status, true);
    QVERIFY(model.mbr_mac_address.isNull());
    QCOMPARE(model.mbr_allow_weak_passwords, false);
}

void PreferencesStoreTest::emptyStoreGivesTheDefaults()
{
    PreferencesModel model;
    // mbr_save_on_exit is left on; the destructor's save goes into this test's own folder and is
    // not looked at.
    model.readFromFile(false);

    QCOMPARE(model.mbr_compression_type, 1);
    QCOMPARE(model.mbr_compression_strength, 1);
    QCOMPARE(model.mbr_chunk, 20);
    QCOMPARE(model.mbr_encryption_types, NineCiphers);
    QCOMPARE(model.mbr_store_passphrase, false);
    QVERIFY(model.mbr_passphrase.isEmpty());
    QCOMPARE(model.mbr_destination_preference, int(DestSameLocation));
    QVERIFY(model.mbr_specific_location.isEmpty());
    QCOMPARE(model.mbr_run_in_status, false);
    QCOMPARE(model.mbr_logging, false);
    QCOMPARE(model.mbr_allow_weak_passwords, false);
    QCOMPARE(model.mbr_show_file_queue, false);
    QVERIFY(model.mbr_mac_address.isNull()); // the tool was not asked
}

void PreferencesStoreTest::saveThenReadRestoresEveryValue_data()
{
    QTest::addColumn<QList<int>>("ciphers");
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("flags");

    // The saved list keeps its order and its repeated 3; unlike the damaged-file rows, nothing in
    // it is dropped.
    QTest::newRow("every value changed")
        << QList<int>{14, 3, 0, 3} << int(DestDiffDirectory) << "/srv/archives" << true;
    QTest::newRow("one cipher, the desktop, flags off") << QList<int>{7} << int(DestDesktop) << "" << false;
    // Commas, quotes, an equals sign and brackets are all special in an INI line; the store must
    // escape them so the folder reads back unchanged.
    QTest::newRow("a folder with a comma, quotes and non-ASCII letters")
        << QList<int>{5, 1} << int(DestDiffDirectory) << "/home/me/\"Ärchive\", old = [x]" << true;
    QTest::newRow("e-mail") << NineCiphers << int(DestEmail) << "" << true;
    QTest::newRow("ask each time") << QList<int>{2} << int(DestPrompt) << "" << false;
}

void PreferencesStoreTest::saveThenReadRestoresEveryValue()
{
    QFETCH(QList<int>, ciphers);
    QFETCH(int, destination);
    QFETCH(QString, location);
    QFETCH(bool, flags);

    {
        PreferencesModel model;
        model.setChunkSize(13);
        model.setCompressionType(2);
        model.setCompressionStrength(9);
        model.setEncryptionType(ciphers);
        model.setEncryptionPassword("open sesame");
        model.storeEncryptionPassword(true);
        model.mbr_destination_preference = destination;
        model.mbr_specific_location = location;
        model.runInStatusBar(flags);
        model.setLog(flags);
        model.setAllowWeakPasswords(flags);
        model.showFileQueue(flags);
        // saveToFile is expected to give 1 here.
        QCOMPARE(model.saveToFile(), 1);
        // Turned off only after the explicit save, so leaving the scope does not write again and
        // the file read back is the one that save wrote.
        model.mbr_save_on_exit = false;
    }
    // Without this, the next model could be served QSettings' cached values instead of parsing the
    // file's bytes.
    readBackFromDisk();

    PreferencesModel model;
    model.mbr_save_on_exit = false;
    // false keeps the hardware-address tool from running, so the read changes only stored values.
    model.readFromFile(false);
    QCOMPARE(model.mbr_chunk, 13);
    QCOMPARE(model.mbr_compression_type, 2);
    QCOMPARE(model.mbr_compression_strength, 9);
    QCOMPARE(model.mbr_encryption_types, ciphers);
    QCOMPARE(model.mbr_passphrase, QString("open sesame"));
    QCOMPARE(model.mbr_store_passphrase, true);
    QCOMPARE(model.mbr_destination_preference, destination);
    QCOMPARE(model.mbr_specific_location, location);
    QCOMPARE(model.mbr_run_in_status, flags);
    QCOMPARE(model.mbr_logging, flags);
    QCOMPARE(model.mbr_allow_weak_passwords, flags);
    QCOMPARE(model.mbr_show_file_queue, flags);
}

// The INI store folds a group named "general" into its reserved [General]
// section: what the model wrote there used to come back as nothing.
void PreferencesStoreTest::generalSettingsComeBackFromTheFile()
{
    // The section is written as the store escapes it, %General, and the model's reads of its group
    // named general must find all four keys.
    QVERIFY(writeSettingsFile(
        "[%General]\nrun_in_status=true\nlogging=true\nshow_file_queue=true\nallow_weak_passwords=true\n"));

    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(false);
    QCOMPARE(model.mbr_run_in_status, true);
    QCOMPARE(model.mbr_logging, true);
    QCOMPARE(model.mbr_show_file_queue, true);
    QCOMPARE(model.mbr_allow_weak_passwords, true);
}

void PreferencesStoreTest::destructorSaves()
{
    {
        // mbr_save_on_exit is left on here, so the only save is the one the destructor makes.
        PreferencesModel model;
        model.setChunkSize(11);
        model.setSaveDestination("/data/out");
    }
    QSettings settings;
    QCOMPARE(settings.value("encryption/chunk").toInt(), 11);
    // setSaveDestination also picks the other-folder choice, which is stored as 2.
    QCOMPARE(settings.value("destination/destination_preferences").toUInt(), 2u);
    QCOMPARE(settings.value("destination/specific_location").toString(), QString("/data/out"));
}

// A damaged or hand-edited file: every value a job could not work with reads
// as the empty store's, so no archive is ever made under it.
void PreferencesStoreTest::unusableStoredValuesReadAsUsableOnes_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("destination");
    QTest::addColumn<QList<int>>("ciphers");

    // "1" on its own must read as the list {1}.
    QTest::newRow("a cipher number alone is a list of one, not its character code")
        << QByteArray("[encryption]\ntype=1\n") << 20 << 1 << 1 << 0 << QList<int>{1};
    // 64 and -1 lie outside 0..14, and x is no number, so all three are dropped; the repeated 14
    // and the order stay, giving {14, 3, 14}.
    QTest::newRow("a list keeps its known numbers in their order")
        << QByteArray("[encryption]\ntype=14, 64, x, -1, 3, 14\n") << 20 << 1 << 1 << 0 << QList<int>{14, 3, 14};
    QTest::newRow("a list of unknown numbers gives the default list")
        << QByteArray("[encryption]\ntype=15, 99\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("an empty list gives the default list")
        << QByteArray("[encryption]\ntype=\n") << 20 << 1 << 1 << 0 << NineCiphers;
    // @Invalid() is how the store writes a value that holds nothing.
    QTest::newRow("an empty list as a save writes it gives the default list")
        << QByteArray("[encryption]\ntype=@Invalid()\n") << 20 << 1 << 1 << 0 << NineCiphers;
    // Chunk exponents are held within 8..20: text reads as 20, 3 and -4 rise to 8, 99 falls to 20,
    // and 12 stays.
    QTest::newRow("chunk exponent as text gives the largest chunk")
        << QByteArray("[encryption]\nchunk=abc\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("chunk exponent 3 is raised to 8")
        << QByteArray("[encryption]\nchunk=3\n") << 8 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("a negative chunk exponent is raised to 8")
        << QByteArray("[encryption]\nchunk=-4\n") << 8 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("chunk exponent 99 is lowered to 20")
        << QByteArray("[encryption]\nchunk=99\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("chunk exponent 12 is kept")
        << QByteArray("[encryption]\nchunk=12\n") << 12 << 1 << 1 << 0 << NineCiphers;
    // Only the offered types 0, 1 and 2 are kept; 7, or text, reads as 1.
    QTest::newRow("compression type 7 gives GZip")
        << QByteArray("[compression]\ntype=7\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("compression type as text gives GZip")
        << QByteArray("[compression]\ntype=bzip\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("compression type 2 is kept")
        << QByteArray("[compression]\ntype=2\n") << 20 << 2 << 1 << 0 << NineCiphers;
    // Only the offered strengths 1 and 9 are kept; 5 reads as 1.
    QTest::newRow("strength 5 gives the fastest")
        << QByteArray("[compression]\nstrength=5\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("strength 9 is kept")
        << QByteArray("[compression]\nstrength=9\n") << 20 << 1 << 9 << 0 << NineCiphers;
    // Destinations are kept within 0..4; 7 and -1 both read as 0.
    QTest::newRow("destination 7 gives the same location")
        << QByteArray("[destination]\ndestination_preferences=7\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("a negative destination gives the same location")
        << QByteArray("[destination]\ndestination_preferences=-1\n") << 20 << 1 << 1 << 0 << NineCiphers;
    QTest::newRow("destination 4 is kept")
        << QByteArray("[destination]\ndestination_preferences=4\n") << 20 << 1 << 1 << 4 << NineCiphers;
}

void PreferencesStoreTest::unusableStoredValuesReadAsUsableOnes()
{
    QFETCH(QByteArray, fileText);
    QFETCH(int, chunk);
    QFETCH(int, compression);
    QFETCH(int, strength);
    QFETCH(int, destination);
    QFETCH(QList<int>, ciphers);

    // The file is in place before the model exists, so readFromFile is the only thing that can
    // replace the constructor's values.
    QVERIFY(writeSettingsFile(fileText));

    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(false);
    QCOMPARE(model.mbr_chunk, chunk);
    QCOMPARE(model.mbr_compression_type, compression);
    QCOMPARE(model.mbr_compression_strength, strength);
    QCOMPARE(model.mbr_destination_preference, destination);
    QCOMPARE(model.mbr_encryption_types, ciphers);
}

void PreferencesStoreTest::storedPassphraseReadsBack_data()
{
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QByteArray>("record");

    // The records were made with openssl: AES-256-CBC keyed with SHA-256 of the
    // settings key string, the IV filled with byte 42, over the text's bytes and
    // one zero byte. Latin-1 text keeps the bytes every earlier settings file
    // holds; other text is stored as 00 EF BB BF and its UTF-8 bytes.
    QTest::newRow("plain ASCII") << "correct horse battery staple"
                                 << QByteArray("854C13A5031321874662445A657580CB7014199DE9D7B17E5ECA222067AE354A");
    // 14 Latin-1 bytes plus the zero byte fit in one 16-byte block, so the record is 32 hex digits
    // long.
    QTest::newRow("Latin-1 letters") << "Grüße aus Köln" << QByteArray("451E43D092C8986F04ABFDD37803BB4E");
    // 16 characters plus the zero byte need a second block, so the record doubles to 64 hex
    // digits.
    QTest::newRow("exactly one cipher block")
        << "0123456789abcdef" << QByteArray("E734BCCB514F7B9AD6FD80257BC5D359A2BCCD969995C1F09864461AD791F563");
    QTest::newRow("a euro sign comes back as typed")
        << "€uro-2026" << QByteArray("3AD1DC28B6250CB31353A914C9430E44988D9DE12175C42A094BCBDAABE93B46");
    QTest::newRow("Cyrillic comes back as typed")
        << "секрет" << QByteArray("E48B08971BC03237FAB27E98DE98B19762C5265FFABC27D0F612DFF58BC2A3D8");
    // The leading U+FEFF has to survive, even though the stored form of such text starts with a
    // marker of its own.
    QTest::newRow("a leading U+FEFF comes back as typed")
        << QStringLiteral("\uFEFFpass\u20AC") << QByteArray("A1001A484797749502DB3DD67D7CDDC3");
}

void PreferencesStoreTest::storedPassphraseReadsBack()
{
    QFETCH(QString, passphrase);
    QFETCH(QByteArray, record);

    saveStoredPassphrase(passphrase);

    // Never in the clear, in any of the forms the text could take on disk.
    const QByteArray bytes = settingsFileBytes();
    QVERIFY(!bytes.isEmpty());
    QVERIFY(!bytes.contains(passphrase.toUtf8()));
    QVERIFY(!bytes.contains(passphrase.toLatin1()));
    // The fixed records match only under QuorvexConfig's default values; other builds skip the
    // byte check but still run the round trip below.
    const bool defaultConfiguration =
        QuorvexConfig::IvFillByte == 0x2A && QByteArray(QuorvexConfig::SettingsKey) == "QvSettings8";
    if (defaultConfiguration)
        QCOMPARE(QSettings().value("encryption/passphrase").toByteArray().toHex().toUpper(), record);

    // The model below deciphers the bytes from disk, not what QSettings still holds in memory.
    readBackFromDisk();
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(false);
    QCOMPARE(model.mbr_passphrase, passphrase);
}

void PreferencesStoreTest::passphraseIsStoredOnlyWhenAsked()
{
    const QString secret = "hunter2-and-more";
    saveStoredPassphrase(secret);
    QVERIFY(!QSettings().value("encryption/passphrase").toByteArray().isEmpty());

    // The user turns storing off: the next save wipes the record, although the
    // model still holds the passphrase for this session.
    {
        PreferencesModel model;
        model.mbr_save_on_exit = false;
        model.readFromFile(false);
        QCOMPARE(model.mbr_passphrase, secret);
        // Turning storing off changes what the next save writes, not the passphrase held for the
        // session.
        model.storeEncryptionPassword(false);
        model.saveToFile();
        QCOMPARE(model.mbr_passphrase, secret);
    }
    // Checked against Latin-1 bytes, because the secret is plain ASCII.
    QVERIFY(!settingsFileBytes().contains(secret.toLatin1()));
    QSettings().setValue("encryption/store_passphrase", true); // turned on again by hand

    readBackFromDisk();
    QVERIFY(QSettings().contains("encryption/passphrase"));
    // The key stays in the file but holds an empty record.
    QVERIFY(QSettings().value("encryption/passphrase").toByteArray().isEmpty());
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(false);
    QCOMPARE(model.mbr_store_passphrase, true);
    // With the flag on by hand and an empty record, the read still gives no passphrase.
    QVERIFY(model.mbr_passphrase.isEmpty());
}

void PreferencesStoreTest::passphraseRecordThatGivesNothing_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("no record") << false << QByteArray();
    QTest::newRow("an empty record") << true << QByteArray();
    // Ten bytes are not a multiple of the 16-byte block.
    QTest::newRow("a length that is no whole block") << true << QByteArray("0123456789");
    // 32 bytes of 'A' are two whole blocks that still do not decipher.
    QTest::newRow("whole blocks that do not decipher") << true << QByteArray(32, 'A');
}

void PreferencesStoreTest::passphraseRecordThatGivesNothing()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, record);

    {
        // The inner scope ends this QSettings, which writes it out before the model reads.
        QSettings settings;
        settings.setValue("encryption/store_passphrase", true);
        if (present)
            settings.setValue("encryption/passphrase", record);
    }
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(false);
    QVERIFY(model.mbr_passphrase.isEmpty());
}

void PreferencesStoreTest::passphraseIsNotReadWithoutTheFlag()
{
    saveStoredPassphrase("from the store");
    // Only the flag is turned off; the record itself stays in the file.
    QSettings().setValue("encryption/store_passphrase", false);

    // One typed on the Preferences page this session stays in force.
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.setEncryptionPassword("typed now");
    // readFromFile leaves the typed passphrase alone when storing is off.
    model.readFromFile(false);
    QCOMPARE(model.mbr_passphrase, QString("typed now"));
}

void PreferencesStoreTest::settingsFileIsReadableByItsOwnerOnly_data()
{
    QTest::addColumn<bool>("fileExisted");
    QTest::newRow("a new settings file") << false;
    QTest::newRow("a file that everyone could read") << true;
}

void PreferencesStoreTest::settingsFileIsReadableByItsOwnerOnly()
{
    QFETCH(bool, fileExisted);

    if (fileExisted) {
        QVERIFY(writeSettingsFile("[general]\nlogging=true\n"));
        // A file that already exists with mode 0644, to check that saving narrows an existing
        // file's mode as well as a new one's.
        QVERIFY(::chmod(QFile::encodeName(QSettings().fileName()).constData(), 0644) == 0);
    }

    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.setEncryptionPassword("secret");
    model.storeEncryptionPassword(true);
    model.saveToFile();
    QCOMPARE(settingsFileMode(), 0600);

    // The window writes its geometry through a store of its own; the mode holds.
    {
        QSettings window;
        // A second store writes the same file again; the mode must still be 0600 after it, and
        // after the model's next save.
        window.setValue("App_Settings/size", QSize(640, 480));
    }
    QCOMPARE(settingsFileMode(), 0600);
    model.saveToFile();
    QCOMPARE(settingsFileMode(), 0600);
}

// A save that failed, or a path that holds no plain settings file, keeps the
// mode the user gave it: a read-only file is not made writable, a folder does
// not lose its permissions, and nothing is changed through a link.
void PreferencesStoreTest::modeIsSetOnlyOnASettingsFileThatWasWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::newRow("a read-only settings file") << "read-only file" << 0400;
    QTest::newRow("a folder at the settings path") << "folder" << 0755;
    QTest::newRow("a symbolic link at the settings path") << "link" << 0644;
}

void PreferencesStoreTest::modeIsSetOnlyOnASettingsFileThatWasWritten()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);

    const QString fileName = QSettings().fileName();
    QVERIFY(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    const QByteArray contents("[compression]\ntype=2\n");
    // The path whose mode is checked: the settings path itself, or the link's target when the
    // settings path is a link.
    QString modeHolder = fileName;
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(fileName));
    } else {
        if (kind == "link") {
            modeHolder = m_storeFolder + "/elsewhere.conf";
            // The contents and the mode are given to the target, so the link itself keeps pointing
            // there.
            QVERIFY(QFile::link(modeHolder, fileName));
        }
        QVERIFY(TestFiles::writeFile(modeHolder, contents));
    }
    QVERIFY(::chmod(QFile::encodeName(modeHolder).constData(), mode_t(mode)) == 0);
    // Running as root ignores file modes, so the read-only case cannot be shown.
    if (kind == "read-only file" && QFileInfo(fileName).isWritable())
        QSKIP("running with rights that ignore file permissions");

    saveStoredPassphrase("secret");

    QCOMPARE(TestFiles::modeOf(modeHolder), mode);
    QCOMPARE(QFileInfo(fileName).isSymLink(), kind == "link");
    // The failed save left the read-only file's bytes exactly as they were.
    if (kind == "read-only file")
        QCOMPARE(settingsFileBytes(), contents);
}

void PreferencesStoreTest::offersComeInTheirOrder()
{
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    // The chosen ciphers, 10, 0 and 14, are the ones offered with true as their third value.
    model.setEncryptionType({10, 0, 14});

    // The spies are made before the send calls, so each one records every offer in the order it
    // was sent.
    QSignalSpy types(&model, &PreferencesModel::validCompressionTypes);
    QSignalSpy strengths(&model, &PreferencesModel::validCompressionStrengths);
    QSignalSpy ciphers(&model, &PreferencesModel::validEncryptionTypes);
    model.sendCompressionTypes();
    model.sendCompressionStrengths();
    model.sendEncryptionTypes();

    const QList<QList<QVariant>> expectedTypes{{"None", 0}, {"GZip", 1}, {"BZip2", 2}};
    QCOMPARE(QList<QList<QVariant>>(types), expectedTypes);
    const QList<QList<QVariant>> expectedStrengths{{"Best Compression", 9}, {"Fastest Compression", 1}};
    QCOMPARE(QList<QList<QVariant>>(strengths), expectedStrengths);
    // The offer order is not number order: Triple Des, number 10, comes between IDEA, 5, and Mars,
    // 6.
    const QList<QList<QVariant>> expectedCiphers{
        {"Serpent", 0, true}, {"AES", 1, false},       {"Blowfish", 2, false}, {"CAST", 3, false},
        {"Gost", 4, false},   {"IDEA", 5, false},      {"Triple Des", 10, true}, {"Mars", 6, false},
        {"RC6", 7, false},    {"Safer", 8, false},     {"SHACAL2", 9, false},  {"TwoFish", 11, false},
        {"XTea", 12, false},  {"SkipJack", 13, false}, {"Camellia", 14, true},
    };
    QCOMPARE(QList<QList<QVariant>>(ciphers), expectedCiphers);
}

void PreferencesStoreTest::encryptionNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    // Indexed by cipher number. Some spellings differ from the offer list: "Triple DES" against
    // "Triple Des", and "RC 6" against "RC6".
    const char* const names[] = {"Serpent", "AES",     "Blowfish",   "CAST",    "GOST",
                                 "IDEA",    "MARS",    "RC 6",       "SAFER",   "SHACAL2",
                                 "Triple DES", "TWOFISH", "XTea",    "SkipJack", "Camellia"};
    for (int type = 0; type < 15; ++type)
        QTest::addRow("cipher %d", type) << type << QString(names[type]);
    QTest::newRow("one past the last") << 15 << "Unknown";
    QTest::newRow("negative") << -1 << "Unknown";
    // INT_MIN checks that a lookup with no valid entry gives "Unknown" even at the far end of the
    // int range.
    QTest::newRow("the smallest int") << INT_MIN << "Unknown";
}

void PreferencesStoreTest::encryptionNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    QCOMPARE(model.getEncryptionName(type), name);
}

void PreferencesStoreTest::destinationSlots_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("location");

    // Every row starts from: e-mail chosen, with "/chosen" left as the folder.
    QTest::newRow("same location, on") << "saveInSameLocation" << QVariant(true) << 0 << "";
    QTest::newRow("desktop, on") << "saveOnDesktop" << QVariant(true) << 1 << "";
    QTest::newRow("e-mail, on") << "setDropEmail" << QVariant(true) << 3 << "";
    QTest::newRow("ask each time, on") << "setDestPrompt" << QVariant(true) << 4 << "";
    // Only the other-folder slot keeps "/chosen"; each of the other slots set on clears the
    // folder.
    QTest::newRow("other folder, on: the folder is kept") << "saveInDiffDirectory" << QVariant(true) << 2 << "/chosen";
    // With false, no slot changes anything, so the preference stays 3 and the folder stays
    // "/chosen".
    for (const char* slot : {"saveInSameLocation", "saveOnDesktop", "setDropEmail", "setDestPrompt", "saveInDiffDirectory"})
        QTest::addRow("%s, off: nothing changes", slot) << slot << QVariant(false) << 3 << "/chosen";
    QTest::newRow("a chosen folder") << "setSaveDestination" << QVariant(QString("/new")) << 2 << "/new";
    // An empty folder string still sets the preference to 2.
    QTest::newRow("an empty chosen folder still picks the folder")
        << "setSaveDestination" << QVariant(QString()) << 2 << "";
}

void PreferencesStoreTest::destinationSlots()
{
    QFETCH(QString, slot);
    QFETCH(QVariant, argument);
    QFETCH(int, destination);
    QFETCH(QString, location);

    PreferencesModel model;
    model.mbr_save_on_exit = false;
    // DestEmail is stored as 3, the value that the rows turned off expect to find unchanged.
    model.mbr_destination_preference = DestEmail;
    model.mbr_specific_location = "/chosen";

    const QByteArray name = slot.toLatin1();
    // The overload is picked by the argument's type. invokeMethod gives false when no slot by that
    // name takes that argument, so a renamed slot fails the test here.
    const bool called = argument.typeId() == QMetaType::Bool
        ? QMetaObject::invokeMethod(&model, name.constData(), Q_ARG(bool, argument.toBool()))
        : QMetaObject::invokeMethod(&model, name.constData(), Q_ARG(QString, argument.toString()));
    QVERIFY(called);
    QCOMPARE(model.mbr_destination_preference, destination);
    QCOMPARE(model.mbr_specific_location, location);
}

QTEST_GUILESS_MAIN(PreferencesStoreTest)
#include "tst_PreferencesStore.moc"
