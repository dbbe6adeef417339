// The settings model asking the hardware-address tool: fake tools (small shell
// scripts in a temporary utilities folder) for each way the tool can answer,
// and the real tool as it is built beside the program.

#include "preferences/PreferencesModel.h"

#include "FakeTools.h"
#include "PromptRecorder.h"

#include "engine/MessagePrompt.h"
#include "engine/PlatformPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Tests of how PreferencesModel gets the hardware address. init gives each test a new fake
// utilities folder, and every message box the model raises is caught in m_prompts rather than
// shown, so a test can check that no box or exactly one box appeared.
class HardwareAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toolOutputBecomesTheAddress_data();
    void toolOutputBecomesTheAddress();
    void missingToolAsksForTheBoxAndStartUpGoesOn();
    void toolIsRunOnlyWhenAsked();
    void realToolPrintsNothingOrOneAddress();

private:
    void writeTool(const QByteArray& body, QFileDevice::Permissions permissions);

    // Made again in init and reset in cleanup, so no test ever finds a tool script that another
    // test wrote.
    std::unique_ptr<FakeUtilities> m_utilities;
    // Its boxes list is cleared in init, so each test counts only the boxes that it raised itself.
    PromptRecorder m_prompts;
};

void HardwareAddressTest::initTestCase()
{
    // The model reads and writes through QSettings, so without a private configuration home this
    // test would touch the user's real settings.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
        QFAIL("XDG_CONFIG_HOME is not set: run through run-isolated.sh, which gives a private one");
    QCoreApplication::setOrganizationName("Zolvane Enterprises");
    QCoreApplication::setApplicationName("Quor Vex");
    // The organization and application names decide the settings path, so they are set before this
    // check reads QSettings().fileName().
    QVERIFY(QSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/"));
}

void HardwareAddressTest::init()
{
    m_prompts.boxes.clear();
    m_utilities = std::make_unique<FakeUtilities>();
    QVERIFY(m_utilities->isValid());
}

void HardwareAddressTest::cleanup()
{
    // Also gives back the folder realToolPrintsNothingOrOneAddress points at.
    m_utilities.reset();
}

void HardwareAddressTest::writeTool(const QByteArray& body, QFileDevice::Permissions permissions)
{
    // A QVERIFY or QCOMPARE that fails inside this helper returns from the helper only; the
    // calling test records the failure and goes on.
    QVERIFY(m_utilities->writeHardwareAddressTool(body, permissions));
    // If the script did not land at the path PlatformPaths reports, the model would run some other
    // file and the rows would prove nothing.
    QCOMPARE(m_utilities->filePath("GetPrimaryMACAddress"), PlatformPaths::hardwareAddressTool());
}

constexpr QFileDevice::Permissions Runnable = FakeUtilities::Runnable;

void HardwareAddressTest::toolOutputBecomesTheAddress_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("runnable");
    QTest::addColumn<QString>("address");

    // The model holds "previous" before it asks; a tool that gives no answer
    // leaves it so, and says no word to the user, as the file is there.
    QTest::newRow("an address and a newline") << QByteArray("printf '00:1B:63:84:45:E6\\n'") << true
                                              << "00:1B:63:84:45:E6";
    QTest::newRow("trailing blanks, tabs and newlines")
        << QByteArray("printf '00:1B:63:84:45:E6 \\n \\t\\n\\n'") << true << "00:1B:63:84:45:E6";
    // Runs of blanks, tabs and newlines inside the output each become one space, and the ends are
    // trimmed: "  \t aa:bb \t\n  cc  \n" reads as "aa:bb cc".
    QTest::newRow("leading blanks and inner runs of white space")
        << QByteArray("printf '  \\t aa:bb \\t\\n  cc  \\n'") << true << "aa:bb cc";
    QTest::newRow("nothing at all") << QByteArray(":") << true << "";
    QTest::newRow("only white space") << QByteArray("printf ' \\n\\t '") << true << "";
    // printf emits a zero byte after AA:BB, and everything from that byte onward is dropped.
    QTest::newRow("cut at the first zero byte") << QByteArray("printf 'AA:BB\\000 and after'") << true << "AA:BB";
    QTest::newRow("an exit code other than 0 still counts") << QByteArray("echo 02:00:00:00:00:01; exit 3") << true
                                                            << "02:00:00:00:00:01";
    QTest::newRow("error output is not taken") << QByteArray("echo noise >&2; echo DD") << true << "DD";
    // The expected "late" is checked as soon as loadMacAddress returns, so the call must wait for
    // the tool to finish.
    QTest::newRow("a tool that takes a while") << QByteArray("sleep 1; echo late") << true << "late";
    // The address is printed before the crash, yet the old value is kept: output from a run that
    // did not end normally is not used.
    QTest::newRow("a tool that crashes after printing")
        << QByteArray("printf 'AA:BB:CC:DD:EE:FF\\n'; kill -SEGV $$") << true << "previous";
    QTest::newRow("a tool that cannot be started") << QByteArray("echo AA:BB:CC:DD:EE:FF") << false << "previous";
}

