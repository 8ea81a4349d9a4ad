/*
 * Gives a test process, and the programs it starts, their own temporary home and XDG folders, and
 * sets the application names that the default QSettings store is keyed by. TempHome redirects this
 * process's environment and records itself as current. isolatedEnvironment builds the same layout
 * under a given folder as an environment list for a child. The settings singleton is created
 * before the temporary folder and synced before that folder is removed.
 */
#include "TestEnvironment.h"

#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

namespace {
TestSupport::TempHome* g_current = nullptr;

void makeDir(const QString& path, bool privateDir = false)
{
    // mkpath creates missing parents too, and succeeds when the folder already exists.
    QDir().mkpath(path);
    if (privateDir)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
} // namespace

namespace TestSupport {

TempHome::TempHome()
{
    // Made first, so that it is destroyed after this home (a home that is a static object
    // writes the settings out when the program ends).
    Settings::instance();
    const QString root = m_dir.path();
    makeDir(configHome());
    makeDir(cacheHome());
    makeDir(dataHome());
    makeDir(root + QStringLiteral("/runtime"), true);
    // TALLYRA_TEST_MAIN constructs TempHome before QCoreApplication, so these values are in place
    // before the application starts.
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_CACHE_HOME", cacheHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    g_current = this;
}

TempHome::~TempHome()
{
    Settings& settings = Settings::instance();
    if (settings.hasMembers())
        settings.sync();
    if (g_current == this)
        g_current = nullptr;
}

TempHome* TempHome::current()
{
    return g_current;
}

void initApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Велтис"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tallyra.ru"));
    QCoreApplication::setApplicationName(QStringLiteral("Велтис.маркет"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALLYRA_VERSION));
    Settings::instance().createMembers();
}

void resetSettings()
{
    {
        QSettings settings;
        // clear() removes every key of the default store, and sync() writes that out. The
        // QSettings object is then destroyed at the brace, before the members are recreated.
        settings.clear();
        settings.sync();
    }
    Settings::instance().createMembers();
}

QStringList isolatedEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList dirs = {QStringLiteral("config"), QStringLiteral("cache"), QStringLiteral("data")};
    for (const QString& dir : dirs)
        makeDir(home + QLatin1Char('/') + dir);
    makeDir(home + QStringLiteral("/runtime"), true);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    // Children also get the offscreen platform, so GUI programs start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env.toStringList();
}

QString binDir()
{
    // An unset or empty variable falls back to the folder of the running test binary.
    const QByteArray fromEnv = qgetenv("TALLYRA_BIN_DIR");
    if (!fromEnv.isEmpty())
        return QString::fromLocal8Bit(fromEnv);
    return QCoreApplication::applicationDirPath();
}

} // namespace TestSupport
