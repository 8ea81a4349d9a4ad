#pragma once

#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

// Window tests: a QApplication in a home of its own (TMPDIR included, where the
// updater saves installers), screenshots into the build tree, and a closer for
// the modal message boxes the code under test opens.
namespace ShellTest {

// Saves what the widget shows as <build>/screenshots/<name>.png; returns the path or an empty string.
inline QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString directory = QStringLiteral(TALLYRA_SCREENSHOT_DIR);
    QDir().mkpath(directory);
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    // Layouts settle on the next turn of the event loop; the picture shows them settled.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget->grab().save(path) ? path : QString();
}

// Closes every message box that opens while it lives and keeps their texts.
class MessageBoxCloser : public QObject
{
public:
    MessageBoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const QList<QWidget*> windows = QApplication::topLevelWidgets();
            for (QWidget* window : windows) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box && box->isVisible()) {
                    m_texts << box->windowTitle() + QStringLiteral(": ") + box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        m_timer.start(20);
    }
    QStringList texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace ShellTest

#define TALLYRA_WIDGET_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestSupport::TempHome home;                                                                                    \
        QDir().mkpath(home.path() + QStringLiteral("/tmp"));                                                           \
        qputenv("TMPDIR", QFile::encodeName(home.path() + QStringLiteral("/tmp")));                                    \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        QApplication app(argc, argv);                                                                                  \
        TestSupport::initApplication();                                                                                \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
