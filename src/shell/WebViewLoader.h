#pragma once

#include <functional>

class QWidget;

// Makes the launcher's web view. The web engine is a run-time module
// (tallyra-webview beside the executable), so only a windowed run loads it.
// The view is reached through its "url" property: setting it loads the page.
//
// Usage:
//     QWidget* view = WebViewLoader::create(parent);  // a placeholder when the module is missing
//     view->setProperty("url", url);
namespace WebViewLoader {

using Factory = std::function<QWidget*(QWidget* parent)>;

QWidget* create(QWidget* parent);
// Replaces the module (tests without a web engine); an empty factory restores it.
void setFactory(Factory factory);
// Whether create() gave a real web engine view (false for the placeholder).
bool isWebEngine(const QWidget* view);

} // namespace WebViewLoader
