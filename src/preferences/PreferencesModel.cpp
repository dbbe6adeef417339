#include "preferences/PreferencesModel.h"

#include "codec/compression/CompressionType.h"
#include "codec/encryption/EncryptionType.h"
#include "codec/encryption/zekCipherTable.h"
#include "codec/encryption/zekCiphers.h"
#include "codec/text/zekText.h"
#include "engine/MessagePrompt.h"
#include "engine/PlatformPaths.h"
#include "quorvex_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <iterator>

namespace {

// What an empty store gives: the cipher list new archives take in turn.
const QList<int> DefaultCipherList{EncIDEA,    EncAES,     EncTripleDES, EncCamellia, EncRC6,
                                   EncBlowfish, EncXTEA,   EncSkipJack,  EncSHACAL2};

constexpr int DefaultChunkExponent = ChunkExponentMax;

constexpr int ToolStartLimitMs = 60 * 1000;
constexpr int ToolWaitStepMs = 500;

// The store on Linux is an INI file whose root keys sit in a section [General],
// a name compared without case: a group "general" is written as [%General] and
// comes back from the file as "General", so reading "general/..." would find
// nothing. Naming the group "General" writes the very same file and reads back
// what was written.
const QString GeneralGroup = QStringLiteral("General");

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString settingsKey()
{
    return QString::fromLatin1(QuorvexConfig::SettingsKey);
}

// A hand-edited or damaged store may hold anything. Only values this build can
// work with are taken; anything else reads as what an empty store gives, so no
// job is ever handed a number it would store nothing under.
int storedNumber(const QSettings& settings, const QString& key, int emptyStoreValue, bool (*usable)(int))
{
    bool isNumber = false;
    const int value = settings.value(key).toInt(&isNumber);
    return isNumber && usable(value) ? value : emptyStoreValue;
}

int storedChunkExponent(const QSettings& settings)
{
    bool isNumber = false;
    const int exponent = settings.value(QStringLiteral("chunk")).toInt(&isNumber);
    return isNumber ? std::clamp(exponent, ChunkExponentMin, ChunkExponentMax) : DefaultChunkExponent;
}

// A list of one written by hand ("type=1") reads back as plain text, which
// QVariant would turn into a list of its character codes. Unknown numbers are
// dropped; a list left with none is no usable choice.
QList<int> storedCipherList(const QSettings& settings)
{
    const QVariant stored = settings.value(QStringLiteral("type"));
    const bool isList = stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList;
    const QVariantList items = isList ? stored.toList() : QVariantList{stored};

    QList<int> ciphers;
    for (const QVariant& item : items) {
        bool isNumber = false;
        const int type = item.toInt(&isNumber);
        if (isNumber && zekCipherTable::isKnown(type))
            ciphers.append(type);
    }
    return ciphers.isEmpty() ? DefaultCipherList : ciphers;
}

QVariantList toVariantList(const QList<int>& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (int value : values)
        list.append(value);
    return list;
}

// The store may hold the passphrase (enciphered, but under a key every copy of
// the program carries), so only its owner may read it. A missing file is made
// first, owner-only, so that it is never readable by others even for a moment;
// a file that is there already is brought back to owner-only after each write
// that went through. A failed write leaves the mode as the user set it (a
// read-only file stays read-only), and a folder or a symbolic link standing at
// that path is no settings file whose mode is ours to set.
void createOwnerOnly(const QString& fileName)
{
    if (fileName.isEmpty() || QFileInfo::exists(fileName))
        return;
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnly))
        file.close();
}

void restrictToOwner(const QSettings& settings)
{
    const QFileInfo file(settings.fileName());
    if (settings.status() == QSettings::NoError && !file.isSymLink() && file.isFile())
        QFile::setPermissions(file.filePath(), OwnerOnly);
}

} // namespace

PreferencesModel::PreferencesModel(QObject* parent)
    : QObject(parent)
{
}

PreferencesModel::~PreferencesModel()
{
    if (mbr_save_on_exit)
        saveToFile();
}

