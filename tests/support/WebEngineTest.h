#pragma once

#include "TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QVariant>
#include <QWebEnginePage>
#include <QtTest>

// What the tests of pages in the embedded web engine share (header only: the
// support library does not link the web engine).
namespace WebEngineTest {

// Runs a script in the page and returns its result (or an invalid value after the limit).
inline QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 5000)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, timeoutMs);
    return result;
}

// Whether a grab shows a page: a view grabbed before its first frame is one flat colour.
inline bool isPainted(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

// The engine as root on the offscreen platform: no sandbox, software rendering, shared GL contexts.
inline void prepareEngine()
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace WebEngineTest

#define TALLYRA_WEBENGINE_TEST_MAIN(TestObject)                                                                        \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestSupport::TempHome home;                                                                                    \
        WebEngineTest::prepareEngine();                                                                                \
        QApplication app(argc, argv);                                                                                  \
        TestSupport::initApplication();                                                                                \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