void HardwareAddressTest::toolOutputBecomesTheAddress()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, runnable);
    QFETCH(QString, address);

    // The rows that are not runnable get owner read and write only, so the process fails to start
    // even though the file exists.
    writeTool(script, runnable ? Runnable : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    PreferencesModel model;
    // With this off, the model's destructor does not write into the store, and the test leaves no
    // settings behind.
    model.mbr_save_on_exit = false;
    model.mbr_mac_address = "previous";
    // loadMacAddress is called on its own, without readFromFile, so only the tool's answer can
    // change the field.
    model.loadMacAddress();

    QCOMPARE(model.mbr_mac_address, address);
    QVERIFY(m_prompts.boxes.isEmpty());
    QVERIFY(model.findChildren<QProcess*>().isEmpty()); // the process object went away
}

void HardwareAddressTest::missingToolAsksForTheBoxAndStartUpGoesOn()
{
    // No writeTool call here, so the fresh utilities folder holds no tool at all.
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(true);

    QCOMPARE(m_prompts.boxes.size(), 1);
    const RecordedBox& prompt = m_prompts.boxes.first();
    QCOMPARE(prompt.kind, MessagePrompt::Kind::Critical);
    QVERIFY(prompt.parent == nullptr);
    QCOMPARE(prompt.title, QString("Quor Vex"));
    QCOMPARE(prompt.text, QString("The Quorvex installation appears to be corrupted. Please reinstall."));
    // The address stays null, not empty; the rows above with no output give an empty string
    // instead.
    QVERIFY(model.mbr_mac_address.isNull());
    // 20 is the empty store's chunk exponent, against 8 from the constructor.
    QCOMPARE(model.mbr_chunk, 20); // the settings were read all the same
}

void HardwareAddressTest::toolIsRunOnlyWhenAsked()
{
    writeTool("echo 02:00:00:00:00:02", Runnable);
    PreferencesModel model;
    model.mbr_save_on_exit = false;
    // With false, the tool is not run even though it exists, so the address is still null after
    // the read.
    model.readFromFile(false);
    QVERIFY(model.mbr_mac_address.isNull());
    model.readFromFile(true);
    QCOMPARE(model.mbr_mac_address, QString("02:00:00:00:00:02"));
}

void HardwareAddressTest::realToolPrintsNothingOrOneAddress()
{
    PlatformPaths::setUtilitiesDirForTesting(QStringLiteral(QUORVEX_TEST_UTILITIES_DIR));
    const QString tool = PlatformPaths::hardwareAddressTool();
    QVERIFY2(QFile::exists(tool), qPrintable(tool));

    QProcess process;
    process.start(tool, QStringList());
    // A 60-second limit, so a tool that hangs fails the test instead of stopping the run.
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray output = process.readAllStandardOutput();
    // Six octets for Ethernet and Wi-Fi; longer link-layer addresses exist.
    static const QRegularExpression oneAddress("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5,}\\n$");
    // fromLatin1 maps every byte to one character, so a byte outside ASCII fails the match instead
    // of being dropped on the way.
    QVERIFY2(output.isEmpty() || oneAddress.match(QString::fromLatin1(output)).hasMatch(), output.constData());

    PreferencesModel model;
    model.mbr_save_on_exit = false;
    model.readFromFile(true);
    QVERIFY(m_prompts.boxes.isEmpty());
    // The model's value should equal the tool's own output with its trailing newline trimmed.
    QCOMPARE(model.mbr_mac_address, QString::fromLatin1(output).trimmed());
}

QTEST_GUILESS_MAIN(HardwareAddressTest)
#include "tst_HardwareAddress.moc"