void PreferencesModel::readFromFile(bool runHardwareAddressTool)
{
    QSettings settings;

    settings.beginGroup(QStringLiteral("compression"));
    mbr_compression_type =
        storedNumber(settings, QStringLiteral("type"), CompGZip, [](int type) { return isKnownCompressionType(type); });
    mbr_compression_strength = storedNumber(settings, QStringLiteral("strength"), StrengthFastest, [](int level) {
        return level == StrengthFastest || level == StrengthBest;
    });
    settings.endGroup();

    settings.beginGroup(QStringLiteral("encryption"));
    mbr_chunk = storedChunkExponent(settings);
    mbr_encryption_types = storedCipherList(settings);
    mbr_store_passphrase = settings.value(QStringLiteral("store_passphrase"), false).toBool();
    if (mbr_store_passphrase) {
        const QByteArray record = settings.value(QStringLiteral("passphrase"), QByteArray()).toByteArray();
        mbr_passphrase = zekTextFromDeciphered(zekAES::decryptString(record, settingsKey()));
    }
    settings.endGroup();

    settings.beginGroup(QStringLiteral("destination"));
    mbr_destination_preference = storedNumber(settings, QStringLiteral("destination_preferences"), DestSameLocation,
                                              [](int destination) {
                                                  return destination >= DestSameLocation && destination <= DestPrompt;
                                              });
    mbr_specific_location = settings.value(QStringLiteral("specific_location"), QString()).toString();
    settings.endGroup();

    settings.beginGroup(GeneralGroup);
    mbr_run_in_status = settings.value(QStringLiteral("run_in_status"), false).toBool();
    mbr_logging = settings.value(QStringLiteral("logging"), false).toBool();
    mbr_allow_weak_passwords = settings.value(QStringLiteral("allow_weak_passwords"), false).toBool();
    mbr_show_file_queue = settings.value(QStringLiteral("show_file_queue"), false).toBool();
    settings.endGroup();

    if (runHardwareAddressTool)
        loadMacAddress();
}

int PreferencesModel::saveToFile()
{
    // Without the flag an empty record is written, which also wipes a passphrase
    // that an earlier save stored.
    QByteArray passphraseRecord;
    if (mbr_store_passphrase)
        passphraseRecord = zekAES::encryptString(zekTextBytesForField(mbr_passphrase), settingsKey());

    QSettings settings;
    createOwnerOnly(settings.fileName());

    settings.beginGroup(QStringLiteral("compression"));
    settings.setValue(QStringLiteral("type"), mbr_compression_type);
    settings.setValue(QStringLiteral("strength"), mbr_compression_strength);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("encryption"));
    settings.setValue(QStringLiteral("chunk"), mbr_chunk);
    settings.setValue(QStringLiteral("type"), toVariantList(mbr_encryption_types));
    settings.setValue(QStringLiteral("passphrase"), passphraseRecord);
    settings.setValue(QStringLiteral("store_passphrase"), mbr_store_passphrase);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("destination"));
    settings.setValue(QStringLiteral("destination_preferences"), uint(mbr_destination_preference));
    settings.setValue(QStringLiteral("specific_location"), mbr_specific_location);
    settings.endGroup();

    settings.beginGroup(GeneralGroup);
    settings.setValue(QStringLiteral("run_in_status"), mbr_run_in_status);
    settings.setValue(QStringLiteral("logging"), mbr_logging);
    settings.setValue(QStringLiteral("show_file_queue"), mbr_show_file_queue);
    settings.setValue(QStringLiteral("allow_weak_passwords"), mbr_allow_weak_passwords);
    settings.endGroup();

    settings.sync();
    restrictToOwner(settings);
    return 1;
}

void PreferencesModel::loadMacAddress()
{
    const QString tool = PlatformPaths::hardwareAddressTool();
    if (!QFile::exists(tool)) {
        // Start-up goes on: the start below fails and the address stays as it was.
        MessagePrompt::critical(nullptr, tr("Quor Vex"),
                                tr("The Quorvex installation appears to be corrupted. Please reinstall."));
    }

    auto* process = new QProcess(this);
    process->start(tool, QStringList(), QIODevice::ReadWrite);
    if (!process->waitForStarted(ToolStartLimitMs)) {
        delete process;
        return;
    }

    // The window is being built meanwhile: keep it answering while the tool runs.
    while (!process->waitForFinished(ToolWaitStepMs)) {
        QCoreApplication::processEvents();
        if (process->state() == QProcess::NotRunning)
            break;
    }

    const QByteArray output = process->readAllStandardOutput();
    if (process->exitStatus() == QProcess::NormalExit) {
        const qsizetype end = output.indexOf('\0');
        mbr_mac_address = QString::fromLatin1(end < 0 ? output : output.left(end)).simplified();
    }
    delete process;
}

void PreferencesModel::sendCompressionTypes()
{
    emit validCompressionTypes(tr("None"), CompNone);
    emit validCompressionTypes(tr("GZip"), CompGZip);
    emit validCompressionTypes(tr("BZip2"), CompBZip2);
}

void PreferencesModel::sendCompressionStrengths()
{
    emit validCompressionStrengths(tr("Best Compression"), StrengthBest);
    emit validCompressionStrengths(tr("Fastest Compression"), StrengthFastest);
}

