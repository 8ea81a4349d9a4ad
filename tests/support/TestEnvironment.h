#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// Every test process runs in a home of its own: temporary XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR (0700) and HOME, set before
// anything opens the settings store or asks for standard paths.
namespace TestSupport {

class TempHome
{
public:
    TempHome();
    // Writes the settings out first: a store written after the folder is gone would make it again.
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString cacheHome() const { return m_dir.path() + QStringLiteral("/cache"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }

    static TempHome* current();

private:
    QTemporaryDir m_dir;
};

// Organisation and application names as the entry point sets them, then the settings members.
void initApplication();
// Removes every key of the store and recreates the settings members.
void resetSettings();
// The environment for a child process (a built program) that shares nothing with this one.
QStringList isolatedEnvironment(const QString& home);
// The folder of the built programs (tallyra-desk, the simulators).
QString binDir();

} // namespace TestSupport

#define TALLYRA_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestSupport::TempHome home;                                                                                    \
        QCoreApplication app(argc, argv);                                                                              \
        TestSupport::initApplication();                                                                                \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
