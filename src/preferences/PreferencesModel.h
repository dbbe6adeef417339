/*
 * Declares where new archives go, the allowed chunk-size exponents and the settings model. The
 * model keeps each setting in a public field: readFromFile fills them from the QSettings store,
 * the slots change them, and saveToFile writes them back, as the destructor does while
 * mbr_save_on_exit holds. The send methods emit one signal per offered choice.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Where a new archive goes (and where the main window extracts to).
enum DestinationPreference {
    DestSameLocation = 0,
    DestDesktop = 1,
    DestDiffDirectory = 2,
    DestEmail = 3,
    DestPrompt = 4
};

// The chunk-size exponent: a chunk holds 2^n bytes.
inline constexpr int ChunkExponentMin = 8;
// readFromFile clamps a stored exponent into 8..20; an empty store gives 20, a chunk of 2^20 =
// 1048576 bytes.
inline constexpr int ChunkExponentMax = 20;

// The user's settings for the life of the program. Readers use the members
// directly; only the model's own operations write them.
class PreferencesModel : public QObject
{
    Q_OBJECT

public:
    explicit PreferencesModel(QObject* parent = nullptr);
    ~PreferencesModel() override;

    // When true, loadMacAddress runs after the read and sets mbr_mac_address from the
    // hardware-address tool's output.
    void readFromFile(bool runHardwareAddressTool);
    int saveToFile();
    void loadMacAddress();

    void sendCompressionTypes();
    void sendCompressionStrengths();
    void sendEncryptionTypes();
    QString getEncryptionName(int type);

    // These starting values last only until readFromFile, which replaces each with the stored
    // value or its own fallback.
    int mbr_chunk = 8;
    int mbr_compression_type = 1;
    int mbr_compression_strength = 1;
    QList<int> mbr_encryption_types{0};
    QString mbr_passphrase;
    bool mbr_store_passphrase = false;
    int mbr_destination_preference = DestSameLocation;
    QString mbr_specific_location;
    bool mbr_run_in_status = true;
    bool mbr_show_file_queue = false;
    bool mbr_save_on_exit = true;
    QString mbr_mac_address;
    bool mbr_logging = false;
    bool mbr_allow_weak_passwords = false;

public slots:
    void setLog(bool arg_log);
    void setCompressionType(int arg_comp_type);
    void setCompressionStrength(int arg_comp_strength);
    void setEncryptionType(QList<int> arg_enc_type);
    void setEncryptionPassword(QString arg_password);
    void storeEncryptionPassword(bool arg_store);
    void saveInSameLocation(bool arg_bool);
    void saveOnDesktop(bool arg_bool);
    void setSaveDestination(QString arg_destination);
    void runInStatusBar(bool arg_run);
    void showFileQueue(bool arg_queue);
    void setDropEmail(bool arg_bool);
    void setDestPrompt(bool arg_bool);
    void saveInDiffDirectory(bool arg_bool);
    void setAllowWeakPasswords(bool arg_bool);
    void setChunkSize(int arg_value);

signals:
    void validCompressionTypes(QString, int);
    void validEncryptionTypes(QString, int, bool);
    void validCompressionStrengths(QString, int);
};