void PreferencesModel::sendEncryptionTypes()
{
    // The offer order of the Preferences page, not the number order.
    const struct {
        const char* label;
        int type;
    } offers[] = {
        {QT_TR_NOOP("Serpent"), EncSerpent},   {QT_TR_NOOP("AES"), EncAES},
        {QT_TR_NOOP("Blowfish"), EncBlowfish}, {QT_TR_NOOP("CAST"), EncCAST256},
        {QT_TR_NOOP("Gost"), EncGOST},         {QT_TR_NOOP("IDEA"), EncIDEA},
        {QT_TR_NOOP("Triple Des"), EncTripleDES}, {QT_TR_NOOP("Mars"), EncMARS},
        {QT_TR_NOOP("RC6"), EncRC6},           {QT_TR_NOOP("Safer"), EncSafer},
        {QT_TR_NOOP("SHACAL2"), EncSHACAL2},   {QT_TR_NOOP("TwoFish"), EncTwofish},
        {QT_TR_NOOP("XTea"), EncXTEA},         {QT_TR_NOOP("SkipJack"), EncSkipJack},
        {QT_TR_NOOP("Camellia"), EncCamellia},
    };
    for (const auto& offer : offers)
        emit validEncryptionTypes(tr(offer.label), offer.type, mbr_encryption_types.contains(offer.type));
}

QString PreferencesModel::getEncryptionName(int type)
{
    static const char* const names[] = {
        QT_TR_NOOP("Serpent"), QT_TR_NOOP("AES"),     QT_TR_NOOP("Blowfish"), QT_TR_NOOP("CAST"),
        QT_TR_NOOP("GOST"),    QT_TR_NOOP("IDEA"),    QT_TR_NOOP("MARS"),     QT_TR_NOOP("RC 6"),
        QT_TR_NOOP("SAFER"),   QT_TR_NOOP("SHACAL2"), QT_TR_NOOP("Triple DES"), QT_TR_NOOP("TWOFISH"),
        QT_TR_NOOP("XTea"),    QT_TR_NOOP("SkipJack"), QT_TR_NOOP("Camellia"),
    };
    static_assert(std::size(names) == EncryptionTypeLast - EncryptionTypeFirst + 1);
    if (type < EncryptionTypeFirst || type > EncryptionTypeLast)
        return QStringLiteral("Unknown");
    return tr(names[type - EncryptionTypeFirst]);
}

void PreferencesModel::setLog(bool arg_log)
{
    mbr_logging = arg_log;
}

void PreferencesModel::setCompressionType(int arg_comp_type)
{
    mbr_compression_type = arg_comp_type;
}

void PreferencesModel::setCompressionStrength(int arg_comp_strength)
{
    mbr_compression_strength = arg_comp_strength;
}

void PreferencesModel::setEncryptionType(QList<int> arg_enc_type)
{
    mbr_encryption_types = arg_enc_type;
}

void PreferencesModel::setEncryptionPassword(QString arg_password)
{
    mbr_passphrase = arg_password;
}

void PreferencesModel::storeEncryptionPassword(bool arg_store)
{
    mbr_store_passphrase = arg_store;
}

// The radio slots act on true only: a button being switched off must not undo
// the choice of the button being switched on.
void PreferencesModel::saveInSameLocation(bool arg_bool)
{
    if (!arg_bool)
        return;
    mbr_destination_preference = DestSameLocation;
    mbr_specific_location.clear();
}

void PreferencesModel::saveOnDesktop(bool arg_bool)
{
    if (!arg_bool)
        return;
    mbr_destination_preference = DestDesktop;
    mbr_specific_location.clear();
}

void PreferencesModel::setSaveDestination(QString arg_destination)
{
    mbr_specific_location = arg_destination;
    mbr_destination_preference = DestDiffDirectory;
}

void PreferencesModel::runInStatusBar(bool arg_run)
{
    mbr_run_in_status = arg_run;
}

void PreferencesModel::showFileQueue(bool arg_queue)
{
    mbr_show_file_queue = arg_queue;
}

void PreferencesModel::setDropEmail(bool arg_bool)
{
    if (!arg_bool)
        return;
    mbr_destination_preference = DestEmail;
    mbr_specific_location.clear();
}

void PreferencesModel::setDestPrompt(bool arg_bool)
{
    if (!arg_bool)
        return;
    mbr_specific_location.clear();
    mbr_destination_preference = DestPrompt;
}

void PreferencesModel::saveInDiffDirectory(bool arg_bool)
{
    if (!arg_bool)
        return;
    mbr_destination_preference = DestDiffDirectory; // the chosen folder is kept
}

void PreferencesModel::setAllowWeakPasswords(bool arg_bool)
{
    mbr_allow_weak_passwords = arg_bool;
}

void PreferencesModel::setChunkSize(int arg_value)
{
    mbr_chunk = arg_value;
}
