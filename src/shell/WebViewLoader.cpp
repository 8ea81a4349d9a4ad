/*
 * Creates the web view from the first available of three sources, in order: a factory set through
 * setFactory, the entry point of a module loaded at run time from the executable's directory, or a
 * label saying the browser is unavailable. The module is resolved once per process, and that
 * result is cached even when it is a failure.
 */
#include "WebViewLoader.h"

#include "Log.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibrary>

namespace {

using CreateView = QWidget* (*)(QWidget*);

const char ModuleName[] = "tallyra-webview";
const char EntryPoint[] = "tallyraCreateWebView";

WebViewLoader::Factory& customFactory()
{
    static WebViewLoader::Factory factory;
    return factory;
}

CreateView moduleEntry()
{
    static CreateView entry = [] {
        // The name has no suffix; QLibrary tries the platform's library file names.
        QLibrary library(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(ModuleName));
        auto resolved = reinterpret_cast<CreateView>(library.resolve(EntryPoint));
        if (!resolved)
            tCritical() << "Не удаётся загрузить встроенный браузер: " << library.errorString();
        // Never unloaded: the engine's threads live until the process ends.
        return resolved;
    }();
    return entry;
}

} // namespace

namespace WebViewLoader {

QWidget* create(QWidget* parent)
{
    // An empty std::function tests false, so clearing the factory falls back to the module.
    if (customFactory())
        return customFactory()(parent);
    if (CreateView entry = moduleEntry())
        return entry(parent);
    auto* placeholder = new QLabel(QStringLiteral("Встроенный браузер недоступен"), parent);
    placeholder->setAlignment(Qt::AlignCenter);
    return placeholder;
}

void setFactory(Factory factory)
{
    customFactory() = std::move(factory);
}

bool isWebEngine(const QWidget* view)
{
    return view && view->inherits("QWebEngineView");
}

} // namespace WebViewLoader
